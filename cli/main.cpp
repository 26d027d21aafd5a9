// docmill: tools for template authors and scripts.
#include <fmt/core.h>

#include <exception>

#include "command.h"

int main(int argc, char** argv) {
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
