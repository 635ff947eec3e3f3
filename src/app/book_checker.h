// The book checker's insides, shared by its files: the checker of one run
// (Checker) and the helpers its messages use. Each concern has its file:
// book_check.cpp (the report, a book, an actor), book_check_markup.cpp (what
// the set file says that the reader skips or the player does not use),
// book_check_files.cpp (the folders, sounds and packages the player asks
// for), book_check_models.cpp (what the models hold) and
// book_check_data_sets.cpp (the data sets and their pages). Only the book
// checker includes this header.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/book_check.h"
#include "content/actor_model.h"
#include "platform/core/engine.h"
#include "platform/media/model_package.h"

namespace quandelle::book_check {

namespace fs = std::filesystem;

std::string LowerCase(std::string_view s);
// The names, comma-separated, each between `quote`s.
std::string Joined(const std::vector<std::string>& names, const char* quote = "");
// `s` between double quotes, with tabs, line ends and quotes escaped.
std::string Quoted(std::string_view s);
// The actor in messages: actor "Rex", or actor #2 (no name).
std::string ActorLabel(const std::string& name, size_t index);
bool IsBlank(char c);
// A "did you mean" for `given`, or `otherwise`.
std::string MeanOr(const std::string& given, const std::vector<std::string>& candidates, const std::string& otherwise,
                   const char* quoteOpen = "\"", const char* quoteClose = "\"");

// A file's text with line and column of byte offsets. Columns count
// characters (UTF-8 sequences), as the set file reader's do.
struct TextFile {
  std::string shown;  // the path in messages
  std::string text;

  std::pair<size_t, size_t> At(size_t offset) const;
};

// The whole file, or nothing with the cause in `error`.
std::optional<std::string> ReadWhole(const fs::path& path, std::string& error);

// Where the set file's actor elements and their rules are, by actor index
// (document order), so that problems found on the records can name a line.
struct ActorPlaces {
  size_t element = 0;
  std::vector<size_t> fingers;  // offsets of the <finger> elements, in order
  std::vector<size_t> states;   // of the <state> elements
  std::vector<size_t> buttons;  // of the <button> elements
};

// How a file the player asks for was found in its folder.
struct Found {
  enum Kind { Exact, CaseDiffers, Missing } kind = Missing;
  std::string actualName;  // CaseDiffers: the name on disk
  std::string nearName;    // Missing: a near-miss on disk, when there is one
};

// The checks of one run over its books; problems go to `out` in the order
// found.
class Checker {
 public:
  Checker(const BookCheckOptions& options, ActorTable& table, std::vector<CheckProblem>& out)
      : options_(options), table_(table), out_(out) {}

  void CheckBook(const std::string& dir);

 private:
  // ---- problems ----
  void Add(CheckSeverity severity, const std::string& file, size_t line, size_t column, std::string what,
           std::string todo) {
    out_.push_back({severity, file, line, column, std::move(what), std::move(todo)});
  }
  void AtFile(CheckSeverity s, const std::string& file, std::string what, std::string todo) {
    Add(s, file, 0, 0, std::move(what), std::move(todo));
  }
  void AtOffset(CheckSeverity s, const TextFile& f, size_t offset, std::string what, std::string todo) {
    auto [line, column] = f.At(offset);
    Add(s, f.shown, line, column, std::move(what), std::move(todo));
  }
  void InSet(CheckSeverity s, size_t offset, std::string what, std::string todo) {
    AtOffset(s, set_, offset, std::move(what), std::move(todo));
  }

  // ---- files (book_check_files.cpp) ----
  const std::vector<std::string>& Listing(const fs::path& folder);
  // `taken`: names that are no near-miss, since they are needed as they are.
  Found Find(const fs::path& folder, const std::string& name, const std::set<std::string>& taken = {});
  std::string FileTodo(const Found& found, const std::string& name, const std::string& otherwise) const;
  bool CheckFolder(const ARActor& actor, const std::string& label, size_t at, const std::set<std::string>& taken);
  // The sounds a show loads (ActorSounds), those of every variant.
  void CheckSounds(const ARActor& actor, const std::string& label, const ActorPlaces& at);
  void RequireSound(const ARActor& actor, const std::string& label, const std::string& file, const std::string& role,
                    size_t at, const std::set<std::string>& taken);
  // An instance of the package, or nullptr when it is missing or does not
  // load (reported once).
  SceneObject* LoadModel(const ARActor& actor, const std::string& label, const std::string& file, size_t at);

  // ---- the set file's markup (book_check_markup.cpp) ----
  void WalkMarkup(const pugi::xml_document& doc, size_t lead);
  void WalkActor(pugi::xml_node actor, size_t index, size_t lead);
  size_t NodeOffset(pugi::xml_node node, size_t lead) const;
  size_t AttributeOffset(pugi::xml_node element, const char* name, size_t lead) const;
  void CheckEnumerations(const ARActor& actor, const std::string& label, const ActorPlaces& at);
  // What the record says that its style or the panel does not use.
  void CheckUse(const ARActor& actor, const std::string& label, const ActorPlaces& at);

  // ---- an actor (book_check.cpp) ----
  void CheckActor(const ARActor& actor, size_t index, const std::set<std::string>& folders);

  // ---- models (book_check_models.cpp) ----
  void CheckModel(const ARActor& actor, const std::string& label, const ActorPlaces& at, SceneObject& model,
                  const std::string& package);
  void CheckZones(const std::string& label, const std::string& package, SceneObject& model, size_t at,
                  const std::string& rule, const std::vector<int32_t>& zones, bool body);
  void CheckRootClip(const std::string& label, const std::string& package, SceneObject& model, const std::string& clip,
                     const std::string& why, size_t at);

  // ---- data sets (book_check_data_sets.cpp) ----
  void CheckDataSets(const std::string& dir, const std::vector<const ARActor*>& actors,
                     const std::vector<ActorPlaces>& places);
  std::optional<std::vector<TargetDefinition>> ReadDataSet(const std::string& dir, const std::string& name,
                                                           std::vector<std::pair<std::string, size_t>>& pageOffsets,
                                                           TextFile& file);

  const BookCheckOptions& options_;
  ActorTable& table_;
  std::vector<CheckProblem>& out_;

  std::string dir_;  // the book folder as given, ending in "/"
  TextFile set_;
  std::vector<ActorPlaces> places_;
  std::map<fs::path, std::vector<std::string>> listings_;
  // Files already decoded or loaded in this run: problems with one file are
  // reported once, however many actors use it.
  std::set<std::string> decoded_;
  std::map<std::string, std::shared_ptr<ModelPackage>> packages_;
  std::unique_ptr<Scene> scene_ = std::make_unique<Scene>("check");
};

}  // namespace quandelle::book_check
