/*
 * Owns the process-wide subcommand list.
 */
#include "app/cli/command.h"

namespace quandelle::cli {

std::vector<Command>& Registry() {
  // Function-local, so it exists before any static registration uses it.
  static std::vector<Command> commands;
  return commands;
}

}  // namespace quandelle::cli
