// What the window says when a finished report could not be shown: the document host starts
// the viewer when the build ends (TDocMill::Quit), and a viewer that cannot be started
// leaves Quit as the host's exception. The window then says, in the user's language, that
// the report was saved and where, and offers to open its folder. One thread (the
// user-interface thread).
#pragma once

#include <string>

class QWidget;

namespace docmill {

// The box for a report saved to `path` that the viewer could not show; `failure` is the
// message of the host's exception.
void SayReportNotShown(QWidget* parent, const std::string& path, const std::string& failure);

}  // namespace docmill
