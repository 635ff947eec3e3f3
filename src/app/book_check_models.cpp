// The book checker, models: the clips, objects, effects and tap zones an
// actor's style, rules and buttons ask its model for.
#include <algorithm>

#include "app/book_checker.h"
#include "content/actor_rules.h"
#include "platform/core/physics.h"
#include "platform/media/animation.h"
#include "stage/ar_stage.h"

namespace quandelle::book_check {

namespace {

// Adds a node before its children, so searches through the list meet a parent before anything
// below it.
void Collect(SceneObject& object, std::vector<SceneObject*>& all) {
  all.push_back(&object);
  for (auto& child : object.Children()) Collect(*child, all);
}

// The model's own root is the first entry, so checks over this list cover the root as well.
std::vector<SceneObject*> Nodes(SceneObject& model) {
  std::vector<SceneObject*> all;
  Collect(model, all);
  return all;
}

// A disabled collider counts as none, since a tap cannot hit it.
bool HasCollider(const SceneObject& o) {
  auto* c = o.GetComponent<BoxCollider>();
  return c && c->enabled;
}

// Accepts null: a missing node, like one without an Animation, simply has no clips.
std::vector<std::string> ClipsOf(const SceneObject* o) {
  auto* a = o ? o->GetComponent<Animation>() : nullptr;
  return a ? a->ClipNames() : std::vector<std::string>{};
}

// The clips among `clips` whose names the player never asks for: only those
// can be a slip for one it does ask for.
std::vector<std::string> UnknownClips(const std::vector<std::string>& clips) {
  // The list must be sorted for the binary search. Leaving out known names keeps a clip that is
  // needed under its present name from being suggested for renaming.
  const auto& known = KnownClipNames();
  std::vector<std::string> unknown;
  for (const auto& c : clips)
    if (!std::binary_search(known.begin(), known.end(), c)) unknown.push_back(c);
  return unknown;
}

// Accepts null, so the result of FindChild can be passed in directly and a missing child counts as
// lacking the clip.
bool HasClip(const SceneObject* o, const std::string& clip) {
  auto* a = o ? o->GetComponent<Animation>() : nullptr;
  return a && a->Has(clip);
}

// A node other than `except` whose own animation holds `clip`.
const SceneObject* HolderOf(SceneObject& model, const std::string& clip, const SceneObject* except) {
  // Takes the first holder in the order of Nodes; callers leave out the root to learn whether a
  // node below it has the clip.
  for (SceneObject* o : Nodes(model))
    if (o != except && HasClip(o, clip)) return o;
  return nullptr;
}

// The words a collider's name must contain for a zone, in the player's
// order of tests.
std::string ZoneWord(int32_t zone, bool body) {
  // An empty result means that the value stands for no zone, which CheckZones takes as a sign to
  // skip it.
  if (body) {
    switch (static_cast<PartOfBody>(zone)) {
      case PartOfBody::HEAD: return "tr_head";
      case PartOfBody::BODY: return "tr_body";
      case PartOfBody::BUTT: return "tr_butt";
      case PartOfBody::TAIL: return "tr_tail";
      default: return "";
    }
  }
  // The zone number is the index, with an empty entry at 0: zone 3 gives "three". The range test
  // must come before the lookup, as the number can be anything the set file held.
  static const char* const kWords[] = {"", "one", "two", "three", "four", "five"};
  return zone >= 1 && zone <= 5 ? kWords[zone] : "";
}

}  // namespace

// Warns when the root itself lacks the clip, even if a node below holds it. The text in why
// completes the sentence of the warning, and the advice goes from the surest cause to the most
// general.
void Checker::CheckRootClip(const std::string& label, const std::string& package, SceneObject& model,
                            const std::string& clip, const std::string& why, size_t at) {
  if (HasClip(&model, clip)) return;
  std::string todo = "add an animation named " + Quoted(clip) + " that no node claims";
  // A clip held by another node exists under the right name, so this cause is tried before looking
  // for a misspelling among the root's clips.
  if (const SceneObject* holder = HolderOf(model, clip, &model))
    todo = "the node " + Quoted(holder->Name()) + " claims it; take it out of that node's \"clips\" so the root holds it";
  else if (auto near = NearMiss(clip, UnknownClips(ClipsOf(&model))))
    todo = "did you mean " + Quoted(*near) + "? clip names are case-sensitive: rename the animation " + Quoted(clip);
  InSet(CheckSeverity::Warning, at, label + ": " + package + " has no root clip " + Quoted(clip) + ", " + why, todo);
}

// Checks that each zone a rule names can be tapped somewhere on the model. Zones come as numbers
// so that tap rules and step rules share this code; body tells which enumeration they belong to.
void Checker::CheckZones(const std::string& label, const std::string& package, SceneObject& model, size_t at,
                         const std::string& rule, const std::vector<int32_t>& zones, bool body) {
  std::set<int32_t> done;
  for (int32_t zone : zones) {
    const std::string word = ZoneWord(zone, body);
    // Values without a zone word are passed over, as CheckEnumerations warns about them. The set
    // drops repeats: zones 2, 2, 4 are checked as 2 and 4.
    if (word.empty() || !done.insert(zone).second) continue;
    bool reachable = false;
    // These two only improve the advice. Each keeps the first node that nearly fits, and neither
    // makes the zone count as reachable.
    std::string inactive, slip;
    for (SceneObject* o : Nodes(model)) {
      if (!HasCollider(*o)) continue;
      const std::string& n = o->Name();
      // Asks ARStage's own name functions instead of searching for the word, so the answer cannot
      // drift from the way the stage reads names.
      const int32_t got = body ? static_cast<int32_t>(ARStage::getPartName(n)) : ARStage::getScenenName(n);
      if (got == zone) {
        // One active collider is enough. A node can be inactive through a parent, hence the test
        // over the whole hierarchy.
        if (o->ActiveInHierarchy()) reachable = true;
        else if (inactive.empty()) inactive = n;
      } else if (slip.empty() && got == 0 && LowerCase(n).find(LowerCase(word)) != std::string::npos) {
        // The name holds the word in other case: "TR_Head" that yields zone 0 is remembered as a
        // slip for "tr_head".
        slip = n;
      } else if (slip.empty() && got == 0 && body && LowerCase(n).find(word.substr(3)) != std::string::npos) {
        // Dropping the first three characters removes "tr_", so a collider "CatHead" is matched by
        // "head". Only body words have that prefix, which is why body is tested first.
        slip = n;
      }
    }
    if (reachable) continue;
    const std::string zoneName = body ? EnumName(static_cast<PartOfBody>(zone)) : EnumName(static_cast<PartOfScene>(zone));
    std::string todo = "give a node a collider and a name containing " + Quoted(word);
    // An inactive node already has the right name and collider, so it is a better lead than a
    // misnamed one and wins when both were found.
    if (!inactive.empty())
      todo = Quoted(inactive) + " starts inactive, so no tap reaches it: make it start active";
    else if (!slip.empty())
      todo = Quoted(slip) + " has a collider but its name gives no zone: names are case-sensitive and must contain " +
             Quoted(word);
    InSet(CheckSeverity::Error, at,
          label + ": no collider of " + package + " gives the zone " + zoneName + ", which " + rule + " needs", todo);
  }
}

// Checks what the actor's style asks of the model, then what its buttons ask whatever the style.
// The places must belong to the same actor, since rule i is reported at place i.
void Checker::CheckModel(const ARActor& a, const std::string& label, const ActorPlaces& at, SceneObject& model,
                         const std::string& package) {
  switch (a.interact) {
    case INTERACT::AND: {
      for (size_t i = 0; i < a.fingerEvents.size() && i < at.fingers.size(); ++i) {
        const FingerEvent& rule = a.fingerEvents[i];
        const std::string name = "tap rule " + std::to_string(i + 1);
        // The clip has the same name as the rule's action and must be on the root.
        CheckRootClip(label, package, model, EnumName(rule.action), "which " + name + " plays", at.fingers[i]);
        std::vector<int32_t> zones;
        for (PartOfBody p : rule.parts) zones.push_back(static_cast<int32_t>(p));
        CheckZones(label, package, model, at.fingers[i], name, zones, true);
      }
      // Only animals need the idle and walk clips; other AND actors are checked for their rules
      // alone.
      if (a.kind == KIND::ANIMAL) {
        CheckRootClip(label, package, model, kIdleClip, "the idle an animal plays", at.element);
        CheckRootClip(label, package, model, kWalkClip, "which an animal walks with", at.element);
      }
      break;
    }
    case INTERACT::STRING: {
      // A count outside 1 to 5 is checked as five stages, because CheckUse reports that the story
      // then runs through all of them. So 3 stays 3, while 0 and 9 become 5.
      const int32_t stages = a.stateAllNum >= 1 && a.stateAllNum <= 5 ? a.stateAllNum : 5;
      for (int32_t n = 1; n <= stages; ++n) {
        const std::string stage = "A" + std::to_string(n);
        const std::string which = "the object of stage " + std::to_string(n);
        // FindChild must find the stage directly below the root. Without that object, the collider
        // and clip checks of this stage are skipped.
        if (!model.FindChild(stage)) {
          InSet(CheckSeverity::Error, at.element, label + ": " + package + " has no direct child " + Quoted(stage) + ", " + which,
                "add it below the root, starting inactive, with a collider");
          continue;
        }
        bool tappable = false;
        // A collider on any node with the stage's name is accepted, not just on the direct child
        // found above.
        for (SceneObject* o : Nodes(model)) tappable = tappable || (o->Name() == stage && HasCollider(*o));
        if (!tappable)
          InSet(CheckSeverity::Error, at.element, label + ": " + package + ": " + Quoted(stage) + ", " + which +
                ", has no collider, so it cannot be tapped", "give it a collider");
        // Stage 1 is left out because its clip belongs to the child named after the actor, which
        // is checked after the loop.
        if (n > 1) CheckRootClip(label, package, model, stage, "the clip of stage " + std::to_string(n), at.element);
      }
      if (!HasClip(model.FindChild(a.name), "A1"))
        InSet(CheckSeverity::Warning, at.element,
              label + ": " + package + " has no direct child " + Quoted(a.name) + " holding clip \"A1\", the clip of stage 1",
              "add a child named after the actor whose \"clips\" lists \"A1\"");
      // A story of three stages or fewer never reaches the point where this child is hidden, so it
      // is not asked for.
      if (stages >= 4 && !model.FindChild("four"))
        InSet(CheckSeverity::Warning, at.element, label + ": " + package + " has no direct child \"four\", hidden after stage 4",
              "add it");
      if (a.ParticleName) {
        // Uses the stage's own search, so a holder that exists but lies where that search does not
        // look is reported as not found.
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
      // Name, enabled collider and active state must all be met by one node; two nodes that each
      // meet a part do not count.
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
      // Each rule is checked on the object it names, not on the root as the tap rules are.
      for (size_t i = 0; i < a.stepFineerEvents.size() && i < at.states.size(); ++i) {
        const ScenenStepFinerEvent& rule = a.stepFineerEvents[i];
        const std::string name = "step rule " + std::to_string(i + 1);
        const std::string clip = EnumName(rule.step);
        // Without an object there is nowhere to look for the clip, but the rule's zones are still
        // checked below.
        if (!rule.objName) {
          InSet(CheckSeverity::Warning, at.states[i], label + ": " + name + " names no objName: its clip plays on nothing",
                "add objName with the model's object that holds " + Quoted(clip));
        } else if (SceneObject* object = model.FindPath(*rule.objName); !object) {
          // The names of all nodes, at any depth, serve as candidates for a misspelled objName.
          std::vector<std::string> names;
          for (SceneObject* o : Nodes(model)) names.push_back(o->Name());
          InSet(CheckSeverity::Warning, at.states[i],
                label + ": " + package + " has no object " + Quoted(*rule.objName) + ", the objName of " + name,
                MeanOr(*rule.objName, names, "name a child of the root (or a path of children)"));
        } else {
          // Asks the named object's own animation only; a clip on one of its children or on the
          // root does not satisfy the rule.
          auto need = [&](const std::string& c, const std::string& why) {
            if (HasClip(object, c)) return;
            InSet(CheckSeverity::Warning, at.states[i],
                  label + ": " + package + ": " + Quoted(*rule.objName) + " holds no clip " + Quoted(c) + ", " + why,
                  MeanOr(c, UnknownClips(ClipsOf(object)), "list " + Quoted(c) + " in that node's \"clips\""));
          };
          need(clip, "which " + name + " plays");
          // The reset clip is found by name: the step's clip name with "R" added. It is required
          // only if the rule asks for a reset.
          if (rule.resetAni) need(clip + "R", "the reset clip of " + name);
        }
        std::vector<int32_t> zones;
        for (PartOfScene p : rule.pares) zones.push_back(static_cast<int32_t>(p));
        // Done for every rule, whatever became of its object and clips, since the tap and the
        // animation can fail separately.
        CheckZones(label, package, model, at.states[i], name, zones, false);
      }
      break;
    }
    // This style asks nothing of its own, but the buttons below are still checked.
    case INTERACT::ALONE: break;
  }

  for (const std::string& button : a.buttons) {
    const ButtonRule* needs = nullptr;
    for (const auto& b : kActionButtons)
      if (button == b.name) needs = &b;
    // Buttons that are not action buttons need nothing from the model; wrong names are CheckUse's
    // concern.
    if (!needs) continue;
    // An action button may have no clip, so the pointer is tested before it is turned into a
    // string.
    if (needs->clip) CheckRootClip(label, package, model, needs->clip, "which " + button + " plays", at.element);
    if (needs->effect == ButtonEffect::Fire && !model.FindChild(kFireEffect))
      InSet(CheckSeverity::Warning, at.element,
            label + ": " + package + " has no direct child " + Quoted(kFireEffect) + ", the effect of " + button,
            "add it, starting inactive");
    // Without a ParticleName there is no holder to look for, and nothing is reported.
    if (needs->effect == ButtonEffect::Movement && a.ParticleName) {
      // The holder is looked up here as a path from the root, unlike the story's holder, which
      // FindARStage searches for. The same ParticleName can therefore pass one check and fail the
      // other.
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

}  // namespace quandelle::book_check
