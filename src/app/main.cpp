// quandelle: the picture-book player and its content tools.
//
// Exit codes: 0 success; 1 a command failed (one line on stderr saying why);
// 2 the command line itself was wrong (what was wrong, the usage line and
// where to read more, on stderr); other codes where a command documents them.
#include <algorithm>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/book_check.h"
#include "app/cli/command.h"

namespace {

constexpr const char* kVersion = "quandelle 0.1.0";
constexpr int kUsageError = 2;

// "quandelle" or "quandelle check": the command whose parse failed.
CLI::App* FailedCommand(CLI::App& app) {
  CLI::App* at = &app;
  for (;;) {
    auto parsed = at->get_subcommands();
    if (parsed.empty()) return at;
    at = parsed.back();
  }
}

int UsageError(CLI::App& app, const CLI::ParseError& e) {
  CLI::App* command = FailedCommand(app);
  const std::string name = command == &app ? "quandelle" : "quandelle " + command->get_name();
  std::cerr << name << ": " << e.what() << '\n'
            << CLI::Formatter().make_usage(command, name) << "Run '" << name << " --help' for more.\n";
  return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quandelle::cli;
  CLI::App app{"Quandelle: augmented-reality picture books"};
  app.name("quandelle");
  app.require_subcommand(1);
  app.set_version_flag("--version", kVersion);
  auto& commands = Registry();
  std::sort(commands.begin(), commands.end(),
            [](const Command& a, const Command& b) { return a.name < b.name; });
  std::vector<std::string> names;
  std::function<int()> run;
  for (auto& command : commands) {
    CLI::App* sub = app.add_subcommand(command.name, command.description);
    auto body = command.setup(*sub);
    sub->callback([&run, body] { run = body; });
    names.push_back(command.name);
  }

  // A first word that is no option and no command: say which there are.
  if (argc > 1 && argv[1][0] != '-' && std::find(names.begin(), names.end(), argv[1]) == names.end()) {
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
    std::cerr << "quandelle: there is no command \"" << argv[1] << "\"";
    if (auto near = quandelle::NearMiss(argv[1], names)) std::cerr << "; did you mean \"" << *near << "\"?";
    std::cerr << "\nThe commands are: " << list << "\n"
              << CLI::Formatter().make_usage(&app, "quandelle") << "Run 'quandelle --help' for more.\n";
    return kUsageError;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return UsageError(app, e);
  }
  try {
    return run ? run() : 1;
  } catch (const std::exception& e) {
    std::cerr << "quandelle: " << e.what() << '\n';
    return 1;
  }
}
