#include "app/book_check.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "app/backend_modules.h"
#include "content/actor_model.h"
#include "content/actor_rules.h"
#include "content/actor_set_reader.h"
#include "frame/initialize_resource.h"
#include "platform/media/animation.h"
#include "platform/media/audio.h"
#include "platform/core/engine.h"
#include "platform/media/model_package.h"
#include "platform/core/physics.h"
#include "stage/ar_stage.h"

namespace quandelle {

namespace fs = std::filesystem;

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

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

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
  size_t at = 0;
  for (char c : longer)
    if (at < shorter.size() && Lower(shorter[at]) == Lower(c)) ++at;
  return at == shorter.size();
}

}  // namespace

std::optional<std::string> NearMiss(const std::string& given, const std::vector<std::string>& candidates) {
  if (given.empty()) return std::nullopt;
  const std::string lowered = LowerCase(given);
  for (const auto& c : candidates)
    if (c != given && LowerCase(c) == lowered) return c;
  std::optional<std::string> best;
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
  for (const auto& c : candidates)
    if (c.size() > given.size() && Lower(c[0]) == Lower(given[0]) && 2 * given.size() >= c.size() &&
        IsSubsequence(given, c))
      return c;
  return std::nullopt;
}

namespace {

const std::vector<std::string> kActorAttributes = {"name",    "otherPath", "interact", "kind",      "offset",
                                                   "offset0", "offset1",   "stateNum", "className", "mainModel"};
const std::vector<std::string> kActorChildren = {"class", "button", "finger", "state"};
const std::vector<std::string> kClassNames = {"NormalAnimals", "Mechanics"};
const std::vector<std::string> kAnimalItems = {"HowlAudio", "ClawAudio"};
const std::vector<std::string> kMechanicsItems = {"ParticleName"};
const std::vector<std::string> kFingerAttributes = {"action", "type", "parts", "sound"};
const std::vector<std::string> kStateAttributes = {"step", "type", "Position", "stepsound", "objName", "resetAni"};
const std::vector<std::string> kTargetAttributes = {"name", "width", "height"};

// Printed page sizes, in metres, that a data set may plausibly give.
constexpr float kMinPageMetres = 0.02f;
constexpr float kMaxPageMetres = 2.0f;

std::string Joined(const std::vector<std::string>& names, const char* quote = "") {
  std::string s;
  for (const auto& n : names) s += (s.empty() ? "" : ", ") + std::string(quote) + n + quote;
  return s;
}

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

std::string ActorLabel(const std::string& name, size_t index) {
  return name.empty() ? "actor #" + std::to_string(index) + " (no name)" : "actor " + Quoted(name);
}

// A "did you mean" for `given`, or `otherwise`.
std::string MeanOr(const std::string& given, const std::vector<std::string>& candidates, const std::string& otherwise,
                   const char* quoteOpen = "\"", const char* quoteClose = "\"") {
  if (auto near = NearMiss(given, candidates)) return "did you mean " + (quoteOpen + *near + quoteClose) + "?";
  return otherwise;
}

// A file's text with line and column of byte offsets. Columns count
// characters (UTF-8 sequences), as the set file reader's do.
struct TextFile {
  std::string shown;  // the path in messages
  std::string text;

  std::pair<size_t, size_t> At(size_t offset) const {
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
};

std::optional<std::string> ReadWhole(const fs::path& path, std::string& error) {
  std::error_code ec;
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
  s << in.rdbuf();
  if (in.bad()) {
    error = "read error";
    return std::nullopt;
  }
  return s.str();
}

// The same parse options as the set file reader, so that offsets agree.
constexpr unsigned kSetParseOptions = pugi::parse_default | pugi::parse_comments | pugi::parse_pi | pugi::parse_fragment;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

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

  // ---- files ----
  const std::vector<std::string>& Listing(const fs::path& folder);
  // `taken`: names that are no near-miss, since they are needed as they are.
  Found Find(const fs::path& folder, const std::string& name, const std::set<std::string>& taken = {});
  std::string FileTodo(const Found& found, const std::string& name, const std::string& otherwise) const;

  // ---- set file ----
  void WalkMarkup(const pugi::xml_document& doc, size_t lead);
  void WalkActor(pugi::xml_node actor, size_t index, size_t lead);
  size_t NodeOffset(pugi::xml_node node, size_t lead) const;
  size_t AttributeOffset(pugi::xml_node element, const char* name, size_t lead) const;

  // ---- actors ----
  void CheckActor(const ARActor& actor, size_t index, const std::set<std::string>& folders);
  void CheckEnumerations(const ARActor& actor, const std::string& label, const ActorPlaces& at);
  bool CheckFolder(const ARActor& actor, const std::string& label, size_t at, const std::set<std::string>& taken);
  void RequireSound(const ARActor& actor, const std::string& label, const std::string& file, const std::string& role,
                    size_t at, const std::set<std::string>& taken);
  SceneObject* LoadModel(const ARActor& actor, const std::string& label, const std::string& file, size_t at);
  void CheckModel(const ARActor& actor, const std::string& label, const ActorPlaces& at, SceneObject& model,
                  const std::string& package);
  void CheckZones(const std::string& label, const std::string& package, SceneObject& model, size_t at,
                  const std::string& rule, const std::vector<int32_t>& zones, bool body);
  void CheckRootClip(const std::string& label, const std::string& package, SceneObject& model, const std::string& clip,
                     const std::string& why, size_t at);

  // ---- data sets ----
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

const std::vector<std::string>& Checker::Listing(const fs::path& folder) {
  auto it = listings_.find(folder);
  if (it != listings_.end()) return it->second;
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator i(folder, ec), end; !ec && i != end; i.increment(ec))
    names.push_back(i->path().filename().string());
  std::sort(names.begin(), names.end());
  return listings_[folder] = std::move(names);
}

Found Checker::Find(const fs::path& folder, const std::string& name, const std::set<std::string>& taken) {
  const fs::path relative(name);
  const fs::path parent = folder / relative.parent_path();
  const std::string leaf = relative.filename().string();
  const auto& names = Listing(parent);
  Found found;
  if (std::binary_search(names.begin(), names.end(), leaf)) {
    found.kind = Found::Exact;
    return found;
  }
  for (const auto& n : names)
    if (LowerCase(n) == LowerCase(leaf)) {
      found.kind = Found::CaseDiffers;
      found.actualName = n;
      return found;
    }
  std::vector<std::string> free;
  for (const auto& n : names)
    if (!taken.count(n)) free.push_back(n);
  if (auto near = NearMiss(leaf, free)) found.nearName = *near;
  return found;
}

std::string Checker::FileTodo(const Found& found, const std::string& name, const std::string& otherwise) const {
  if (found.kind == Found::CaseDiffers)
    return "rename " + Quoted(found.actualName) + " to " + Quoted(fs::path(name).filename().string()) +
           ": file names are case-sensitive";
  if (!found.nearName.empty()) return "did you mean " + Quoted(found.nearName) + "? " + otherwise;
  return otherwise;
}

// ---- the set file's markup -------------------------------------------------

size_t Checker::NodeOffset(pugi::xml_node node, size_t lead) const {
  const ptrdiff_t at = node.offset_debug();
  if (at <= 0) return lead;
  return lead + static_cast<size_t>(at - (node.type() == pugi::node_element ? 1 : 0));
}

// pugixml keeps no offsets of attributes: the name is found in the
// element's start tag.
size_t Checker::AttributeOffset(pugi::xml_node element, const char* name, size_t lead) const {
  const size_t start = NodeOffset(element, lead);
  const std::string& t = set_.text;
  const size_t end = t.find('>', start);
  const std::string_view n(name);
  for (size_t at = t.find(n, start); at != std::string::npos && at < end; at = t.find(n, at + 1)) {
    size_t after = at + n.size();
    while (after < t.size() && IsBlank(t[after])) ++after;
    if (IsBlank(t[at - 1]) && after < t.size() && t[after] == '=') return at;
  }
  return start;
}

void Checker::WalkMarkup(const pugi::xml_document& doc, size_t lead) {
  pugi::xml_node root;
  for (pugi::xml_node n : doc.children())
    if (n.type() == pugi::node_element) {
      root = n;
      break;
    }
  if (!root) return;
  size_t index = 0;
  for (pugi::xml_node actor : root.children()) {
    if (actor.type() != pugi::node_element) continue;
    WalkActor(actor, ++index, lead);
  }
}

void Checker::WalkActor(pugi::xml_node actor, size_t index, size_t lead) {
  ActorPlaces places;
  places.element = NodeOffset(actor, lead);
  const std::string label = ActorLabel(actor.attribute("name").value(), index);
  auto attributes = [&](pugi::xml_node element, const std::vector<std::string>& known, const std::string& where,
                        const char* rule) {
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
      const std::string name = a.name();
      if (std::find(known.begin(), known.end(), name) != known.end()) continue;
      InSet(CheckSeverity::Warning, AttributeOffset(element, a.name(), lead),
            where + "attribute " + Quoted(name) + " is not read",
            MeanOr(name, known, "remove it; " + std::string(rule) + " attributes are " + Joined(known)));
    }
  };
  attributes(actor, kActorAttributes, label + ": ", "an actor's");

  for (pugi::xml_node child : actor.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string tag = child.name();
    const size_t at = NodeOffset(child, lead);
    if (tag == "finger") {
      places.fingers.push_back(at);
      attributes(child, kFingerAttributes, label + ": finger: ", "a finger's");
    } else if (tag == "state") {
      places.states.push_back(at);
      attributes(child, kStateAttributes, label + ": state: ", "a state's");
    } else if (tag == "button") {
      places.buttons.push_back(at);
    } else if (tag == "class") {
      const std::string group = child.attribute("name").value();
      const std::vector<std::string>* items = group == "NormalAnimals" ? &kAnimalItems
                                              : group == "Mechanics"   ? &kMechanicsItems
                                                                       : nullptr;
      if (!items) {
        InSet(CheckSeverity::Warning, at, label + ": <class name=" + Quoted(group) + "> is skipped",
              MeanOr(group, kClassNames, "the classes read are \"NormalAnimals\" and \"Mechanics\""));
        continue;
      }
      for (pugi::xml_node item : child.children()) {
        if (item.type() != pugi::node_element) continue;
        const std::string name = item.attribute("name").value();
        if (std::find(items->begin(), items->end(), name) != items->end()) continue;
        InSet(CheckSeverity::Warning, NodeOffset(item, lead),
              label + ": class " + Quoted(group) + ": item " + Quoted(name) + " is skipped",
              MeanOr(name, *items, "the items read here are " + Joined(*items, "\"")));
      }
    } else {
      InSet(CheckSeverity::Warning, at, label + ": element <" + tag + "> is skipped",
            MeanOr(tag, kActorChildren, "remove it; an actor's children are <class>, <button>, <finger>, <state>",
                   "<", ">"));
    }
  }
  places_.push_back(std::move(places));
}

// ---- actors ------------------------------------------------------------------

template <ActorEnum E>
bool Named(E value) {
  const auto v = static_cast<int32_t>(value);
  return v >= 0 && static_cast<size_t>(v) < EnumInfo<E>::names.size();
}

void Checker::CheckEnumerations(const ARActor& a, const std::string& label, const ActorPlaces& at) {
  auto unnamed = [&](size_t offset, const std::string& what, const std::string& behaviour, auto typeTag) {
    using E = decltype(typeTag);
    InSet(CheckSeverity::Warning, offset,
          what + " is no " + std::string(EnumInfo<E>::typeName) + " value" + behaviour,
          "use one of " + EnumNameList<E>());
  };
  if (!Named(a.interact))
    unnamed(at.element, label + ": interact " + EnumName(a.interact), ": the actor reacts to nothing", INTERACT{});
  if (!Named(a.kind))
    unnamed(at.element, label + ": kind " + EnumName(a.kind), ": it behaves as OTHEROBJECT", KIND{});
  for (size_t i = 0; i < a.fingerEvents.size() && i < at.fingers.size(); ++i) {
    const FingerEvent& rule = a.fingerEvents[i];
    const std::string where = label + ": tap rule " + std::to_string(i + 1);
    for (PartOfBody part : rule.parts) {
      if (part == PartOfBody::NULL_)
        InSet(CheckSeverity::Warning, at.fingers[i], where + ": zone NULL never fires", "use HEAD, BODY, BUTT or TAIL");
      else if (!Named(part))
        unnamed(at.fingers[i], where + ": zone " + EnumName(part), ": it never fires", PartOfBody{});
    }
  }
  for (size_t i = 0; i < a.stepFineerEvents.size() && i < at.states.size(); ++i) {
    const ScenenStepFinerEvent& rule = a.stepFineerEvents[i];
    const std::string where = label + ": step rule " + std::to_string(i + 1);
    if (!Named(rule.step)) unnamed(at.states[i], where + ": step " + EnumName(rule.step), ": no clip has that name",
                                   ScenenStateStep{});
    for (PartOfScene part : rule.pares) {
      if (part == PartOfScene::NULL_)
        InSet(CheckSeverity::Warning, at.states[i], where + ": zone NULL never fires", "use ONE to FIVE");
      else if (!Named(part))
        unnamed(at.states[i], where + ": zone " + EnumName(part), ": it never fires", PartOfScene{});
    }
  }
  for (const auto* offset : {&a.offset, &a.offset0, &a.offset1}) {
    if (!offset->has_value() || **offset == "left" || **offset == "right") continue;
    const char* attr = offset == &a.offset ? "offset" : offset == &a.offset0 ? "offset0" : "offset1";
    InSet(CheckSeverity::Warning, at.element,
          label + ": " + attr + " " + Quoted(**offset) + " moves nothing (only \"left\" and \"right\" do)",
          MeanOr(**offset, {"left", "right"}, "write \"left\" or \"right\", or remove it"));
  }
}

bool Checker::CheckFolder(const ARActor& actor, const std::string& label, size_t at,
                          const std::set<std::string>& taken) {
  const std::string folder = actor.path.substr(dir_.size());
  const std::string name = folder.substr(0, folder.size() - 1);
  const Found found = Find(dir_, name, taken);
  if (found.kind == Found::Exact && fs::is_directory(actor.path)) return true;
  InSet(CheckSeverity::Error, at, label + ": its folder " + Quoted(folder) + " is missing",
        FileTodo(found, name, "make it and put the actor's model package and sounds in it"));
  return false;
}

void Checker::RequireSound(const ARActor& actor, const std::string& label, const std::string& file,
                           const std::string& role, size_t at, const std::set<std::string>& taken) {
  const std::string folder = actor.path.substr(dir_.size());
  const Found found = Find(actor.path, file, taken);
  if (found.kind != Found::Exact) {
    InSet(CheckSeverity::Error, at, label + " loads " + folder + file + ", " + role + ", which is missing",
          FileTodo(found, file, "add it (mp3)"));
    return;
  }
  const std::string path = actor.path + file;
  if (!decoded_.insert(path).second) return;
  std::string error;
  auto bytes = ReadWhole(path, error);
  if (!bytes) {
    AtFile(CheckSeverity::Error, path, "cannot be read: " + error, "make it readable");
    return;
  }
  try {
    AudioClip::FromMp3(std::vector<uint8_t>(bytes->begin(), bytes->end()), file);
  } catch (const std::exception& e) {
    AtFile(CheckSeverity::Error, path, std::string("does not decode: ") + e.what(),
           "encode it again as mp3 (MPEG Layer III)");
  }
}

SceneObject* Checker::LoadModel(const ARActor& actor, const std::string& label, const std::string& file, size_t at) {
  const std::string folder = actor.path.substr(dir_.size());
  const Found found = Find(actor.path, file);
  if (found.kind != Found::Exact) {
    InSet(CheckSeverity::Error, at, label + ": model package " + folder + file + " is missing",
          FileTodo(found, file, "export the model as glTF binary (.glb) under that name"));
    return nullptr;
  }
  const std::string path = actor.path + file;
  auto known = packages_.find(path);
  if (known == packages_.end()) {
    std::shared_ptr<ModelPackage> package;
    std::string error;
    if (auto bytes = ReadWhole(path, error)) {
      try {
        package = ModelPackage::FromBytes(std::vector<uint8_t>(bytes->begin(), bytes->end()), path);
      } catch (const std::exception& e) {
        error = e.what();
        if (error.starts_with(path + ": ")) error = error.substr(path.size() + 2);
      }
    }
    if (!package) {
      AtFile(CheckSeverity::Error, path, "does not load: " + error,
             "export it again as glTF binary following docs/content-format.md, \"Model packages\"");
    }
    known = packages_.emplace(path, package).first;
  }
  if (!known->second) return nullptr;
  return &known->second->Instantiate(*scene_);
}

namespace {

void Collect(SceneObject& object, std::vector<SceneObject*>& all) {
  all.push_back(&object);
  for (auto& child : object.Children()) Collect(*child, all);
}

std::vector<SceneObject*> Nodes(SceneObject& model) {
  std::vector<SceneObject*> all;
  Collect(model, all);
  return all;
}

bool HasCollider(const SceneObject& o) {
  auto* c = o.GetComponent<BoxCollider>();
  return c && c->enabled;
}

std::vector<std::string> ClipsOf(const SceneObject* o) {
  auto* a = o ? o->GetComponent<Animation>() : nullptr;
  return a ? a->ClipNames() : std::vector<std::string>{};
}

// The clips among `clips` whose names the player never asks for: only those
// can be a slip for one it does ask for.
std::vector<std::string> UnknownClips(const std::vector<std::string>& clips) {
  const auto& known = KnownClipNames();
  std::vector<std::string> unknown;
  for (const auto& c : clips)
    if (!std::binary_search(known.begin(), known.end(), c)) unknown.push_back(c);
  return unknown;
}

bool HasClip(const SceneObject* o, const std::string& clip) {
  auto* a = o ? o->GetComponent<Animation>() : nullptr;
  return a && a->Has(clip);
}

// A node other than `except` whose own animation holds `clip`.
const SceneObject* HolderOf(SceneObject& model, const std::string& clip, const SceneObject* except) {
  for (SceneObject* o : Nodes(model))
    if (o != except && HasClip(o, clip)) return o;
  return nullptr;
}

// The words a collider's name must contain for a zone, in the player's
// order of tests.
std::string ZoneWord(int32_t zone, bool body) {
  if (body) {
    switch (static_cast<PartOfBody>(zone)) {
      case PartOfBody::HEAD: return "tr_head";
      case PartOfBody::BODY: return "tr_body";
      case PartOfBody::BUTT: return "tr_butt";
      case PartOfBody::TAIL: return "tr_tail";
      default: return "";
    }
  }
  static const char* const kWords[] = {"", "one", "two", "three", "four", "five"};
  return zone >= 1 && zone <= 5 ? kWords[zone] : "";
}

}  // namespace

void Checker::CheckRootClip(const std::string& label, const std::string& package, SceneObject& model,
                            const std::string& clip, const std::string& why, size_t at) {
  if (HasClip(&model, clip)) return;
  std::string todo = "add an animation named " + Quoted(clip) + " that no node claims";
  if (const SceneObject* holder = HolderOf(model, clip, &model))
    todo = "the node " + Quoted(holder->Name()) + " claims it; take it out of that node's \"clips\" so the root holds it";
  else if (auto near = NearMiss(clip, UnknownClips(ClipsOf(&model))))
    todo = "did you mean " + Quoted(*near) + "? clip names are case-sensitive: rename the animation " + Quoted(clip);
  InSet(CheckSeverity::Warning, at, label + ": " + package + " has no root clip " + Quoted(clip) + ", " + why, todo);
}

void Checker::CheckZones(const std::string& label, const std::string& package, SceneObject& model, size_t at,
                         const std::string& rule, const std::vector<int32_t>& zones, bool body) {
  std::set<int32_t> done;
  for (int32_t zone : zones) {
    const std::string word = ZoneWord(zone, body);
    if (word.empty() || !done.insert(zone).second) continue;
    bool reachable = false;
    std::string inactive, slip;
    for (SceneObject* o : Nodes(model)) {
      if (!HasCollider(*o)) continue;
      const std::string& n = o->Name();
      const int32_t got = body ? static_cast<int32_t>(ARStage::getPartName(n)) : ARStage::getScenenName(n);
      if (got == zone) {
        if (o->ActiveInHierarchy()) reachable = true;
        else if (inactive.empty()) inactive = n;
      } else if (slip.empty() && got == 0 && LowerCase(n).find(LowerCase(word)) != std::string::npos) {
        slip = n;
      } else if (slip.empty() && got == 0 && body && LowerCase(n).find(word.substr(3)) != std::string::npos) {
        slip = n;
      }
    }
    if (reachable) continue;
    const std::string zoneName = body ? EnumName(static_cast<PartOfBody>(zone)) : EnumName(static_cast<PartOfScene>(zone));
    std::string todo = "give a node a collider and a name containing " + Quoted(word);
    if (!inactive.empty())
      todo = Quoted(inactive) + " starts inactive, so no tap reaches it: make it start active";
    else if (!slip.empty())
      todo = Quoted(slip) + " has a collider but its name gives no zone: names are case-sensitive and must contain " +
             Quoted(word);
    InSet(CheckSeverity::Error, at,
          label + ": no collider of " + package + " gives the zone " + zoneName + ", which " + rule + " needs", todo);
  }
}

void Checker::CheckModel(const ARActor& a, const std::string& label, const ActorPlaces& at, SceneObject& model,
                         const std::string& package) {
  switch (a.interact) {
    case INTERACT::AND: {
      for (size_t i = 0; i < a.fingerEvents.size() && i < at.fingers.size(); ++i) {
        const FingerEvent& rule = a.fingerEvents[i];
        const std::string name = "tap rule " + std::to_string(i + 1);
        CheckRootClip(label, package, model, EnumName(rule.action), "which " + name + " plays", at.fingers[i]);
        std::vector<int32_t> zones;
        for (PartOfBody p : rule.parts) zones.push_back(static_cast<int32_t>(p));
        CheckZones(label, package, model, at.fingers[i], name, zones, true);
      }
      if (a.kind == KIND::ANIMAL) {
        CheckRootClip(label, package, model, kIdleClip, "the idle an animal plays", at.element);
        CheckRootClip(label, package, model, kWalkClip, "which an animal walks with", at.element);
      }
      break;
    }
    case INTERACT::STRING: {
      const int32_t stages = a.stateAllNum >= 1 && a.stateAllNum <= 5 ? a.stateAllNum : 5;
      for (int32_t n = 1; n <= stages; ++n) {
        const std::string stage = "A" + std::to_string(n);
        const std::string which = "the object of stage " + std::to_string(n);
        if (!model.FindChild(stage)) {
          InSet(CheckSeverity::Error, at.element, label + ": " + package + " has no direct child " + Quoted(stage) + ", " + which,
                "add it below the root, starting inactive, with a collider");
          continue;
        }
        bool tappable = false;
        for (SceneObject* o : Nodes(model)) tappable = tappable || (o->Name() == stage && HasCollider(*o));
        if (!tappable)
          InSet(CheckSeverity::Error, at.element, label + ": " + package + ": " + Quoted(stage) + ", " + which +
                ", has no collider, so it cannot be tapped", "give it a collider");
        if (n > 1) CheckRootClip(label, package, model, stage, "the clip of stage " + std::to_string(n), at.element);
      }
      if (!HasClip(model.FindChild(a.name), "A1"))
        InSet(CheckSeverity::Warning, at.element,
              label + ": " + package + " has no direct child " + Quoted(a.name) + " holding clip \"A1\", the clip of stage 1",
              "add a child named after the actor whose \"clips\" lists \"A1\"");
      if (stages >= 4 && !model.FindChild("four"))
        InSet(CheckSeverity::Warning, at.element, label + ": " + package + " has no direct child \"four\", hidden after stage 4",
              "add it");
      if (a.ParticleName) {
        ObjectRef holder = ARStage::FindARStage(*a.ParticleName, model);
        if (!holder)
          InSet(CheckSeverity::Warning, at.element,
                label + ": " + package + ": the effect holder " + Quoted(*a.ParticleName) + " (ParticleName) is not found",
                "make it the first child of the root: the player looks no further than the first child that has children");
        else if (!holder->FindChild("texiao"))
          InSet(CheckSeverity::Warning, at.element,
                label + ": " + package + ": the effect holder " + Quoted(*a.ParticleName) + " has no child \"texiao\"",
                "add the story effect as its child \"texiao\", starting inactive");
      }
      break;
    }
    case INTERACT::RADOM: {
      bool box = false;
      for (SceneObject* o : Nodes(model))
        box = box || (o->Name() == kRandomTapObject && HasCollider(*o) && o->ActiveInHierarchy());
      if (!box)
        InSet(CheckSeverity::Error, at.element,
              label + ": " + package + " has no object " + Quoted(kRandomTapObject) + " with a collider",
              "add one around the model: it is what a tap on a random actor hits");
      CheckRootClip(label, package, model, kRandomTapClip, "which a tap on " + Quoted(kRandomTapObject) + " plays",
                    at.element);
      break;
    }
    case INTERACT::OTHER: {
      for (size_t i = 0; i < a.stepFineerEvents.size() && i < at.states.size(); ++i) {
        const ScenenStepFinerEvent& rule = a.stepFineerEvents[i];
        const std::string name = "step rule " + std::to_string(i + 1);
        const std::string clip = EnumName(rule.step);
        if (!rule.objName) {
          InSet(CheckSeverity::Warning, at.states[i], label + ": " + name + " names no objName: its clip plays on nothing",
                "add objName with the model's object that holds " + Quoted(clip));
        } else if (SceneObject* object = model.FindPath(*rule.objName); !object) {
          std::vector<std::string> names;
          for (SceneObject* o : Nodes(model)) names.push_back(o->Name());
          InSet(CheckSeverity::Warning, at.states[i],
                label + ": " + package + " has no object " + Quoted(*rule.objName) + ", the objName of " + name,
                MeanOr(*rule.objName, names, "name a child of the root (or a path of children)"));
        } else {
          auto need = [&](const std::string& c, const std::string& why) {
            if (HasClip(object, c)) return;
            InSet(CheckSeverity::Warning, at.states[i],
                  label + ": " + package + ": " + Quoted(*rule.objName) + " holds no clip " + Quoted(c) + ", " + why,
                  MeanOr(c, UnknownClips(ClipsOf(object)), "list " + Quoted(c) + " in that node's \"clips\""));
          };
          need(clip, "which " + name + " plays");
          if (rule.resetAni) need(clip + "R", "the reset clip of " + name);
        }
        std::vector<int32_t> zones;
        for (PartOfScene p : rule.pares) zones.push_back(static_cast<int32_t>(p));
        CheckZones(label, package, model, at.states[i], name, zones, false);
      }
      break;
    }
    case INTERACT::ALONE: break;
  }

  for (const std::string& button : a.buttons) {
    const ButtonRule* needs = nullptr;
    for (const auto& b : kActionButtons)
      if (button == b.name) needs = &b;
    if (!needs) continue;
    if (needs->clip) CheckRootClip(label, package, model, needs->clip, "which " + button + " plays", at.element);
    if (needs->effect == ButtonEffect::Fire && !model.FindChild(kFireEffect))
      InSet(CheckSeverity::Warning, at.element,
            label + ": " + package + " has no direct child " + Quoted(kFireEffect) + ", the effect of " + button,
            "add it, starting inactive");
    if (needs->effect == ButtonEffect::Movement && a.ParticleName) {
      SceneObject* holder = model.FindPath(*a.ParticleName);
      if (!holder || !holder->FindChild(kMovementEffect))
        InSet(CheckSeverity::Warning, at.element,
              label + ": " + package + " has no object " + Quoted(*a.ParticleName) + " with a child " +
                  Quoted(kMovementEffect) + ", the effect of " + button,
              "add it (a child of the root or a path), its effect child " + Quoted(kMovementEffect) +
                  " starting inactive");
    }
  }
}

void Checker::CheckActor(const ARActor& a, size_t index, const std::set<std::string>& folders) {
  const ActorPlaces& at = places_[index];
  const std::string label = ActorLabel(a.name, index + 1);
  CheckEnumerations(a, label, at);
  if (!a.fingerEvents.empty() && a.interact != INTERACT::AND && !at.fingers.empty())
    InSet(CheckSeverity::Warning, at.fingers.front(),
          label + ": tap rules (<finger>) are used only by AND actors; this one is " + EnumName(a.interact),
          "remove them, or make it interact=\"AND\"");
  if (!a.stepFineerEvents.empty() && a.interact != INTERACT::OTHER && !at.states.empty())
    InSet(CheckSeverity::Warning, at.states.front(),
          label + ": step rules (<state>) are used only by OTHER actors; this one is " + EnumName(a.interact),
          "remove them, or make it interact=\"OTHER\"");
  if (a.interact == INTERACT::STRING && (a.stateAllNum < 1 || a.stateAllNum > 5))
    InSet(CheckSeverity::Warning, at.element,
          label + ": stateNum " + std::to_string(a.stateAllNum) +
              " is not 1 to 5: the story runs through all five stages and never ends",
          "set stateNum to the number of stages");
  for (size_t i = 0; i < a.buttons.size() && i < at.buttons.size(); ++i) {
    const std::string& button = a.buttons[i];
    const auto& panel = PanelButtonNames();
    if (std::find(panel.begin(), panel.end(), button) != panel.end()) continue;
    if (std::any_of(kSpeechButtons.begin(), kSpeechButtons.end(), [&](const ButtonRule& b) { return button == b.name; }))
      InSet(CheckSeverity::Warning, at.buttons[i], label + ": button " + Quoted(button) + " is a speech button, always shown",
            "remove it; <button> lists only the right-hand column");
    else
      InSet(CheckSeverity::Warning, at.buttons[i], label + ": button " + Quoted(button) + " is not a button of the panel",
            MeanOr(button, panel, "the panel's buttons are " + Joined(panel)));
  }
  if (!CheckFolder(a, label, at.element, folders)) return;

  // The sounds, as the presenter loads them: those of every variant of a
  // random actor, each where the markup names it.
  std::vector<std::pair<ActorSound, size_t>> sounds;  // with the offset of the markup that names it
  for (ActorSound& sound : ActorSounds(a)) {
    const auto rule = static_cast<size_t>(sound.slot.index);
    size_t offset = at.element;
    if (sound.slot.record == SoundSlot::Record::TapRule) {
      if (rule >= at.fingers.size()) continue;
      offset = at.fingers[rule];
    } else if (sound.slot.record == SoundSlot::Record::StepRule) {
      if (rule >= at.states.size()) continue;
      offset = at.states[rule];
    }
    sounds.emplace_back(std::move(sound), offset);
  }
  std::set<std::string> taken;
  for (const auto& [sound, offset] : sounds) taken.insert(sound.file);
  for (const auto& [sound, offset] : sounds) RequireSound(a, label, sound.file, sound.role, offset, taken);

  const std::string folder = a.path.substr(dir_.size());
  for (const std::string& file : ModelPackageFiles(a))
    if (SceneObject* model = LoadModel(a, label, file, at.element)) CheckModel(a, label, at, *model, folder + file);
}

// ---- data sets -----------------------------------------------------------------

std::optional<std::vector<TargetDefinition>> Checker::ReadDataSet(
    const std::string& dir, const std::string& name, std::vector<std::pair<std::string, size_t>>& pageOffsets,
    TextFile& file) {
  const std::string xml = name + ".xml";
  file.shown = dir + xml;
  const Found found = Find(dir, xml);
  const std::string make = "make it with: quandelle dataset build " + name + " PICTURE=PAGE ... --out " + dir;
  if (found.kind != Found::Exact) {
    AtFile(CheckSeverity::Error, file.shown,
           "data set " + Quoted(name) + " is missing: the player loads " + Joined(options_.dataSetNames, "\"") +
               " from every book and tracks nothing of it when one is missing",
           FileTodo(found, xml, make));
    return std::nullopt;
  }
  std::string error;
  auto text = ReadWhole(file.shown, error);
  if (!text) {
    AtFile(CheckSeverity::Error, file.shown, "cannot be read: " + error, "make it readable");
    return std::nullopt;
  }
  file.text = *text;
  pugi::xml_document doc;
  const auto parsed = doc.load_buffer(file.text.data(), file.text.size());
  if (!parsed) {
    AtOffset(CheckSeverity::Error, file, static_cast<size_t>(std::max<ptrdiff_t>(parsed.offset, 0)),
             std::string("XML parse error: ") + parsed.description(), make);
    return std::nullopt;
  }
  pugi::xml_node root = doc.document_element();
  auto offset = [](pugi::xml_node n) { return static_cast<size_t>(std::max<ptrdiff_t>(n.offset_debug() - 1, 0)); };
  if (std::string_view(root.name()) != "targets") {
    AtOffset(CheckSeverity::Error, file, offset(root), "the root element is <" + std::string(root.name()) + ">",
             "a data set lists its pages in <targets>");
    return std::nullopt;
  }
  std::vector<TargetDefinition> pages;
  bool ok = true;
  for (pugi::xml_node node : root.children()) {
    if (node.type() != pugi::node_element) continue;
    if (std::string_view(node.name()) != "target") {
      AtOffset(CheckSeverity::Error, file, offset(node), "element <" + std::string(node.name()) + "> is not a page",
               MeanOr(node.name(), {"target"}, "the tracker refuses the data set: list only <target> elements", "<", ">"));
      ok = false;
      continue;
    }
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
      if (std::find(kTargetAttributes.begin(), kTargetAttributes.end(), a.name()) == kTargetAttributes.end())
        AtOffset(CheckSeverity::Warning, file, offset(node), "page attribute " + Quoted(a.name()) + " is not read",
                 MeanOr(a.name(), kTargetAttributes, "remove it; a page has name, width and height"));
    TargetDefinition page;
    page.name = node.attribute("name").value();
    if (page.name.empty()) {
      AtOffset(CheckSeverity::Error, file, offset(node), "a page has no name", "name it after its actor");
      ok = false;
      continue;
    }
    for (const auto& p : pages)
      if (p.name == page.name) {
        AtOffset(CheckSeverity::Error, file, offset(node), "page " + Quoted(page.name) + " is listed twice",
                 "remove one");
        ok = false;
      }
    for (auto [attribute, field] : {std::pair{"width", &page.width}, std::pair{"height", &page.height}}) {
      const char* value = node.attribute(attribute).value();
      char* end = nullptr;
      const float v = std::strtof(value, &end);
      if (!*value || *end || !std::isfinite(v) || v <= 0) {
        AtOffset(CheckSeverity::Error, file, offset(node),
                 "page " + Quoted(page.name) + ": " + attribute + " " + Quoted(value) + " is not a positive number",
                 "give the printed size in metres");
        ok = false;
        continue;
      }
      *field = v;
      if (v < kMinPageMetres || v > kMaxPageMetres)
        AtOffset(CheckSeverity::Warning, file, offset(node),
                 "page " + Quoted(page.name) + ": " + attribute + " " + value +
                     " is not a plausible printed size in metres",
                 "sizes are in metres: an A4 page is 0.21 wide and 0.297 high");
    }
    pageOffsets.emplace_back(page.name, offset(node));
    pages.push_back(std::move(page));
  }
  if (pages.empty() && ok) {
    AtOffset(CheckSeverity::Error, file, offset(root), "the data set lists no page", "add a <target> per page");
    ok = false;
  }
  const std::string dat = name + ".dat";
  const Found binary = Find(dir, dat);
  if (binary.kind != Found::Exact) {
    AtFile(CheckSeverity::Error, dir + dat,
           "data set " + Quoted(name) + " has no " + dat + ": the player copies nothing after it and tracks nothing of the book",
           FileTodo(binary, dat, make));
  } else if (options_.checkDataSetBinary && ok) {
    if (auto wrong = options_.checkDataSetBinary(dir + dat, pages))
      AtFile(CheckSeverity::Error, dir + dat, *wrong, make);
  }
  if (!ok) return std::nullopt;
  return pages;
}

void Checker::CheckDataSets(const std::string& dir, const std::vector<const ARActor*>& actors,
                            const std::vector<ActorPlaces>& places) {
  std::vector<TargetDefinition> pages;
  std::vector<std::pair<const TextFile*, size_t>> pageAt;  // per page: its file and offset
  std::vector<std::unique_ptr<TextFile>> files;
  bool complete = true;
  for (const std::string& name : options_.dataSetNames) {
    files.push_back(std::make_unique<TextFile>());
    std::vector<std::pair<std::string, size_t>> offsets;
    auto read = ReadDataSet(dir, name, offsets, *files.back());
    if (!read) {
      complete = false;
      continue;
    }
    for (size_t i = 0; i < read->size(); ++i) {
      pages.push_back((*read)[i]);
      pageAt.emplace_back(files.back().get(), offsets[i].second);
    }
  }

  // Target lists under other names are never loaded.
  for (const std::string& entry : Listing(dir)) {
    if (!entry.ends_with(".xml") || entry == set_.shown.substr(dir.size())) continue;
    const std::string stem = entry.substr(0, entry.size() - 4);
    if (std::find(options_.dataSetNames.begin(), options_.dataSetNames.end(), stem) != options_.dataSetNames.end() ||
        std::any_of(options_.dataSetNames.begin(), options_.dataSetNames.end(),
                    [&](const std::string& n) { return LowerCase(n) == LowerCase(stem); }))
      continue;
    pugi::xml_document doc;
    if (!doc.load_file((dir + entry).c_str()) || std::string_view(doc.document_element().name()) != "targets") continue;
    AtFile(CheckSeverity::Warning, dir + entry,
           "data set " + Quoted(stem) + " is never loaded: the player loads only " + Joined(options_.dataSetNames, "\""),
           "put its pages in one of those");
  }
  if (!complete) return;

  std::vector<std::string> actorNames;
  for (const ARActor* a : table_.InOrder()) actorNames.push_back(a->name);
  for (size_t i = 0; i < pages.size(); ++i) {
    const std::string base(TargetBaseName(pages[i].name));
    if (table_.Contains(base)) continue;
    if (auto near = NearMiss(base, actorNames))
      AtOffset(CheckSeverity::Warning, *pageAt[i].first, pageAt[i].second,
               "page " + Quoted(pages[i].name) + " shows no actor", "did you mean " + Quoted(*near) + "?");
  }
  const std::string setNames = Joined(options_.dataSetNames, "");
  for (size_t i = 0; i < actors.size(); ++i) {
    const ARActor& a = *actors[i];
    const std::string label = ActorLabel(a.name, i + 1);
    std::set<std::string> shown;
    for (const auto& p : pages)
      if (TargetBaseName(p.name) == a.name) shown.insert(p.name);
    if (shown.empty()) {
      InSet(CheckSeverity::Error, places[i].element, label + ": no page of the data sets shows it",
            "name a page " + Quoted(a.name) + " (or " + Quoted(a.name + "_0") + ", " + Quoted(a.name + "_1") +
                ") in one of " + setNames);
      continue;
    }
    const std::pair<const std::optional<std::string>*, std::string> offsets[] = {
        {&a.offset, a.name}, {&a.offset0, a.name + "_0"}, {&a.offset1, a.name + "_1"}};
    for (const auto& [offset, page] : offsets)
      if (offset->has_value() && !shown.count(page))
        InSet(CheckSeverity::Warning, places[i].element,
              label + ": " + (offset == &a.offset ? "offset" : offset == &a.offset0 ? "offset0" : "offset1") +
                  " places it on page " + Quoted(page) + ", which no data set has",
              "add the page, or remove the offset");
  }
}

// ---- a book ----------------------------------------------------------------------

std::string BookOf(const std::string& dir) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(dir), ec).lexically_normal();
  if (!p.has_filename()) p = p.parent_path();
  return p.filename().string();
}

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

  const size_t before = table_.Size();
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
  if (t.substr(0, 3) == "\xEF\xBB\xBF") lead = 3;
  size_t end = t.size();
  while (lead < end && IsBlank(t[lead])) ++lead;
  while (end > lead && IsBlank(t[end - 1])) --end;
  pugi::xml_document doc;
  if (doc.load_buffer(t.data() + lead, end - lead, kSetParseOptions, pugi::encoding_utf8)) WalkMarkup(doc, lead);
  places_.resize(std::max(places_.size(), actors.size()));

  // Another actor's folder is no near-miss of a folder that is missing.
  std::set<std::string> folders;
  for (const ARActor* a : actors) folders.insert(fs::path(a->path.substr(dir_.size())).parent_path().filename().string());
  for (size_t i = 0; i < actors.size(); ++i) CheckActor(*actors[i], i, folders);
  CheckDataSets(dir_, actors, places_);
}

}  // namespace

const std::vector<std::string>& PanelButtonNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const auto& b : kActionButtons) v.push_back(b.name);
    return v;
  }();
  return names;
}

BookCheckReport CheckBooks(const std::vector<std::string>& bookDirs, const BookCheckOptions& given) {
  BookCheckOptions options = given;
  if (options.dataSetNames.empty()) options.dataSetNames = InitializeResource::dataName;
  // The features file is read by the vision module, opened at the first
  // data set that needs it.
  if (!options.checkDataSetBinary)
    options.checkDataSetBinary = [](const std::string& dat, const std::vector<TargetDefinition>& pages) {
      return LoadVisionModule().checkDataSet(dat, pages);
    };
  std::optional<Engine> engine;
  if (!Engine::Exists()) engine.emplace();
  BookCheckReport report;
  ActorTable table;
  {
    Checker checker(options, table, report.problems);
    for (const std::string& dir : bookDirs) {
      checker.CheckBook(dir);
      ++report.books;
    }
  }
  std::stable_partition(report.problems.begin(), report.problems.end(),
                        [](const CheckProblem& p) { return p.severity == CheckSeverity::Error; });
  return report;
}

}  // namespace quandelle
