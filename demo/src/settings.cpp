#include "docmill/demo/settings.h"

#include <cstdlib>

namespace docmill {

namespace {
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
}  // namespace

TDemoSettings TDemoSettings::FromEnvironment() {
  TDemoSettings s;
  s.DbPassword = Env("DOCMILL_DB_PASSWORD");
  s.DbServer = Env("DOCMILL_DB_SERVER");
  s.Viewer = Env("DOCMILL_VIEWER");
  // A limit that is not a positive number of seconds up to a day keeps the default.
  const std::string limit = Env("DOCMILL_CONVERSION_TIMEOUT");
  char* end = nullptr;
  long seconds = std::strtol(limit.c_str(), &end, 10);
  if (!limit.empty() && *end == '\0' && seconds > 0 && seconds <= 24 * 3600)
    s.ConversionTimeLimit = static_cast<int>(seconds);
  return s;
}

dochost::TNativeHostOptions TDemoSettings::HostOptions() const {
  dochost::TNativeHostOptions options;
  options.Viewer = Viewer;
  options.ConversionTimeLimit = ConversionTimeLimit;
  return options;
}

const char* TDemoSettings::Usage() {
  return "Usage: MergeDemo [--db-password PASSWORD] [--db-server HOST[/PORT]] [--viewer PROGRAM|none]\n"
         "  --db-password  password of the database user IS_USER (or DOCMILL_DB_PASSWORD,\n"
         "                 which other users of the machine cannot read)\n"
         "  --db-server    Firebird server that opens the demo's database (or DOCMILL_DB_SERVER);\n"
         "                 without it the embedded engine opens the file\n"
         "  --viewer       program that opens a finished report, or none (or DOCMILL_VIEWER);\n"
         "                 without it the desktop's handler for .docx files\n";
}

std::string TDemoSettings::ApplyArguments(const std::vector<std::string>& args, bool* helpRequested) {
  if (helpRequested) *helpRequested = false;
  struct TOption {
    const char* name;
    std::string TDemoSettings::*field;
  } const options[] = {{"--db-password", &TDemoSettings::DbPassword},
                       {"--db-server", &TDemoSettings::DbServer},
                       {"--viewer", &TDemoSettings::Viewer}};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      if (helpRequested) *helpRequested = true;
      return Usage();
    }
    bool known = false;
    for (const TOption& o : options) {
      std::string name = o.name;
      if (arg == name) {
        if (i + 1 >= args.size()) return "The option " + name + " needs a value";
        this->*o.field = args[++i];
        known = true;
      } else if (arg.rfind(name + "=", 0) == 0) {
        this->*o.field = arg.substr(name.size() + 1);
        known = true;
      }
      if (known) break;
    }
    // The text of an unknown argument is not repeated: it may be a mistyped password.
    if (!known) return "Unknown argument " + std::to_string(i + 1) + "\n" + Usage();
  }
  return {};
}

}  // namespace docmill
