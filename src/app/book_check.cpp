/*
 * Checks book folders and words what is found. CheckBooks runs one checker over the given folders
 * with one actor table, and the findings collect in the report's problem list. For each folder,
 * CheckBook reads the set file, takes the actors it added to the table, walks the markup again for
 * their places, then checks each actor and finally the data sets. The members dir_, set_ and
 * places_ describe the current book only and are set anew at its start, so the actor checks rely
 * on CheckBook having filled them first. The name helpers supply the hints and quoting used in
 * messages.
 */
#include "app/book_check.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/backend_modules.h"
#include "app/book_checker.h"
#include "content/actor_rules.h"
#include "content/actor_set_reader.h"
#include "frame/initialize_resource.h"
#include "platform/core/engine.h"

namespace quandelle {

// ---- report ----------------------------------------------------------------

std::string FormatProblem(const CheckProblem& p) {
  std::string line = p.file;
  if (p.line > 0) {
    line += ":" + std::to_string(p.line);
    if (p.column > 0) line += ":" + std::to_string(p.column);
  }
  line += p.severity == CheckSeverity::Error ? ": error: " : ": warning: ";
  line += p.what;
  if (!p.todo.empty()) line += "; " + p.todo;
  return line;
}

size_t BookCheckReport::Errors() const {
  return static_cast<size_t>(std::count_if(problems.begin(), problems.end(),
                                           [](const CheckProblem& p) { return p.severity == CheckSeverity::Error; }));
}

size_t BookCheckReport::Warnings() const { return problems.size() - Errors(); }

std::string BookCheckReport::Summary() const {
  auto count = [](size_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
  };
  std::string s = count(books, "book") + " checked: ";
  if (problems.empty()) return s + "no problems";
  return s + count(Errors(), "error") + ", " + count(Warnings(), "warning");
}

// ---- names -------------------------------------------------------------------

namespace {

// Only ASCII letters change; the bytes of a multi-byte UTF-8 character pass through, and the
// locale plays no part.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Levenshtein distance kept in a single row: after round i, row[j] is the distance between the
// first i bytes of a and the first j bytes of b. The old row[j - 1] is needed for a substitution
// but is already overwritten, so diagonal carries it along. Lengths are in bytes, so "é" against
// "e" costs 2.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// `shorter`'s letters appear in `longer` in order, letter case ignored.
bool IsSubsequence(std::string_view shorter, std::string_view longer) {
  // Taking the earliest match for each letter is enough, since it leaves the most of the longer
  // name for the rest.
  size_t at = 0;
  for (char c : longer)
    if (at < shorter.size() && Lower(shorter[at]) == Lower(c)) ++at;
  return at == shorter.size();
}

}  // namespace

std::optional<std::string> NearMiss(const std::string& given, const std::vector<std::string>& candidates) {
  using book_check::LowerCase;
  if (given.empty()) return std::nullopt;
  const std::string lowered = LowerCase(given);
  for (const auto& c : candidates)
    if (c != given && LowerCase(c) == lowered) return c;
  std::optional<std::string> best;
  // Starting at 3 with a strict comparison admits distances of 1 or 2 only, and the first
  // candidate wins a tie.
  size_t bestDistance = 3;
  if (given.size() >= 3) {
    for (const auto& c : candidates) {
      if (c == given) continue;
      const size_t d = EditDistance(given, c);
      if (d < bestDistance) {
        bestDistance = d;
        best = c;
      }
    }
  }
  if (best) return best;
  // For example "Btn" is three edits from "Button" and so fails above, but 2 * 3 >= 6 and its
  // letters occur in order, so it matches here. The size comparison comes first and also
  // guarantees that c[0] exists.
  for (const auto& c : candidates)
    if (c.size() > given.size() && Lower(c[0]) == Lower(given[0]) && 2 * given.size() >= c.size() &&
        IsSubsequence(given, c))
      return c;
  return std::nullopt;
}

const std::vector<std::string>& PanelButtonNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const auto& b : kActionButtons) v.push_back(b.name);
    return v;
  }();
  return names;
}

namespace book_check {

// ---- the helpers of messages ---------------------------------------------------

std::string LowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

std::string Joined(const std::vector<std::string>& names, const char* quote) {
  std::string s;
  for (const auto& n : names) s += (s.empty() ? "" : ", ") + std::string(quote) + n + quote;
  return s;
}

// Backslashes pass through unescaped, so the result is meant for reading and cannot be decoded
// back without ambiguity.
std::string Quoted(std::string_view s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '\t') q += "\\t";
    else if (c == '\n') q += "\\n";
    else if (c == '"') q += "\\\"";
    else q += c;
  }
  return q + "\"";
}

// The index is the 1-based number to print; CheckActor passes its own index plus one.
std::string ActorLabel(const std::string& name, size_t index) {
  return name.empty() ? "actor #" + std::to_string(index) + " (no name)" : "actor " + Quoted(name);
}

std::string MeanOr(const std::string& given, const std::vector<std::string>& candidates, const std::string& otherwise,
                   const char* quoteOpen, const char* quoteClose) {
  if (auto near = NearMiss(given, candidates)) return "did you mean " + (quoteOpen + *near + quoteClose) + "?";
  return otherwise;
}

std::pair<size_t, size_t> TextFile::At(size_t offset) const {
  offset = std::min(offset, text.size());
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  return {line, column};
}

std::optional<std::string> ReadWhole(const fs::path& path, std::string& error) {
  std::error_code ec;
  // On Linux a folder can be opened as a stream and fails only when read, so it is told apart
  // first.
  if (fs::is_directory(path, ec)) {
    error = "it is a folder";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream s;
  // An empty file sets the fail bit on s, not on in, and is returned as an empty text rather than
  // an error.
  s << in.rdbuf();
  if (in.bad()) {
    error = "read error";
    return std::nullopt;
  }
  return s.str();
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// ---- an actor --------------------------------------------------------------------

void Checker::CheckActor(const ARActor& a, size_t index, const std::set<std::string>& folders) {
  // The reference needs places_ to hold an entry for this index, which CheckBook's resize ensures,
  // and to stay unresized during the check.
  const ActorPlaces& at = places_[index];
  const std::string label = ActorLabel(a.name, index + 1);
  CheckEnumerations(a, label, at);
  CheckUse(a, label, at);
  if (!CheckFolder(a, label, at.element, folders)) return;

  CheckSounds(a, label, at);

  // The path must begin with dir_, which CheckBook gave the reader; what remains is the actor's
  // folder within the book.
  const std::string folder = a.path.substr(dir_.size());
  for (const std::string& file : ModelPackageFiles(a))
    if (SceneObject* model = LoadModel(a, label, file, at.element)) CheckModel(a, label, at, *model, folder + file);
}

// ---- a book ----------------------------------------------------------------------

namespace {

// The same parse options as the set file reader, so that offsets agree.
constexpr unsigned kSetParseOptions = pugi::parse_default | pugi::parse_comments | pugi::parse_pi | pugi::parse_fragment;

std::string BookOf(const std::string& dir) {
  std::error_code ec;
  // Making the path absolute and normal lets "." or a trailing slash still yield the folder's
  // name; a path ending in a slash has no filename, hence the step to its parent.
  fs::path p = fs::absolute(fs::path(dir), ec).lexically_normal();
  if (!p.has_filename()) p = p.parent_path();
  return p.filename().string();
}

}  // namespace

void Checker::CheckBook(const std::string& dir) {
  dir_ = dir.ends_with('/') ? dir : dir + "/";
  places_.clear();
  const std::string book = BookOf(dir);
  const std::string setName = book + "set.xml";
  set_ = TextFile{dir_ + setName, {}};
  std::error_code ec;
  if (!fs::is_directory(dir_, ec)) {
    AtFile(CheckSeverity::Error, dir, "is not a folder", "give the book's folder (Data/Datasets/<book>)");
    return;
  }
  const Found found = Find(dir_, setName);
  if (found.kind != Found::Exact) {
    AtFile(CheckSeverity::Error, set_.shown, "the book has no set file " + Quoted(setName),
           FileTodo(found, setName, "the set file is named after the book's folder: <book>set.xml"));
    return;
  }
  std::string error;
  auto text = ReadWhole(set_.shown, error);
  if (!text) {
    AtFile(CheckSeverity::Error, set_.shown, "cannot be read: " + error, "make it readable");
    return;
  }
  set_.text = *text;

  // The table already holds the actors of earlier books: if they added 5, this book's actors start
  // at index 5 of InOrder.
  const size_t before = table_.Size();
  // An error does not end the check: actors registered before it remain in the table and are
  // checked below.
  try {
    ReadActorSet(set_.text, dir_, table_, set_.shown);
  } catch (const ActorSetError& e) {
    Add(CheckSeverity::Error, e.file(), e.line(), e.column(), e.context() + ": " + e.reason(),
        "the player reads no actor from here on and tracks no page of this book");
  }
  std::vector<const ARActor*> actors;
  const auto all = table_.InOrder();
  for (size_t i = before; i < all.size(); ++i) actors.push_back(all[i]);

  // The reader has accepted the document up to here; its markup is walked
  // again for what the reader skips.
  size_t lead = 0;
  const std::string_view t = set_.text;
  // The count of skipped bytes goes to WalkMarkup because the parser's offsets start at the
  // trimmed buffer; a byte order mark and one newline make it 4.
  if (t.substr(0, 3) == "\xEF\xBB\xBF") lead = 3;
  size_t end = t.size();
  while (lead < end && IsBlank(t[lead])) ++lead;
  while (end > lead && IsBlank(t[end - 1])) --end;
  pugi::xml_document doc;
  if (doc.load_buffer(t.data() + lead, end - lead, kSetParseOptions, pugi::encoding_utf8)) WalkMarkup(doc, lead);
  // The walk may be skipped or find fewer places than there are actors; the added entries are
  // default ones, and none already found is dropped.
  places_.resize(std::max(places_.size(), actors.size()));

  // Another actor's folder is no near-miss of a folder that is missing.
  std::set<std::string> folders;
  // The parent step strips a trailing slash, so "Rex/" gives "Rex".
  for (const ARActor* a : actors) folders.insert(fs::path(a->path.substr(dir_.size())).parent_path().filename().string());
  for (size_t i = 0; i < actors.size(); ++i) CheckActor(*actors[i], i, folders);
  CheckDataSets(dir_, actors, places_);
}

}  // namespace book_check

BookCheckReport CheckBooks(const std::vector<std::string>& bookDirs, const BookCheckOptions& given) {
  BookCheckOptions options = given;
  if (options.dataSetNames.empty()) options.dataSetNames = InitializeResource::dataName;
  // The features file is read by the vision module, opened at the first
  // data set that needs it.
  if (!options.checkDataSetBinary)
    options.checkDataSetBinary = [](const std::string& dat, const std::vector<TargetDefinition>& pages) {
      return LoadVisionModule().checkDataSet(dat, pages);
    };
  // Declared before the table and the checker, so an engine made here outlives both.
  std::optional<Engine> engine;
  if (!Engine::Exists()) engine.emplace();
  BookCheckReport report;
  ActorTable table;
  {
    book_check::Checker checker(options, table, report.problems);
    for (const std::string& dir : bookDirs) {
      checker.CheckBook(dir);
      ++report.books;
    }
  }
  // Stability keeps the order found within each group: warning A, error B, warning C, error D
  // becomes B, D, A, C.
  std::stable_partition(report.problems.begin(), report.problems.end(),
                        [](const CheckProblem& p) { return p.severity == CheckSeverity::Error; });
  return report;
}

}  // namespace quandelle
