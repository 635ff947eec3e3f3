// `quandelle actors BOOKDIR [BOOKDIR...]`: reads each book's actor set file
// with the app's reader into one actor table and prints the table as a JSON
// array. Also the content author's check of a set file: a failure prints the
// actors read before it, one line on stderr saying what failed and where,
// and exits with 1.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/cli/command.h"
#include "content/actor_json.h"
#include "content/actor_model.h"
#include "content/actor_set_reader.h"

namespace quandelle::cli {
namespace {

// The book of a folder is its base name ("books/Akonglong/" -> "Akonglong").
std::string BookName(const std::string& dir) {
  std::string trimmed = dir;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::string base = trimmed.substr(trimmed.find_last_of('/') + 1);
  if (base.empty() || base == "." || base == "..") {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(trimmed, ec).lexically_normal();
    if (!ec) {
      if (!absolute.has_filename()) absolute = absolute.parent_path();
      base = absolute.filename().string();
    }
  }
  if (base.empty() || base == "." || base == ".." || base == "/")
    throw std::runtime_error("cannot tell the book name of folder \"" + dir + "\"");
  return base;
}

std::string ReadFile(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    throw std::runtime_error("cannot read \"" + path + "\": it is a folder");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read \"" + path + "\": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read \"" + path + "\": read error");
  return text.str();
}

int RunActors(const std::vector<std::string>& dirs) {
  ActorTable table;
  int code = 0;
  for (const std::string& dir : dirs) {
    try {
      const std::string book = BookName(dir);
      const std::string folder = dir.ends_with('/') ? dir : dir + "/";
      const std::string file = folder + book + "set.xml";
      ReadActorSet(ReadFile(file), folder, table, file);
    } catch (const std::exception& e) {
      std::cerr << "quandelle actors: " << e.what() << '\n';
      code = 1;
      break;
    }
  }
  std::cout << ActorTableToJson(table).dump(2) << '\n';
  return code;
}

CommandRegistration reg{{
    "actors",
    "Read the books' actor set files (BOOKDIR/<book>set.xml) and print the actors as JSON",
    [](CLI::App& sub) {
      auto dirs = std::make_shared<std::vector<std::string>>();
      sub.add_option("BOOKDIR", *dirs, "Book folders, read in order into one actor table")
          ->required();
      return [dirs]() -> int { return RunActors(*dirs); };
    },
}};

}  // namespace
}  // namespace quandelle::cli
