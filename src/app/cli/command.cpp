/*
 * Keeps the list that subcommands register into, and takes a certificate authorities file from
 * command-line option to the process's transfers.
 */
#include "app/cli/command.h"

#include <iostream>
#include <stdexcept>

#include "platform/net/http_client.h"

namespace quandelle::cli {

std::vector<Command>& Registry() {
  // Built on the first call, so static initialisers in other files can register whatever order
  // they run in.
  static std::vector<Command> commands;
  return commands;
}

void AddCaFileOption(CLI::App& sub, std::string& file) {
  sub.add_option("--ca-file", file,
                 "PEM certificates of the authorities an https server's certificate may be signed by, instead of the "
                 "system's (default: QUANDELLE_CA_FILE)")
      ->envname("QUANDELLE_CA_FILE");
}

bool TrustCaFile(const std::string& command, const std::string& file) {
  // Only std::runtime_error turns into false; other exceptions reach the caller.
  try {
    TrustAuthoritiesOf(file);
    return true;
  } catch (const std::runtime_error& e) {
    std::cerr << "quandelle " << command << ": " << e.what() << '\n';
    return false;
  }
}

}  // namespace quandelle::cli
