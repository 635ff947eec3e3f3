// The book checker, data sets: the target lists and features files of the
// names the app loads, their pages, and the actors the pages show.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/book_checker.h"

namespace quandelle::book_check {

namespace {

// Doubles as the list of accepted names and as the candidates MeanOr gets when an unread attribute
// may be a misspelling of one of them.
const std::vector<std::string> kTargetAttributes = {"name", "width", "height"};

// Printed page sizes, in metres, that a data set may plausibly give.
constexpr float kMinPageMetres = 0.02f;
// Sizes outside this range only draw a warning. A width of 210, written in millimetres for 0.21,
// is reported, yet the page still counts as read.
constexpr float kMaxPageMetres = 2.0f;

}  // namespace

// Returns the pages of one data set, or nothing when its list is missing, unreadable or holds a
// faulty entry. For each page returned, pageOffsets holds the name and the place in the text at
// the same index, and file is filled so that the caller can report against it later.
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
    // Nothing after this point can work without the list, so the .dat file is not looked for
    // either.
    return std::nullopt;
  }
  std::string error;
  auto text = ReadWhole(file.shown, error);
  if (!text) {
    AtFile(CheckSeverity::Error, file.shown, "cannot be read: " + error, "make it readable");
    return std::nullopt;
  }
  // The text is stored in the caller's TextFile before parsing, because reported offsets are
  // positions in it. load_buffer parses a copy of its own, so the stored text stays as it was
  // read.
  file.text = *text;
  pugi::xml_document doc;
  const auto parsed = doc.load_buffer(file.text.data(), file.text.size());
  if (!parsed) {
    // The parser's offset is signed. Clamping it at 0 keeps a negative value from turning into a
    // huge size_t.
    AtOffset(CheckSeverity::Error, file, static_cast<size_t>(std::max<ptrdiff_t>(parsed.offset, 0)),
             std::string("XML parse error: ") + parsed.description(), make);
    return std::nullopt;
  }
  pugi::xml_node root = doc.document_element();
  // pugixml gives the offset of an element's name, one past its '<'. A name at 41 gives 40, and
  // the -1 it returns when it knows no offset ends up as 0.
  auto offset = [](pugi::xml_node n) { return static_cast<size_t>(std::max<ptrdiff_t>(n.offset_debug() - 1, 0)); };
  if (std::string_view(root.name()) != "targets") {
    AtOffset(CheckSeverity::Error, file, offset(root), "the root element is <" + std::string(root.name()) + ">",
             "a data set lists its pages in <targets>");
    return std::nullopt;
  }
  std::vector<TargetDefinition> pages;
  // An error in one entry clears this flag but lets the loop go on, so a single run reports the
  // faults of all entries. Warnings leave it set.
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
    // A missing attribute reads as an empty string in pugixml, so a page without a name and one
    // with name="" take the same branch.
    page.name = node.attribute("name").value();
    if (page.name.empty()) {
      AtOffset(CheckSeverity::Error, file, offset(node), "a page has no name", "name it after its actor");
      ok = false;
      continue;
    }
    // Compares only with the earlier pages of this file. A repeated page is not skipped, so its
    // sizes are still checked.
    for (const auto& p : pages)
      if (p.name == page.name) {
        AtOffset(CheckSeverity::Error, file, offset(node), "page " + Quoted(page.name) + " is listed twice",
                 "remove one");
        ok = false;
      }
    // Pairing each attribute with the field it fills lets both sizes go through the same tests.
    for (auto [attribute, field] : {std::pair{"width", &page.width}, std::pair{"height", &page.height}}) {
      const char* value = node.attribute(attribute).value();
      char* end = nullptr;
      const float v = std::strtof(value, &end);
      // strtof stops at the first character it cannot use, so "0.21m" leaves end on the 'm' and is
      // refused. It also accepts "inf" and "nan", which is why isfinite is needed beside the sign
      // test.
      if (!*value || *end || !std::isfinite(v) || v <= 0) {
        AtOffset(CheckSeverity::Error, file, offset(node),
                 "page " + Quoted(page.name) + ": " + attribute + " " + Quoted(value) + " is not a positive number",
                 "give the printed size in metres");
        ok = false;
        continue;
      }
      *field = v;
      // The tracker would place the actor at that size: a thousand times too
      // small or too large when millimetres were written for metres.
      if (v < kMinPageMetres || v > kMaxPageMetres)
        AtOffset(CheckSeverity::Error, file, offset(node),
                 "page " + Quoted(page.name) + ": " + attribute + " " + value +
                     " is not a plausible printed size in metres",
                 "sizes are in metres: an A4 page is 0.21 wide and 0.297 high");
    }
    // Both lists must grow together: the caller pairs page i with offset i.
    pageOffsets.emplace_back(page.name, offset(node));
    pages.push_back(std::move(page));
  }
  // With ok already false, the list may be empty only because its entries were refused, and those
  // errors have been reported.
  if (pages.empty() && ok) {
    AtOffset(CheckSeverity::Error, file, offset(root), "the data set lists no page", "add a <target> per page");
    ok = false;
  }
  const std::string dat = name + ".dat";
  const Found binary = Find(dir, dat);
  // A missing .dat is an error in the report but leaves ok untouched, so the pages are still
  // returned and can be compared with the actors.
  if (binary.kind != Found::Exact) {
    AtFile(CheckSeverity::Error, dir + dat,
           "data set " + Quoted(name) + " has no " + dat + ": the player copies nothing after it and tracks nothing of the book",
           FileTodo(binary, dat, make));
  } else if (options_.checkDataSetBinary && ok) {
    // The hook is optional and is asked only about a sound list, since it compares the binary with
    // these pages. Text it returns is reported as the fault; an empty result means no complaint.
    if (auto wrong = options_.checkDataSetBinary(dir + dat, pages))
      AtFile(CheckSeverity::Error, dir + dat, *wrong, make);
  }
  if (!ok) return std::nullopt;
  return pages;
}

// Reads the data sets the player loads, warns of target lists under other names, then compares
// pages with actors in both directions. actors and places must run in the same order, as index i
// is used for both.
void Checker::CheckDataSets(const std::string& dir, const std::vector<const ARActor*>& actors,
                            const std::vector<ActorPlaces>& places) {
  std::vector<TargetDefinition> pages;
  std::vector<std::pair<const TextFile*, size_t>> pageAt;  // per page: its file and offset
  // pageAt keeps plain pointers to these files. Holding each one by unique_ptr keeps its address
  // fixed while the vector grows.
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
      // The pages of all sets are merged into one list, so an actor may be shown by a page of any
      // of them.
      pages.push_back((*read)[i]);
      pageAt.emplace_back(files.back().get(), offsets[i].second);
    }
  }

  // Target lists under other names are never loaded.
  for (const std::string& entry : Listing(dir)) {
    // The set file lies in the same folder and is no data set. Its shown path begins with dir, so
    // cutting off dir.size() characters leaves the name to compare; substr would throw if the path
    // were shorter than dir.
    if (!entry.ends_with(".xml") || entry == set_.shown.substr(dir.size())) continue;
    const std::string stem = entry.substr(0, entry.size() - 4);
    // A name that differs only in case is passed over as well: when the exact file is absent,
    // ReadDataSet has already reported it with the advice to rename it.
    if (std::find(options_.dataSetNames.begin(), options_.dataSetNames.end(), stem) != options_.dataSetNames.end() ||
        std::any_of(options_.dataSetNames.begin(), options_.dataSetNames.end(),
                    [&](const std::string& n) { return LowerCase(n) == LowerCase(stem); }))
      continue;
    pugi::xml_document doc;
    // XML that does not parse or has another root element is taken for something other than a
    // target list and passed over silently.
    if (!doc.load_file((dir + entry).c_str()) || std::string_view(doc.document_element().name()) != "targets") continue;
    AtFile(CheckSeverity::Warning, dir + entry,
           "data set " + Quoted(stem) + " is never loaded: the player loads only " + Joined(options_.dataSetNames, "\""),
           "put its pages in one of those");
  }
  // With a set unread, the checks below would blame actors whose pages are merely in that set.
  if (!complete) return;

  std::vector<std::string> actorNames;
  for (const ARActor* a : table_.InOrder()) actorNames.push_back(a->name);
  for (size_t i = 0; i < pages.size(); ++i) {
    const std::string base(TargetBaseName(pages[i].name));
    if (table_.Contains(base)) continue;
    // A page without an actor is mentioned only if its name comes close to an actor's; one that
    // resembles none gets no warning.
    if (auto near = NearMiss(base, actorNames))
      AtOffset(CheckSeverity::Warning, *pageAt[i].first, pageAt[i].second,
               "page " + Quoted(pages[i].name) + " shows no actor", "did you mean " + Quoted(*near) + "?");
  }
  const std::string setNames = Joined(options_.dataSetNames, "");
  for (size_t i = 0; i < actors.size(); ++i) {
    const ARActor& a = *actors[i];
    const std::string label = ActorLabel(a.name, i + 1);
    // Holds full page names, not base names, so that the offsets below can be matched with the
    // exact page each one is for.
    std::set<std::string> shown;
    for (const auto& p : pages)
      if (TargetBaseName(p.name) == a.name) shown.insert(p.name);
    if (shown.empty()) {
      InSet(CheckSeverity::Error, places[i].element, label + ": no page of the data sets shows it",
            "name a page " + Quoted(a.name) + " (or " + Quoted(a.name + "_0") + ", " + Quoted(a.name + "_1") +
                ") in one of " + setNames);
      continue;
    }
    // Each offset applies to one page: for an actor "Cat", offset goes with "Cat", offset0 with
    // "Cat_0" and offset1 with "Cat_1". The pointers also tell the loop which attribute to name in
    // the warning.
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

}  // namespace quandelle::book_check
