// Subcommands of the docmill command. Each subcommand's file defines one TCommandRegistration
// at namespace scope that adds the subcommand to the application.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace docmill::cli {

using CommandSetup = std::function<void(CLI::App& app)>;

std::vector<CommandSetup>& CommandSetups();

struct TCommandRegistration {
  explicit TCommandRegistration(CommandSetup setup) { CommandSetups().push_back(std::move(setup)); }
};

// Errors go out on one line: a cause that spans lines is joined with "; ".
inline std::string OneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') out += "; ";
    else out += c;
  }
  return out;
}

}  // namespace docmill::cli
