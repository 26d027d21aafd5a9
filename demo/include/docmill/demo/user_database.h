// Where the window's embedded engine opens the demo database. The engine writes to the file
// it opens, so a database the user may write (the build tree's) is opened where it lies,
// and one the user may only read (the package's, which belongs to root) is copied on first
// use into the user's data folder, $XDG_DATA_HOME/docmill (default ~/.local/share/docmill),
// readable by the user alone; that copy is opened from then on, and each user has their own.
#pragma once

#include <string>

namespace docmill {

// The file to open for the database `shipped`; a missing `shipped` is given back as it is,
// for the engine to say so. Throws Exception when the copy cannot be made.
std::string UsersDemoDatabase(const std::string& shipped);

}  // namespace docmill
