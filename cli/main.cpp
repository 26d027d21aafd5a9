// docmill: tools for template authors and scripts.
#include <fmt/core.h>

#include <cstdlib>
#include <exception>
#include <string>

#include "command.h"
#include "docmill/dochost/native.h"

namespace docmill::cli {

std::vector<CommandSetup>& CommandSetups() {
  static std::vector<CommandSetup> setups;
  return setups;
}

}  // namespace docmill::cli

namespace {

// The host's options from the environment: DOCMILL_CONVERSION_TIMEOUT, seconds LibreOffice
// may take to convert a .doc; no command shows its result, so no viewer.
docmill::dochost::TNativeHostOptions HostOptionsFromEnvironment() {
  docmill::dochost::TNativeHostOptions options;
  options.Viewer = "none";
  if (const char* limit = std::getenv("DOCMILL_CONVERSION_TIMEOUT")) {
    char* end = nullptr;
    long seconds = std::strtol(limit, &end, 10);
    if (end != limit && *end == '\0' && seconds > 0 && seconds <= 24 * 3600)
      options.ConversionTimeLimit = static_cast<int>(seconds);
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  docmill::dochost::RegisterNativeHost(HostOptionsFromEnvironment());
  CLI::App app{"docmill: fills .docx report templates and inspects them"};
  app.require_subcommand(1);
  for (const auto& setup : docmill::cli::CommandSetups()) setup(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  } catch (const std::exception& e) {
    // Subcommands run inside parse through their callbacks: one line, the cause.
    fmt::print(stderr, "docmill: {}\n", e.what());
    return 1;
  }
  return 0;
}
