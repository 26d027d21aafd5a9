// The embedded Firebird engine's lock folder for a program run by an ordinary user.
//
// The engine keeps the lock files of the databases it opens in one folder for the whole
// machine (/tmp/firebird), which belongs to the firebird group: a user outside that group
// cannot open any database with the embedded engine, and a first user who makes the folder
// locks every other user out. A program that opens databases with the embedded engine
// calls UseOwnFirebirdLockFolder once, before its first connection (the client library
// reads the setting when it starts). The library itself never calls it.
#pragma once

#include <string>

namespace docmill {

// Leaves Firebird's FIREBIRD_LOCK as the user set it, and the shared folder to a user who
// may write it; for anyone else sets FIREBIRD_LOCK to a folder of the user's own
// ($XDG_RUNTIME_DIR/firebird, else /tmp/firebird-UID), made with mode 0700. Processes of
// one user share that folder, so they see each other's locks. Returns the folder the engine
// will use. Throws Exception when the folder cannot be made or is not the user's.
std::string UseOwnFirebirdLockFolder();

}  // namespace docmill
