// The book checker, markup: what the set file says that the reader skips,
// or that the actor's style and the panel do not use.
#include <algorithm>

#include "app/book_checker.h"
#include "content/actor_rules.h"

namespace quandelle::book_check {

namespace {

// The set file's words the reader reads; anything else is skipped.
const std::vector<std::string> kActorAttributes = {"name",    "otherPath", "interact", "kind",      "offset",
                                                   "offset0", "offset1",   "stateNum", "className", "mainModel"};
const std::vector<std::string> kActorChildren = {"class", "button", "finger", "state"};
// The names here must agree with the comparisons in WalkActor that choose a class's item list.
const std::vector<std::string> kClassNames = {"NormalAnimals", "Mechanics"};
const std::vector<std::string> kAnimalItems = {"HowlAudio", "ClawAudio"};
const std::vector<std::string> kMechanicsItems = {"ParticleName"};
const std::vector<std::string> kFingerAttributes = {"action", "type", "parts", "sound"};
const std::vector<std::string> kStateAttributes = {"step", "type", "Position", "stepsound", "objName", "resetAni"};

// True when the value is a valid index into the enumeration's list of names. The sign is tested
// first, as a negative number must not reach the cast to size_t.
template <ActorEnum E>
bool Named(E value) {
  const auto v = static_cast<int32_t>(value);
  return v >= 0 && static_cast<size_t>(v) < EnumInfo<E>::names.size();
}

}  // namespace

// Gives the position of a node in set_.text, where lead is the distance from the start of that
// text to the start of what pugixml counted from. Nodes for which pugixml has no offset get lead
// itself.
size_t Checker::NodeOffset(pugi::xml_node node, size_t lead) const {
  const ptrdiff_t at = node.offset_debug();
  if (at <= 0) return lead;
  // For an element pugixml points at the name, so one is taken off to reach the '<'. With lead 3
  // and an offset of 41 the result is 43; other nodes are not shifted.
  return lead + static_cast<size_t>(at - (node.type() == pugi::node_element ? 1 : 0));
}

// pugixml keeps no offsets of attributes: the name is found in the
// element's start tag.
size_t Checker::AttributeOffset(pugi::xml_node element, const char* name, size_t lead) const {
  // Also the answer when the name is not found, so a warning then points at the element instead of
  // the attribute.
  const size_t start = NodeOffset(element, lead);
  const std::string& t = set_.text;
  // Bounds the search, so that an attribute of the same name in a later element is not taken for
  // this one.
  const size_t end = t.find('>', start);
  const std::string_view n(name);
  for (size_t at = t.find(n, start); at != std::string::npos && at < end; at = t.find(n, at + 1)) {
    size_t after = at + n.size();
    while (after < t.size() && IsBlank(t[after])) ++after;
    // A hit counts only with a blank before it and '=' after it, blanks allowed between. Looking
    // for "offset" in a tag that has offset0 first, the hit inside "offset0" is followed by '0'
    // and the search moves on.
    if (IsBlank(t[at - 1]) && after < t.size() && t[after] == '=') return at;
  }
  return start;
}

// Visits the children of the root element, passing over comments and other nodes that are not
// elements. Each actor element adds one entry to places_, in the order of the text.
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
    // Counts from 1 and counts elements only, so an actor without a usable name can be labelled by
    // its position.
    WalkActor(actor, ++index, lead);
  }
}

// Does two jobs in one pass: it warns of words the reader skips, and it records where the actor
// and its fingers, states and buttons stand. The later checks pair those places by index with the
// rules that were read, so they must be stored in the order of the text.
void Checker::WalkActor(pugi::xml_node actor, size_t index, size_t lead) {
  ActorPlaces places;
  places.element = NodeOffset(actor, lead);
  const std::string label = ActorLabel(actor.attribute("name").value(), index);
  // Shared by actors, fingers and states. A misspelled attribute would otherwise simply have no
  // effect, so each unknown one is reported at its own place.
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
      // Recorded before the attributes are checked and whatever they contain, because a skipped
      // entry would shift all later rules onto the wrong place.
      places.fingers.push_back(at);
      attributes(child, kFingerAttributes, label + ": finger: ", "a finger's");
    } else if (tag == "state") {
      places.states.push_back(at);
      attributes(child, kStateAttributes, label + ": state: ", "a state's");
    } else if (tag == "button") {
      places.buttons.push_back(at);
    } else if (tag == "class") {
      const std::string group = child.attribute("name").value();
      // Which items are read depends on the class: "HowlAudio" is fine under NormalAnimals but
      // skipped under Mechanics. A null pointer marks a class that is not read at all.
      const std::vector<std::string>* items = group == "NormalAnimals" ? &kAnimalItems
                                              : group == "Mechanics"   ? &kMechanicsItems
                                                                       : nullptr;
      if (!items) {
        InSet(CheckSeverity::Warning, at, label + ": <class name=" + Quoted(group) + "> is skipped",
              MeanOr(group, kClassNames, "the classes read are \"NormalAnimals\" and \"Mechanics\""));
        // The items of an unknown class are not looked at, as the whole class is skipped.
        continue;
      }
      for (pugi::xml_node item : child.children()) {
        if (item.type() != pugi::node_element) continue;
        const std::string name = item.attribute("name").value();
        // Only the name attribute decides; the item's tag is not compared with anything.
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
  // Reached for every actor passed in, even one full of warnings, so entry i stays the i-th actor
  // element.
  places_.push_back(std::move(places));
}

// Reports values that were read but have no meaning for the player: numbers outside an
// enumeration's names, zones that never fire and offsets other than left or right. All are
// warnings, and each says what the actor does as a result.
void Checker::CheckEnumerations(const ARActor& a, const std::string& label, const ActorPlaces& at) {
  // The last argument is passed for its type alone, which picks the enumeration whose name and
  // values are printed. Its value is ignored.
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
  // The rules and the places come from separate passes over the set file, so the loop stops at the
  // shorter list instead of assuming equal lengths.
  for (size_t i = 0; i < a.fingerEvents.size() && i < at.fingers.size(); ++i) {
    const FingerEvent& rule = a.fingerEvents[i];
    const std::string where = label + ": tap rule " + std::to_string(i + 1);
    for (PartOfBody part : rule.parts) {
      // NULL is tested ahead of Named so that it gets its own message and the list of zones that
      // do work.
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
    // The same two tests as for tap zones, but against the scene zones ONE to FIVE.
    for (PartOfScene part : rule.pares) {
      if (part == PartOfScene::NULL_)
        InSet(CheckSeverity::Warning, at.states[i], where + ": zone NULL never fires", "use ONE to FIVE");
      else if (!Named(part))
        unnamed(at.states[i], where + ": zone " + EnumName(part), ": it never fires", PartOfScene{});
    }
  }
  for (const auto* offset : {&a.offset, &a.offset0, &a.offset1}) {
    // The comparison is exact, so "Left" is reported as moving nothing. An offset that is not
    // given is fine.
    if (!offset->has_value() || **offset == "left" || **offset == "right") continue;
    const char* attr = offset == &a.offset ? "offset" : offset == &a.offset0 ? "offset0" : "offset1";
    InSet(CheckSeverity::Warning, at.element,
          label + ": " + attr + " " + Quoted(**offset) + " moves nothing (only \"left\" and \"right\" do)",
          MeanOr(**offset, {"left", "right"}, "write \"left\" or \"right\", or remove it"));
  }
}

// Looks for settings that are valid by themselves but unused or unfitting for the actor's style:
// rules meant for another style, a stage count out of range, and buttons the panel does not list.
void Checker::CheckUse(const ARActor& a, const std::string& label, const ActorPlaces& at) {
  // One warning per actor is enough, placed at its first <finger>. The test for an empty list
  // protects the call to front().
  if (!a.fingerEvents.empty() && a.interact != INTERACT::AND && !at.fingers.empty())
    InSet(CheckSeverity::Warning, at.fingers.front(),
          label + ": tap rules (<finger>) are used only by AND actors; this one is " + EnumName(a.interact),
          "remove them, or make it interact=\"AND\"");
  if (!a.stepFineerEvents.empty() && a.interact != INTERACT::OTHER && !at.states.empty())
    InSet(CheckSeverity::Warning, at.states.front(),
          label + ": step rules (<state>) are used only by OTHER actors; this one is " + EnumName(a.interact),
          "remove them, or make it interact=\"OTHER\"");
  // Both 0 and 6 are reported here. CheckModel treats such a value as five stages, in line with
  // this message.
  if (a.interact == INTERACT::STRING && (a.stateAllNum < 1 || a.stateAllNum > 5))
    InSet(CheckSeverity::Warning, at.element,
          label + ": stateNum " + std::to_string(a.stateAllNum) +
              " is not 1 to 5: the story runs through all five stages and never ends",
          "set stateNum to the number of stages");
  for (size_t i = 0; i < a.buttons.size() && i < at.buttons.size(); ++i) {
    const std::string& button = a.buttons[i];
    const auto& panel = PanelButtonNames();
    // Panel names are accepted before the speech buttons are tried, so a name found in both lists
    // draws no warning.
    if (std::find(panel.begin(), panel.end(), button) != panel.end()) continue;
    // A speech button is a real button in the wrong place, so it gets the advice to remove it
    // instead of a guess at another name.
    if (std::any_of(kSpeechButtons.begin(), kSpeechButtons.end(), [&](const ButtonRule& b) { return button == b.name; }))
      InSet(CheckSeverity::Warning, at.buttons[i], label + ": button " + Quoted(button) + " is a speech button, always shown",
            "remove it; <button> lists only the right-hand column");
    else
      InSet(CheckSeverity::Warning, at.buttons[i], label + ": button " + Quoted(button) + " is not a button of the panel",
            MeanOr(button, panel, "the panel's buttons are " + Joined(panel)));
  }
}

}  // namespace quandelle::book_check
