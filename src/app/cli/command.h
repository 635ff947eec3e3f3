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

// `--ca-file FILE`, by default QUANDELLE_CA_FILE, for a command that reaches
// a content server: the authorities its https certificate may be signed by
// instead of the system's.
void AddCaFileOption(CLI::App& sub, std::string& file);
// Makes the process's transfers trust the authorities of `file` (none given:
// the system's); false after one line on stderr when it cannot be used.
bool TrustCaFile(const std::string& command, const std::string& file);

struct CommandRegistration {
  explicit CommandRegistration(Command command) { Registry().push_back(std::move(command)); }
};

}  // namespace quandelle::cli
