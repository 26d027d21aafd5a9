// The demo's settings: each an environment variable and a command-line option
// (command_line.h), the option winning. There is no configuration file and no built-in password.
//
//   DOCMILL_DB_PASSWORD  --db-password  the password of IS_USER (a server checks it; the
//                                       embedded engine does not). Never logged or shown;
//                                       prefer the variable, as other users of the machine
//                                       can read a command line.
//   DOCMILL_DB_SERVER    --db-server    "host" or "host/port" of a Firebird server that opens
//                                       the demo's database file; empty: the embedded engine
//   DOCMILL_VIEWER       --viewer       the program that opens a finished report: "none", or
//                                       a program given the file; empty: the desktop's handler
//                                       for .docx files (xdg-open). Runs without a window
//                                       open nothing.
//   DOCMILL_CONVERSION_TIMEOUT          seconds LibreOffice may take to convert a .doc
//                                       (default 180)
#pragma once

#include <string>

#include "docmill/dochost/native.h"

namespace docmill {

struct TDemoSettings {
  std::string DbPassword;
  std::string DbServer;
  std::string Viewer;
  int ConversionTimeLimit = dochost::TNativeHostOptions{}.ConversionTimeLimit;
  // The executable whose folder lies under the base folder; empty: the running one. Tests
  // point it into a folder of their own.
  std::string ExecutablePath;

  static TDemoSettings FromEnvironment();
  // What the document host is given when the program registers it.
  dochost::TNativeHostOptions HostOptions() const;
};

}  // namespace docmill
