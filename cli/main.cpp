// docmill: tools for template authors and scripts.
//
// Exit codes: 0 done, 1 the command was refused or failed (the reason on standard error),
// 2 wrong usage (an unknown option, a missing argument).
#include <fmt/core.h>

#include <exception>
#include <new>
#include <string>

#include "command.h"
#include "docmill/dochost/native.h"

namespace {

// No command shows its result, so no viewer.
docmill::dochost::TNativeHostOptions HostOptionsFromEnvironment() {
  docmill::dochost::TNativeHostOptions options;
  options.Viewer = "none";
  options.ConversionTimeLimit = docmill::cli::ConversionTimeLimitSetting();
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  docmill::dochost::RegisterNativeHost(HostOptionsFromEnvironment());
  CLI::App app{"docmill: fills .docx report templates and inspects them"};
  app.set_version_flag("--version", DOCMILL_VERSION, "print the version and exit");
  app.require_subcommand(1);
  for (const auto& setup : docmill::cli::CommandSetups()) setup(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::RuntimeError& e) {
    // A subcommand's own answer, such as docmill check finding problems: already printed.
    return e.get_exit_code();
  } catch (const CLI::ExtrasError&) {
    // The words themselves are not repeated: after a mistyped --db-password one of them is
    // the password.
    fmt::print(stderr, "docmill: лишние аргументы командной строки (их текст не повторяется); см. --help\n");
    return 2;
  } catch (const CLI::ParseError& e) {
    // Exit codes: 0 done (help and version too), 1 refused or failed, 2 wrong usage.
    const int printed = app.exit(e);
    return printed == 0 ? 0 : 2;
  } catch (const std::bad_alloc&) {
    fmt::print(stderr, "docmill: недостаточно памяти\n");
    return 1;
  } catch (const std::exception& e) {
    // Subcommands run inside parse through their callbacks. A message's parts, and the reason
    // nested in it, each on a line of its own.
    for (const std::string& line : docmill::ErrorLines(e)) fmt::print(stderr, "docmill: {}\n", line);
    return 1;
  }
  return 0;
}
