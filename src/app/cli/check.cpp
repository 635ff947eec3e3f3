// `quandelle check BOOKDIR...`: says whether each book will play and what to
// fix, one line per problem (app/book_check.h), errors first, and a summary
// line last. Exit code 1 when there is an error, or with --strict a warning.
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/book_check.h"
#include "app/cli/command.h"

namespace quandelle::cli {
namespace {

struct CheckOptions {
  std::vector<std::string> dirs;
  bool strict = false;
  bool json = false;
};

nlohmann::ordered_json ToJson(const BookCheckReport& report) {
  auto problems = nlohmann::ordered_json::array();
  for (const CheckProblem& p : report.problems) {
    nlohmann::ordered_json j;
    j["severity"] = p.severity == CheckSeverity::Error ? "error" : "warning";
    j["file"] = p.file;
    j["line"] = p.line > 0 ? nlohmann::ordered_json(p.line) : nlohmann::ordered_json();
    j["column"] = p.column > 0 ? nlohmann::ordered_json(p.column) : nlohmann::ordered_json();
    j["what"] = p.what;
    j["todo"] = p.todo;
    problems.push_back(std::move(j));
  }
  nlohmann::ordered_json j;
  j["books"] = report.books;
  j["errors"] = report.Errors();
  j["warnings"] = report.Warnings();
  j["problems"] = std::move(problems);
  return j;
}

int RunCheck(const CheckOptions& o) {
  const BookCheckReport report = CheckBooks(o.dirs);
  if (o.json) {
    std::cout << ToJson(report).dump(2) << '\n';
  } else {
    for (const CheckProblem& p : report.problems) std::cout << FormatProblem(p) << '\n';
    std::cout << report.Summary() << '\n';
  }
  return report.Errors() > 0 || (o.strict && report.Warnings() > 0) ? 1 : 0;
}

const CommandRegistration registration{{
    "check",
    "Check book folders (Data/Datasets/<book>): what will not play, and what to fix",
    [](CLI::App& sub) -> std::function<int()> {
      auto o = std::make_shared<CheckOptions>();
      sub.add_option("BOOKDIR", o->dirs, "Book folders, checked in order with one actor table")->required();
      sub.add_flag("--strict", o->strict, "Exit with 1 on a warning too");
      sub.add_flag("--json", o->json, "Print the problems as one JSON object instead of lines");
      return [o] { return RunCheck(*o); };
    }}};

}  // namespace
}  // namespace quandelle::cli
