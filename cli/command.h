// Subcommands of the docmill command. Each subcommand's file defines one TCommandRegistration
// at namespace scope that adds the subcommand to the application.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <vector>

namespace docmill::cli {

using CommandSetup = std::function<void(CLI::App& app)>;

std::vector<CommandSetup>& CommandSetups();

struct TCommandRegistration {
  explicit TCommandRegistration(CommandSetup setup) { CommandSetups().push_back(std::move(setup)); }
};

}  // namespace docmill::cli
