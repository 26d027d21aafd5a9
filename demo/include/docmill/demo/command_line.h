// MergeDemo's command line, read once before the application is made: the settings'
// options (settings.h), the options of a report written without a window (headless.h) and
// --help. Qt's own options (-platform, -style, …) are accepted and left to QApplication,
// which takes them out of the arguments when it is made. Options are "--name value" or
// "--name=value"; a repeated option keeps its last value.
#pragma once

#include <QStringList>

#include <string>

#include "docmill/demo/headless.h"
#include "docmill/demo/settings.h"

namespace docmill {

// Applies `arguments` (the program's name left out) over `settings` and `request`. Returns
// an empty text, or what is wrong with them; "--help" or "-h" returns the usage text with
// helpRequested set. The text of an argument that is not known is never repeated, as it may
// be a mistyped password.
std::string ParseCommandLine(const QStringList& arguments, TDemoSettings& settings, TReportRequest& request,
                             bool* helpRequested = nullptr);
const char* CommandLineUsage();

}  // namespace docmill
