// docmill: tools for template authors and scripts.
//
// Exit codes: 0 done, 1 the command was refused or failed (the reason on standard error),
// 2 wrong usage (an unknown option, a missing argument).
#include <fmt/core.h>

#include <exception>
#include <string>

#include "command.h"

namespace docmill::cli {

std::vector<CommandSetup>& CommandSetups() {
  static std::vector<CommandSetup> setups;
  return setups;
}

namespace {

// Each line of a message on a line of its own: the engine joins the parts of a message with
// a line feed and a carriage return, and leaves empty parts where a part is missing.
void PrintMessage(const std::string& text) {
  size_t from = 0;
  while (from <= text.size()) {
    size_t end = text.find_first_of("\r\n", from);
    if (end == std::string::npos) end = text.size();
    if (end > from) fmt::print(stderr, "docmill: {}\n", text.substr(from, end - from));
    from = end + 1;
  }
}

// The message, then the reasons nested in it, the innermost last.
void PrintError(const std::exception& e) {
  PrintMessage(e.what());
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& cause) {
    PrintError(cause);
  } catch (...) {
  }
}

}  // namespace
}  // namespace docmill::cli

int main(int argc, char** argv) {
  CLI::App app{"docmill: fills .docx report templates and inspects them"};
  app.require_subcommand(1);
  for (const auto& setup : docmill::cli::CommandSetups()) setup(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help asked for is no error; every other parse error is wrong usage.
    int code = app.exit(e);
    return code == 0 ? 0 : 2;
  } catch (const std::exception& e) {
    // Subcommands run inside parse through their callbacks.
    docmill::cli::PrintError(e);
    return 1;
  }
  return 0;
}
