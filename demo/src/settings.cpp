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

}  // namespace docmill
