/*
 * Parses the XML text of one actor set and registers an actor record for each child element of the
 * root. ReadActorSet trims the text, checks its UTF-8 and lets pugixml parse it; a Reader then
 * checks the whole document before walking it actor by actor. The value parsers throw BadValue
 * with a bare reason, their callers in Reader add the place, and Fail turns the node into a line
 * and column and throws ActorSetError. Each actor is registered as soon as it is complete, so
 * those ahead of a failing one are already in the table when the error leaves.
 */
#include "content/actor_set_reader.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace quandelle {

// The base class is initialised first, so the message is built from the strings before the members
// below move them away. It reads like: set.xml:3:5: actor "lion": reason.
ActorSetError::ActorSetError(std::string file, size_t line, size_t column, size_t offset,
                             std::string context, std::string reason)
    : std::runtime_error(file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " +
                         context + ": " + reason),
      file_(std::move(file)),
      line_(line),
      column_(column),
      offset_(offset),
      context_(std::move(context)),
      reason_(std::move(reason)) {}

namespace {

// Comments, processing instructions and text must stay visible in the tree so
// that they can be refused at the walked levels; white space between elements
// is dropped by the parser (no parse_ws_pcdata). parse_fragment keeps text
// outside the root element too, so that it can be refused like any other
// content outside the one root element.
constexpr unsigned kParseOptions =
    pugi::parse_default | pugi::parse_comments | pugi::parse_pi | pugi::parse_fragment;

// Compares with fixed ASCII characters, so the result does not depend on the locale and no byte of
// a multi-byte UTF-8 character counts as a blank.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The result is a view into `s` and lives no longer than its text; input of blanks alone gives an
// empty view.
std::string_view TrimBlanks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The offset of the first byte of `s` that does not belong to a well-formed
// UTF-8 sequence (no overlong forms, no surrogates, nothing beyond U+10FFFF),
// or npos.
size_t FirstInvalidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    // C0 and C1 could only begin overlong two-byte forms, so lead bytes start at C2.
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      // After E0 a second byte below A0 would be overlong; after ED one above 9F would encode a
      // surrogate. So ED 9F BF (U+D7FF) passes and ED A0 80 (U+D800) is refused.
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass the
      // end of Unicode, as F4 90 80 80 would be 0x110000.
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return i;
    }
    // A sequence cut short by the end of the text is reported at its lead byte; without this test
    // the loop below would read past the view.
    if (i + length > s.size()) return i;
    for (size_t k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return i;
    }
    i += length;
  }
  return std::string_view::npos;
}

std::string HexByte(unsigned char b) {
  const char* digits = "0123456789ABCDEF";
  return std::string("0x") + digits[b >> 4] + digits[b & 15];
}

// Escapes line breaks and tabs, so a quoted value cannot spread a message over several lines.
std::string Quoted(std::string_view s) {
  std::string q;
  q.reserve(s.size() + 2);
  q += '"';
  for (char c : s) {
    if (c == '\n') q += "\\n";
    else if (c == '\r') q += "\\r";
    else if (c == '\t') q += "\\t";
    else if (c == '"') q += "\\\"";
    else q += c;
  }
  q += '"';
  return q;
}

// A value that does not follow its rule. The walker adds the place.
class BadValue : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// std::from_chars takes a leading "-" but no "+", so a plus is removed by hand. The second sign
// must then be refused here, or "+-1" would be read as -1.
std::optional<int32_t> ParseDecimalInt32(std::string_view t) {
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
    if (!t.empty() && t.front() == '-') return std::nullopt;  // "+-1"
  }
  if (t.empty()) return std::nullopt;
  int32_t v = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v, 10);
  // Both tests are needed: "2147483648" sets ec because it overflows, while "12a" parses as 12 but
  // leaves ptr before the end.
  if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

// "INTERACT names (STRING, AND, ALONE, RADOM, OTHER)", for messages.
template <ActorEnum E>
std::string NamesOf() {
  return std::string(EnumInfo<E>::typeName) + " names (" + EnumNameList<E>() + ")";
}

template <ActorEnum E>
std::string Expected() {
  return "one of the " + NamesOf<E>() + " or a number";
}

// An enumerator name (exact case) or a decimal number, blanks around ignored.
template <ActorEnum E>
E ParseEnum(std::string_view raw) {
  // Names are tried before numbers. A number is not compared with the enumerators: "7" as an
  // INTERACT gives a value without a name, which code using the record has to expect.
  const std::string_view t = TrimBlanks(raw);
  if (t.empty()) throw BadValue("empty value; expected " + Expected<E>());
  if (auto e = EnumFromName<E>(t)) return *e;
  if (auto n = ParseDecimalInt32(t)) return static_cast<E>(*n);
  throw BadValue(Quoted(raw) + " is not one of the " + NamesOf<E>() + " nor a number");
}

int32_t ParseInt(std::string_view raw) {
  if (auto n = ParseDecimalInt32(TrimBlanks(raw))) return *n;
  throw BadValue(Quoted(raw) + " is not a decimal 32-bit integer");
}

// Folds only the ASCII letters A to Z; other bytes must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Accepts "True" or " FALSE ", but neither "1" nor an empty text, so callers with an optional
// value must test for empty first.
bool ParseBool(std::string_view raw) {
  const std::string_view t = TrimBlanks(raw);
  if (EqualsNoCase(t, "true")) return true;
  if (EqualsNoCase(t, "false")) return false;
  throw BadValue(Quoted(raw) + " is not a boolean (true or false)");
}

// Cut at every comma, no trimming, no dropping of empty items; each item is
// an enumeration value.
template <ActorEnum E>
std::vector<E> ParseList(std::string_view raw) {
  std::vector<E> items;
  size_t start = 0;
  for (int index = 1;; ++index) {
    const size_t comma = raw.find(',', start);
    const std::string_view item =
        raw.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // Tested before ParseEnum so that the message can give the position: "HEAD,,TAIL" fails at
    // item 2, and so does "HEAD," because a trailing comma opens one more item.
    if (TrimBlanks(item).empty())
      throw BadValue("empty item " + std::to_string(index) + " in list " + Quoted(raw) +
                     "; expected " + Expected<E>() + " between the commas");
    try {
      items.push_back(ParseEnum<E>(item));
    } catch (const BadValue& e) {
      // The inner error knows only the item, so it is thrown again with the item's position and
      // the whole list.
      throw BadValue("item " + std::to_string(index) + " of list " + Quoted(raw) + ": " + e.what());
    }
    if (comma == std::string_view::npos) break;
    // After a trailing comma, start equals raw.size(). That is still a valid position for substr,
    // which then gives an empty item and does not throw.
    start = comma + 1;
  }
  return items;
}

// A file or folder name taken from the file must stay inside the book
// folder: the paths built from it are read from on the device.
void CheckRelativeName(std::string_view value) {
  const bool absolute = !value.empty() && (value.front() == '/' || value.front() == '\\');
  bool parent = false;
  size_t start = 0;
  // Looks at each part between separators. Only a part that is exactly ".." counts, so "a/..b"
  // passes and "a/../b" fails. The loop ends because the last part sets start to size + 1.
  while (start <= value.size()) {
    size_t end = value.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = value.size();
    if (value.substr(start, end - start) == "..") parent = true;
    start = end + 1;
  }
  // A backslash is refused anywhere in the name, not only in front, whereas "/" may separate inner
  // folders. An empty name passes.
  if (absolute || parent || value.find('\\') != std::string_view::npos ||
      value.find('\0') != std::string_view::npos)
    throw BadValue(Quoted(value) +
                   " does not name a place inside the book folder (no leading \"/\", no \"..\", "
                   "no \"\\\")");
}

// The text content of an element: all text and CDATA below it, in document
// order (comments and processing instructions do not count).
std::string InnerText(pugi::xml_node element) {
  // For content such as a<b>c</b>d the result is "acd". Blanks at the ends of a text are kept, so
  // callers trim where it matters.
  std::string text;
  pugi::xml_node n = element.first_child();
  // Walks depth first without recursion, so deep nesting costs no call stack.
  while (n && n != element) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) text += n.value();
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n != element && !n.next_sibling()) n = n.parent();
    // The climb above ends at a node with a next sibling or at `element` itself. In the second
    // case the walk must stop, or it would go on into the siblings of `element`.
    if (n != element) n = n.next_sibling();
  }
  return text;
}

// pugixml gives "" for an attribute that does not exist, so callers cannot tell a missing
// attribute from an empty one. The view points into the document and is valid only while that
// exists.
std::string_view AttributeValue(pugi::xml_node node, const char* name) {
  return node.attribute(name).value();
}

std::optional<std::string> OptionalText(pugi::xml_node node, const char* name) {
  std::string_view v = AttributeValue(node, name);
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

const char* NodeKind(pugi::xml_node node) {
  switch (node.type()) {
    case pugi::node_pcdata: return "text";
    case pugi::node_cdata: return "a CDATA section";
    case pugi::node_comment: return "a comment";
    case pugi::node_pi: return "a processing instruction";
    case pugi::node_declaration: return "an XML declaration";
    case pugi::node_doctype: return "a document type declaration";
    default: return "a node that is not an element";
  }
}

// Walks one parsed document. It keeps a view of the text and references to the folder, the table
// and the source name, so all of these must outlive it. Parser offsets count from the trimmed
// text, and lead_ shifts them back to the original.
class Reader {
 public:
  Reader(std::string_view original, size_t lead, const std::string& bookFolder, ActorTable& table,
         const std::string& sourceName)
      : original_(original),
        lead_(lead),
        bookFolder_(bookFolder),
        table_(table),
        sourceName_(sourceName) {}

  // Line and column start at 1 and are found by scanning from the beginning, which costs time only
  // on failure. In "aé<" the "<" has byte offset 3 but column 3, since é adds two bytes and one
  // column.
  [[noreturn]] void FailAtOffset(size_t offsetInOriginal, const std::string& context,
                                 const std::string& reason) const {
    offsetInOriginal = std::min(offsetInOriginal, original_.size());
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offsetInOriginal; ++i) {
      const unsigned char c = static_cast<unsigned char>(original_[i]);
      if (c == '\n') {
        ++line;
        column = 1;
      } else if ((c & 0xC0) != 0x80) {  // count characters, not UTF-8 continuation bytes
        ++column;
      }
    }
    throw ActorSetError(sourceName_, line, column, offsetInOriginal, context, reason);
  }

  [[noreturn]] void Fail(pugi::xml_node at, const std::string& context,
                         const std::string& reason) const {
    FailAtOffset(NodeStart(at), context, reason);
  }

  void Read(const pugi::xml_document& doc) {
    // The whole document is checked before the first actor is read, so an error found there leaves
    // the table untouched.
    pugi::xml_node root = CheckDocument(doc);
    const std::string rootContext = "<" + std::string(root.name()) + ">";
    int index = 0;
    for (pugi::xml_node node : root.children()) {
      if (node.type() != pugi::node_element)
        Fail(node, rootContext, NotAllowed(node, "only actor elements may be children of the root"));
      // Counts elements from 1; messages use it to identify an actor without a name. The element's
      // own tag is not checked, so a child of the root with another tag is read as an actor too.
      ++index;
      ReadActor(node, index);
    }
  }

 private:
  // Offset in the original text of the start of a node's markup.
  size_t NodeStart(pugi::xml_node node) const {
    ptrdiff_t at = node.offset_debug();
    // A negative offset means that pugixml knows no position; the start of the trimmed text stands
    // in for it.
    if (at < 0) return lead_;
    switch (node.type()) {
      // offset_debug points at the name or the content, not at the opening markup. With a 3-byte
      // order mark before the first element, the offset is 1, minus 1 is 0, plus lead_ gives 3.
      case pugi::node_element: at -= 1; break;     // "<" before the name
      case pugi::node_comment: at -= 4; break;     // "<!--"
      case pugi::node_pi: at -= 2; break;          // "<?"
      case pugi::node_cdata: at -= 9; break;       // "<![CDATA["
      case pugi::node_pcdata: {                    // the first non-blank character
        std::string_view v = node.value();
        size_t skip = 0;
        while (skip < v.size() && IsBlank(v[skip])) ++skip;
        // The value still has the blanks in front of the text, so for "\n  oops" the position
        // moves on by 3 to the word itself.
        at += static_cast<ptrdiff_t>(skip);
        break;
      }
      default: break;
    }
    return lead_ + static_cast<size_t>(std::max<ptrdiff_t>(at, 0));
  }

  static std::string NotAllowed(pugi::xml_node node, const char* rule) {
    std::string what = NodeKind(node);
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
      std::string_view v = TrimBlanks(node.value());
      const bool cut = v.size() > 40;
      if (cut) {
        // If byte 40 lies inside a character, n goes back to that character's first byte, which is
        // then left out: with a two-byte character at bytes 39 and 40, n becomes 39. Reading v[40]
        // is valid because the size is above 40.
        size_t n = 40;
        while (n > 0 && (static_cast<unsigned char>(v[n]) & 0xC0) == 0x80) --n;  // whole characters
        v = v.substr(0, n);
      }
      if (!v.empty()) what += " " + Quoted(std::string(v) + (cut ? "..." : ""));
    }
    return what + " is not allowed here; " + rule;
  }

  // What the XML parser leaves to its users: one root element, nothing but
  // markup outside it, and no attribute given twice on one element.
  pugi::xml_node CheckDocument(const pugi::xml_document& doc) const {
    // Comments and processing instructions beside the root are passed over; only elements and text
    // matter here.
    pugi::xml_node root;
    for (pugi::xml_node n : doc.children()) {
      if (n.type() == pugi::node_element) {
        if (root) Fail(n, "document", "XML parse error: a second root element <" +
                                          std::string(n.name()) + "> (there must be exactly one)");
        root = n;
      } else if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
        Fail(n, "document", "XML parse error: " + NotAllowed(n, "only markup may stand outside the root element"));
      }
    }
    // With parse_fragment the parser accepts text without any element, so an empty document gets
    // this far and has to be refused here.
    if (!root) FailAtOffset(0, "document", "XML parse error: no root element");

    // The text was checked to be UTF-8 before parsing; a character
    // reference is decoded by the parser without a check, so a value that is
    // not UTF-8 now came from one that stands for a surrogate or a number
    // beyond U+10FFFF.
    const std::string badReference =
        "a character reference stands for no character (a surrogate or beyond U+10FFFF)";
    // Visits the root and every node below it, including elements that the actor walk later skips,
    // so a bad reference or a doubled attribute fails there too.
    for (pugi::xml_node n = root; n;) {
      if ((n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) &&
          FirstInvalidUtf8(n.value()) != std::string_view::npos) {
        Fail(n, "<" + std::string(n.parent().name()) + ">", "XML parse error: " + badReference);
      }
      if (n.type() == pugi::node_element) {
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
          if (FirstInvalidUtf8(a.value()) != std::string_view::npos)
            Fail(n, "<" + std::string(n.name()) + ">",
                 "XML parse error: attribute " + Quoted(a.name()) + ": " + badReference);
          const char* name = a.name();
          // Starts behind `a`, so each pair is compared once. The first characters are compared
          // before strcmp is called.
          for (pugi::xml_attribute b = a.next_attribute(); b; b = b.next_attribute()) {
            const char* other = b.name();
            if (name[0] == other[0] && std::strcmp(name, other) == 0)
              Fail(n, "<" + std::string(n.name()) + ">",
                   "XML parse error: attribute " + Quoted(name) + " is given twice");
          }
        }
      }
      if (n.first_child()) {
        n = n.first_child();
        continue;
      }
      while (n && n != root && !n.next_sibling()) n = n.parent();
      // The climb has come back to the root, so every node below it has been visited.
      if (!n || n == root) break;
      n = n.next_sibling();
    }
    return root;
  }

  // Where in an actor reading stopped; formatted only when a failure is
  // reported, so that reading a good file builds no message text.
  struct Context {
    // All pointers here are borrowed: the actor name is a local of ReadActor, rule points to a
    // literal, and group and item point into the document. A Context must not outlive them.
    const std::string* actorName = nullptr;
    int actorIndex = 0;
    const char* rule = nullptr;  // "finger" or "state"
    const char* group = nullptr;  // class name
    const char* item = nullptr;   // class item name

    // Gives, for instance, actor "lion": class "NormalAnimals": item "HowlAudio". Levels that are
    // not set are left out.
    std::string Describe() const {
      std::string d = actorName->empty() ? "actor #" + std::to_string(actorIndex) + " (no name)"
                                         : "actor " + Quoted(*actorName);
      if (rule) d += std::string(": ") + rule;
      if (group) d += ": class " + Quoted(group);
      if (item) d += ": item " + Quoted(item);
      return d;
    }
  };

  [[noreturn]] void Fail(pugi::xml_node at, const Context& context,
                         const std::string& reason) const {
    Fail(at, context.Describe(), reason);
  }

  // Runs `f`, returns its result and turns a BadValue into an error that names the attribute and
  // the place. Other exceptions pass through. Since Fail does not return, the catch branch needs
  // no result.
  template <class F>
  auto WithAttribute(pugi::xml_node at, const Context& context, const char* attribute, F&& f)
      const {
    try {
      return f();
    } catch (const BadValue& e) {
      Fail(at, context, "attribute " + Quoted(attribute) + ": " + e.what());
    }
  }

  // A required enumeration (or, with `list`, list) attribute.
  template <ActorEnum E>
  std::string_view Required(pugi::xml_node at, const Context& context, const char* attribute,
                            bool list = false) const {
    std::string_view v = AttributeValue(at, attribute);
    // Catches only a missing or empty attribute. One made of blanks gets through and is refused by
    // ParseEnum or ParseList.
    if (v.empty())
      Fail(at, context,
           "attribute " + Quoted(attribute) + " is missing or empty; expected " +
               (list ? "a comma-separated list of " + NamesOf<E>() : Expected<E>()));
    return v;
  }

  void ReadActor(pugi::xml_node element, int index) {
    auto actor = std::make_unique<ARActor>();
    ARActor& a = *actor;
    a.name = AttributeValue(element, "name");
    // The record is gone once a failed Register has dropped it; messages
    // use this copy of its name.
    const std::string name = a.name;
    // Holds a pointer to `name`, so that copy must stay alive until the last message of this
    // actor.
    const Context context{&name, index};
    auto attribute = [&](const char* attr, auto&& f) { return WithAttribute(element, context, attr, f); };

    // The name is checked even when otherPath replaces it in the folder, because it also serves as
    // the default model name below.
    attribute("name", [&] { CheckRelativeName(a.name); });
    a.type = ACTOR_TYPE::MODEL;
    const std::string_view otherPath = AttributeValue(element, "otherPath");
    // No separator is added after bookFolder_, so it must end in "/". With the folder
    // "books/zoo/", the name "lion" gives "books/zoo/lion/"; otherPath "big/cat" gives
    // "books/zoo/big/cat/" while the table key stays "lion".
    if (otherPath.empty()) {
      a.path = bookFolder_ + a.name + "/";
    } else {
      attribute("otherPath", [&] { CheckRelativeName(otherPath); });
      a.path = bookFolder_ + std::string(otherPath) + "/";
      a.otherName = std::string(otherPath);
    }
    // A missing or empty attribute keeps the default from ARActor; one made of blanks goes to the
    // parser and fails. The kind and stateNum attributes work the same way.
    if (std::string_view v = AttributeValue(element, "interact"); !v.empty())
      a.interact = attribute("interact", [&] { return ParseEnum<INTERACT>(v); });
    if (std::string_view v = AttributeValue(element, "kind"); !v.empty())
      a.kind = attribute("kind", [&] { return ParseEnum<KIND>(v); });
    a.offset = OptionalText(element, "offset");
    a.offset0 = OptionalText(element, "offset0");
    a.offset1 = OptionalText(element, "offset1");
    if (std::string_view v = AttributeValue(element, "stateNum"); !v.empty())
      a.stateAllNum = attribute("stateNum", [&] { return ParseInt(v); });
    a.andClassName = OptionalText(element, "className");
    if (std::string_view v = AttributeValue(element, "mainModel"); !v.empty()) {
      attribute("mainModel", [&] { CheckRelativeName(v); });
      a.mainModelName = std::string(v);
    } else {
      a.mainModelName = a.name;
    }

    for (pugi::xml_node child : element.children()) {
      if (child.type() != pugi::node_element)
        Fail(child, context, NotAllowed(child, "only elements may be children of an actor"));
      const std::string_view tag = child.name();
      if (tag == "class") {
        ReadClass(child, a, context);
      } else if (tag == "button") {
        a.buttons.push_back(InnerText(child));
      } else if (tag == "finger") {
        // Works on a copy, so the rule label does not stick to messages about later children or
        // about the actor itself.
        Context rule = context;
        rule.rule = "finger";
        a.fingerEvents.push_back(ReadFinger(child, rule));
      } else if (tag == "state") {
        Context rule = context;
        rule.rule = "state";
        a.stepFineerEvents.push_back(ReadState(child, rule));
      }
      // Any other element is not part of the format and is skipped.
    }

    // Registration comes last because it makes the record visible to other threads. If anything
    // above throws, the unique_ptr drops the unfinished record and the table never sees it.
    try {
      table_.Register(std::move(actor));
    } catch (const DuplicateActorError& e) {
      Fail(element, context, e.what());
    }
  }

  void ReadClass(pugi::xml_node element, ARActor& a, const Context& actorContext) const {
    const char* group = element.attribute("name").value();
    const bool animals = std::string_view(group) == "NormalAnimals";
    const bool mechanics = std::string_view(group) == "Mechanics";
    // Stray text in a skipped group is therefore no error, though CheckDocument has already
    // checked its attributes and references.
    if (!animals && !mechanics) return;  // other groups are skipped unread
    Context context = actorContext;
    context.group = group;
    for (pugi::xml_node item : element.children()) {
      if (item.type() != pugi::node_element)
        Fail(item, context, NotAllowed(item, "only elements may be children of a class"));
      const char* itemName = item.attribute("name").value();
      const std::string_view name = itemName;
      // Parses only when called, so the text of an item with an unknown name is never judged as a
      // boolean.
      auto boolean = [&] {
        try {
          return ParseBool(InnerText(item));
        } catch (const BadValue& e) {
          Context at = context;
          at.item = itemName;
          Fail(item, at, e.what());
        }
      };
      // An item counts only in its own group: "HowlAudio" inside "Mechanics" is skipped. If an
      // item is repeated, the last one wins. ParticleName is stored untrimmed, and an empty item
      // gives a present, empty text, not an absent one.
      if (animals && name == "HowlAudio") a.exisHowlAudio = boolean();
      else if (animals && name == "ClawAudio") a.exisClawAudio = boolean();
      else if (mechanics && name == "ParticleName") a.ParticleName = InnerText(item);
    }
  }

  FingerEvent ReadFinger(pugi::xml_node element, const Context& context) const {
    FingerEvent rule;
    // Attributes are checked one after another and the first bad one ends the read, so a rule with
    // several mistakes reports just the earliest: action, then type, then parts.
    const std::string_view action = Required<ACTION>(element, context, "action");
    rule.action = WithAttribute(element, context, "action", [&] { return ParseEnum<ACTION>(action); });
    const std::string_view type = Required<FingerType>(element, context, "type");
    rule.type = WithAttribute(element, context, "type", [&] { return ParseEnum<FingerType>(type); });
    const std::string_view parts = Required<PartOfBody>(element, context, "parts", true);
    rule.parts = WithAttribute(element, context, "parts", [&] { return ParseList<PartOfBody>(parts); });
    rule.soundNane = OptionalText(element, "sound");
    // The sound is a file name within the actor's folder, so it has to pass the same path rule as
    // the folder names.
    if (rule.soundNane)
      WithAttribute(element, context, "sound", [&] { CheckRelativeName(*rule.soundNane); });
    return rule;
  }

  ScenenStepFinerEvent ReadState(pugi::xml_node element, const Context& context) const {
    ScenenStepFinerEvent rule;
    const std::string_view step = Required<ScenenStateStep>(element, context, "step");
    rule.step =
        WithAttribute(element, context, "step", [&] { return ParseEnum<ScenenStateStep>(step); });
    const std::string_view type = Required<FingerType>(element, context, "type");
    rule.type = WithAttribute(element, context, "type", [&] { return ParseEnum<FingerType>(type); });
    // Attribute names are matched with their letter case: "Position" is found, "position" would be
    // reported as missing.
    const std::string_view position = Required<PartOfScene>(element, context, "Position", true);
    rule.pares =
        WithAttribute(element, context, "Position", [&] { return ParseList<PartOfScene>(position); });
    rule.stepSoundName = OptionalText(element, "stepsound");
    if (rule.stepSoundName)
      WithAttribute(element, context, "stepsound", [&] { CheckRelativeName(*rule.stepSoundName); });
    rule.objName = OptionalText(element, "objName");
    // A missing or empty attribute leaves resetAni false; ParseBool would refuse an empty text.
    if (std::string_view v = AttributeValue(element, "resetAni"); !v.empty())
      rule.resetAni = WithAttribute(element, context, "resetAni", [&] { return ParseBool(v); });
    return rule;
  }

  // The whole text, with byte order mark and outer blanks, so that line numbers match the file on
  // disk.
  std::string_view original_;
  size_t lead_;  // bytes cut off the front before parsing
  const std::string& bookFolder_;
  ActorTable& table_;
  const std::string& sourceName_;
};

}  // namespace

void ReadActorSet(std::string_view text, const std::string& bookFolder, ActorTable& table,
                  const std::string& sourceName) {
  // Counts the bytes cut off the front, first the byte order mark and then blanks, and is added to
  // each position reported later. The cut at the end shifts nothing. Text of blanks alone shrinks
  // to length 0 and fails later as having no root element.
  size_t lead = 0;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") lead = 3;  // a UTF-8 byte order mark
  size_t end = text.size();
  while (lead < end && IsBlank(text[lead])) ++lead;
  while (end > lead && IsBlank(text[end - 1])) --end;

  // Built before parsing, because its FailAtOffset also reports the encoding and parse errors
  // below.
  Reader reader(text, lead, bookFolder, table, sourceName);
  // XML text must be well-formed UTF-8, and everything read from it ends up
  // in records that are printed as JSON.
  if (size_t bad = FirstInvalidUtf8(text.substr(lead, end - lead)); bad != std::string_view::npos) {
    reader.FailAtOffset(lead + bad, "document",
                        "XML parse error: invalid UTF-8: byte " +
                            HexByte(static_cast<unsigned char>(text[lead + bad])) +
                            " does not begin a well-formed character");
  }
  // load_buffer parses a copy, so `text` stays unchanged for counting lines. The document must
  // live until Read returns, since the names and values in use there are views into it; the
  // records keep strings of their own.
  pugi::xml_document doc;
  // Naming the encoding turns off detection and conversion, so parser offsets remain byte offsets
  // into the given text.
  const pugi::xml_parse_result result =
      doc.load_buffer(text.data() + lead, end - lead, kParseOptions, pugi::encoding_utf8);
  if (!result)
    reader.FailAtOffset(lead + static_cast<size_t>(std::max<ptrdiff_t>(result.offset, 0)),
                        "document", std::string("XML parse error: ") + result.description());
  reader.Read(doc);
}

}  // namespace quandelle
