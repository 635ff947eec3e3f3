// Subcommands of `quandelle`.
//
// Each cli/*.cpp registers its subcommand at static-initialisation time with a
// CommandRegistration; main() builds the CLI11 parser from the registry. A
// command's run function returns the process exit code: 0 on success, 1 on
// failure (after one clear line on stderr), other codes where the command
// documents them.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

namespace quandelle::cli {

struct Command {
  std::string name;
  std::string description;
  // Adds the command's options to `sub` and returns the function that runs it
  // once the command line has been parsed.
  std::function<std::function<int()>(CLI::App& sub)> setup;
};

std::vector<Command>& Registry();

struct CommandRegistration {
  explicit CommandRegistration(Command command) { Registry().push_back(std::move(command)); }
};

}  // namespace quandelle::cli
