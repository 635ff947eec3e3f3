// quandelle: the picture-book player and its content tools.
#include <algorithm>
#include <exception>
#include <iostream>

#include "app/cli/command.h"

int main(int argc, char** argv) {
  using namespace quandelle::cli;
  CLI::App app{"Quandelle: augmented-reality picture books"};
  app.require_subcommand(1);
  auto& commands = Registry();
  std::sort(commands.begin(), commands.end(),
            [](const Command& a, const Command& b) { return a.name < b.name; });
  std::function<int()> run;
  for (auto& command : commands) {
    CLI::App* sub = app.add_subcommand(command.name, command.description);
    auto body = command.setup(*sub);
    sub->callback([&run, body] { run = body; });
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  try {
    return run ? run() : 1;
  } catch (const std::exception& e) {
    std::cerr << "quandelle: " << e.what() << '\n';
    return 1;
  }
}
