// MergeDemo's command line, read once Qt's application exists and has taken its own options
// (-platform, -style, …) out of the arguments: the settings' options (settings.h), the options
// of a report written without a window (headless.h) and --help. Every option is one row of
// one table in command_line.cpp, which gives the parser its options, the usage its lines and
// the checks what each option means and which report reads it. Options are "--name value" or
// "--name=value"; a repeated option keeps its last value.
#pragma once

#include <QStringList>

#include <string>

#include "docmill/demo/headless.h"
#include "docmill/demo/settings.h"

namespace docmill {

// Applies `arguments` (what Qt's application left of the command line, the program's name
// left out) over `settings` and `request`. Returns an empty text, or what is wrong with them;
// "--help" or "-h" returns the usage text with helpRequested set. The text of an argument
// that is not known is never repeated, as it may be a mistyped password: it is named by its
// place on `typed`, the command line as given (the program's name left out; null: `arguments`
// are the command line as given).
std::string ParseCommandLine(const QStringList& arguments, TDemoSettings& settings, TReportRequest& request,
                             bool* helpRequested = nullptr, const QStringList* typed = nullptr);
// Needs the application object (the usage names the program as it was started).
std::string CommandLineUsage();

}  // namespace docmill
