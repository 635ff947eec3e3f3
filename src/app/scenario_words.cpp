/*
 * Gives a ScenarioRunner the words that act on the AR scene (tracking states, taps, buttons,
 * pinches, drags, messages to objects) and those that report on it. An acting word finds its
 * object where it needs one, passes the event to the tracker, the gestures, the UI queue or the
 * object itself, and then asks for the frames in which it takes effect. A dump word only reads the
 * current state and prints it as one line of JSON. Bad arguments and missing objects become a
 * ScenarioError, which stops the script at that line.
 */
#include "app/scenario_words.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "content/actor_model.h"
#include "platform/media/animation.h"
#include "platform/media/audio.h"
#include "platform/view/gestures.h"
#include "platform/media/model_package.h"
#include "platform/track/tracker.h"
#include "platform/view/ui.h"
#include "platform/view/ui_events.h"
#include "panel/button_event.h"
#include "stage/ar_stage.h"

namespace quandelle {
namespace {

using Json = nlohmann::ordered_json;
using Args = ScenarioRunner::Args;

// Numbers to 4 decimals, so that float noise does not reach the output.
Json Vec(const Vec3& v) {
  auto r = [](float f) {
    // Rounded as a double, so that the printed number stays short: 0.12345678 becomes 1235 / 10000
    // and prints as 0.1235. A small negative such as -0.00001 rounds to -0, which the next line
    // turns into 0.
    double x = std::round(static_cast<double>(f) * 10000.0) / 10000.0;
    return x == 0 ? 0.0 : x;  // no "-0"
  };
  return Json::array({r(v.x), r(v.y), r(v.z)});
}

Json NameOrNull(const std::shared_ptr<AudioClip>& clip) { return clip ? Json(clip->Name()) : Json(nullptr); }

// The names of the clips playing on this object itself, not on its children. Several can play at
// once, hence a list; it is empty when the object has no Animation.
Json Playing(const SceneObject& object) {
  Json list = Json::array();
  if (auto* animation = object.GetComponent<Animation>())
    for (const auto& state : animation->States())
      if (state.playing) list.push_back(state.name);
  return list;
}

// Searches depth first, a parent before its children, so the first match in that order wins when a
// name or tag occurs twice. A destroyed child is skipped with all below it; inactive objects are
// found as well.
SceneObject* Search(SceneObject& object, const std::string& spec, bool byTag) {
  if (byTag ? object.Tag() == spec : object.Name() == spec) return &object;
  for (auto& child : object.Children())
    if (!child->IsDestroyed())
      if (auto* found = Search(*child, spec, byTag)) return found;
  return nullptr;
}

// Takes three forms: "#Tag" finds a tag at any depth, "Root/Child" a path from a root, and
// anything else a name at any depth. A name that starts with "#" or holds a "/" can therefore not
// be found as a plain name.
SceneObject* SearchScene(Scene* scene, const std::string& spec) {
  if (!scene) return nullptr;
  bool byTag = !spec.empty() && spec[0] == '#';
  std::string key = byTag ? spec.substr(1) : spec;
  bool byPath = !byTag && key.find('/') != std::string::npos;
  for (auto& root : scene->Roots()) {
    if (root->IsDestroyed()) continue;
    if (byPath) {
      // Cut at the first slash: "Panel/Controls/OnLock" asks the root "Panel" for
      // "Controls/OnLock". If that root lacks the path, the loop goes on, as another root may have
      // the same name.
      auto cut = key.find('/');
      if (root->Name() == key.substr(0, cut))
        if (auto* found = root->FindPath(key.substr(cut + 1))) return found;
    } else if (auto* found = Search(*root, key, byTag)) {
      return found;
    }
  }
  return nullptr;
}

TargetStatus StatusFromWord(const std::string& word) {
  if (auto status = TargetStatusFromName(word)) return *status;
  throw ScenarioError("unknown status \"" + word + "\" (NO_POSE, LIMITED, DETECTED, TRACKED, EXTENDED_TRACKED)");
}

void QueueStatus(Engine& engine, const std::string& target, TargetStatus status) {
  try {
    Tracker::Of(engine).QueueStatus(target, status);
  } catch (const std::exception& e) {
    throw ScenarioError(e.what());
  }
}

void DumpModel() {
  ARActor* actor = ARStage::MainActor;
  SceneObject* model = actor ? actor->MainModel.Get() : nullptr;
  // Having no main actor, or one without a model, is a state a script may want to see, so it
  // prints null instead of stopping the run.
  if (!model) {
    ScenarioRunner::Print("null");
    return;
  }
  Json j;
  j["actor"] = actor->name;
  j["name"] = model->Name();
  j["parent"] = model->Parent() ? Json(model->Parent()->Name()) : Json(nullptr);
  j["localPosition"] = Vec(model->LocalPosition());
  j["localEuler"] = Vec(model->LocalEuler());
  j["localScale"] = Vec(model->LocalScale());
  j["worldPosition"] = Vec(model->WorldPosition());
  j["playing"] = Playing(*model);
  Json children = Json::array();
  // Direct children only, judged by their own switch: a child that is on is listed even while the
  // model itself is inactive.
  for (auto& child : model->Children())
    if (child->ActiveSelf() && !child->IsDestroyed()) children.push_back(child->Name());
  j["activeChildren"] = children;
  ScenarioRunner::Print(j.dump());
}

void DumpSounds(Engine& engine) {
  Json list = Json::array();
  for (AudioSource* source : Audio::Of(engine).Sources())
    if (source->IsPlaying())
      list.push_back(Json{{"clip", NameOrNull(source->Clip())}, {"loop", source->loop}});
  ScenarioRunner::Print(list.dump());
}

void DumpActor(const std::string& name) {
  // Looks among all registered actors, so the actor need not be the main one. Unlike a missing
  // model in DumpModel, an unknown name is an error.
  ARActor* actor = ARStage::Actors.Find(name);
  if (!actor) throw ScenarioError("no actor \"" + name + "\"");
  Json j;
  j["acting"] = EnumName(actor->acting);
  j["step"] = EnumName(actor->step);
  j["MainModel"] = static_cast<bool>(actor->MainModel);
  const Function& f = actor->function;
  j["function"] = Json{{"Narrate", NameOrNull(f.Narrate)}, {"Chinese", NameOrNull(f.Chinese)},
                       {"English", NameOrNull(f.English)}, {"Claw", NameOrNull(f.Claw)},
                       {"Howl", NameOrNull(f.Howl)},       {"MachineSound", NameOrNull(f.MachineSound)},
                       {"Song", NameOrNull(f.Song)}};
  const StringStep& s = actor->stringStep;
  j["stringStep"] = Json{{"StartVoiceover", NameOrNull(s.StartVoiceover)}, {"OneStepAC", NameOrNull(s.OneStepAC)},
                         {"TwoSetpAC", NameOrNull(s.TwoSetpAC)},           {"ThreeSetpAC", NameOrNull(s.ThreeSetpAC)},
                         {"FourSetpAC", NameOrNull(s.FourSetpAC)},         {"FiveSetpAC", NameOrNull(s.FiveSetpAC)},
                         {"EndVoiceover", NameOrNull(s.EndVoiceover)}};
  Json fingers = Json::array();
  // An event without a sound gives null rather than being left out, so that a place in the list is
  // the event's index.
  for (const auto& fe : actor->fingerEvents) fingers.push_back(NameOrNull(fe.sound));
  j["fingerSounds"] = fingers;
  ScenarioRunner::Print(j.dump());
}

void DumpObject(Engine& engine, const std::string& spec) {
  SceneObject& o = FindScenarioObject(engine, spec);
  Json j;
  j["name"] = o.Name();
  j["activeSelf"] = o.ActiveSelf();
  j["activeInHierarchy"] = o.ActiveInHierarchy();
  j["localPosition"] = Vec(o.LocalPosition());
  j["localEuler"] = Vec(o.LocalEuler());
  j["localScale"] = Vec(o.LocalScale());
  // The morph weights the clips give a mesh that has morph targets.
  if (auto* mesh = o.GetComponent<ModelMesh>(); mesh && !mesh->weights.empty()) {
    Json weights = Json::array();
    // Borrows the rounding of Vec by passing the weight as x and taking the first element back.
    for (float w : mesh->weights) weights.push_back(Vec({w, 0, 0})[0]);
    j["weights"] = weights;
  }
  j["playing"] = Playing(o);
  ScenarioRunner::Print(j.dump());
}

Button& ButtonNamed(Engine& engine, const std::string& spec) {
  SceneObject& object = FindScenarioObject(engine, spec);
  Button* button = object.GetComponent<Button>();
  if (!button) throw ScenarioError("object \"" + spec + "\" is not a button");
  return *button;
}

// Runs `action` on the button in the next frame's UI step, if it still exists.
void QueueOnButton(Engine& engine, const std::string& spec, void (*action)(Button&)) {
  // Looked up now, so that a wrong name fails on its own script line. The queue keeps an ObjectRef
  // and fetches the Button again, since the object may be destroyed or lose its button before the
  // action runs.
  ObjectRef object = &ButtonNamed(engine, spec).Object();
  UiEvents::Of(engine).Queue([object, action] {
    if (object)
      if (Button* button = object->GetComponent<Button>()) action(*button);
  });
}

// An inactive object ends its branch, as nothing below it can be active in the hierarchy. Visible
// means just that here: position, size and colour are not looked at.
void CollectVisibleButtons(const SceneObject& object, Json& out) {
  if (!object.ActiveInHierarchy()) return;
  if (object.GetComponent<Button>()) out.push_back(object.Name());
  for (auto& child : object.Children()) CollectVisibleButtons(*child, out);
}

void DumpPanel(Engine& engine) {
  SceneObject& canvas = FindScenarioObject(engine, "Panel");
  auto* panel = canvas.GetComponent<ButtonEvent>();
  if (!panel) throw ScenarioError("object \"Panel\" has no control panel");
  auto h = panel->Holds();
  Json j;
  j["holds"] = Json{{"isLongClaw", h.isLongClaw}, {"isUp", h.isUp},         {"isDown", h.isDown},
                    {"isTurnLeft", h.isTurnLeft}, {"isTurnRight", h.isTurnRight}, {"isFlight", h.isFlight},
                    {"isShip", h.isShip},         {"isCarDrive", h.isCarDrive}};
  Json visible = Json::array();
  CollectVisibleButtons(canvas, visible);
  j["visible"] = visible;
  ScenarioRunner::Print(j.dump());
}

// Continuous gestures: "begin", "update AMOUNT", "end"; `amount` names
// AMOUNT in errors.
template <class Update>
void Continuous(const Args& a, const char* usage, const char* amount, Gestures& gestures,
                void (Gestures::*begin)(), Update update, void (Gestures::*end)()) {
  // `update` is a template parameter because the pinch and drag updates take different arguments,
  // while begin and end have the same form for both.
  ScenarioRunner::Expect(a, 1, 2, usage);
  try {
    if (a[0] == "begin" && a.size() == 1) (gestures.*begin)();
    else if (a[0] == "update" && a.size() == 2)
      update(gestures, ScenarioRunner::ToFloat(a[1], -ScenarioRunner::kMaxGesturePixels,
                                               ScenarioRunner::kMaxGesturePixels, amount));
    else if (a[0] == "end" && a.size() == 1) (gestures.*end)();
    else throw ScenarioError(std::string("usage: ") + usage);
  } catch (const std::logic_error& e) {
    // Only a std::logic_error from the gestures is turned into a ScenarioError here. The usage and
    // number errors thrown above are runtime errors and pass this catch unchanged.
    throw ScenarioError(e.what());
  }
}

}  // namespace

// The active scene comes first, so its object hides one of the same name in the persistent scene.
// The reference holds only while the object exists: look it up again after running frames instead
// of keeping it.
SceneObject& FindScenarioObject(Engine& engine, const std::string& spec) {
  if (auto* found = SearchScene(engine.ActiveScene(), spec)) return *found;
  if (auto* found = SearchScene(&engine.PersistentScene(), spec)) return *found;
  throw ScenarioError("no object \"" + spec + "\"");
}

void AddARSceneWords(ScenarioRunner& runner) {
  runner.AddWord("status", [](ScenarioRunner& r, const Args& a) {
    ScenarioRunner::Expect(a, 2, 2, "status TARGET STATUS");
    // The status word is checked before anything is queued, so a misspelt one leaves the tracker
    // untouched.
    QueueStatus(r.GetEngine(), a[0], StatusFromWord(a[1]));
    r.RunFrames(1);
  });
  runner.AddWord("found", [](ScenarioRunner& r, const Args& a) {
    ScenarioRunner::Expect(a, 1, 1, "found TARGET");
    // The same as "status TARGET TRACKED"; "lost" is likewise short for NO_POSE.
    QueueStatus(r.GetEngine(), a[0], TargetStatus::TRACKED);
    r.RunFrames(1);
  });
  runner.AddWord("lost", [](ScenarioRunner& r, const Args& a) {
    ScenarioRunner::Expect(a, 1, 1, "lost TARGET");
    QueueStatus(r.GetEngine(), a[0], TargetStatus::NO_POSE);
    r.RunFrames(1);
  });
  runner.AddWord("tap", [](ScenarioRunner& r, const Args& a) {
    ScenarioRunner::Expect(a, 1, 4, "tap OBJECT [X Y Z] | tap none");
    // "none" is taken by this form, so an object of that name cannot be tapped by its plain name.
    if (a[0] == "none") {
      if (a.size() != 1) throw ScenarioError("usage: tap none");
      Gestures::Of(r.GetEngine()).TapNothing();
    } else {
      if (a.size() != 1 && a.size() != 4) throw ScenarioError("usage: tap OBJECT [X Y Z]");
      SceneObject& object = FindScenarioObject(r.GetEngine(), a[0]);
      std::optional<Vec3> point;
      if (a.size() == 4) {
        auto coordinate = [&](size_t i, const char* what) {
          return ScenarioRunner::ToFloat(a[i], -ScenarioRunner::kMaxTapCoordinate,
                                         ScenarioRunner::kMaxTapCoordinate, std::string("tap: ") + what);
        };
        // All three numbers are converted before the tap is made, in the order X, Y, Z, so a bad
        // one is named and nothing is tapped. Without coordinates `point` stays empty.
        point = Vec3{coordinate(1, "X"), coordinate(2, "Y"), coordinate(3, "Z")};
      }
      Gestures::Of(r.GetEngine()).TapObject(&object, point);
    }
    r.RunFrames(1);
  });
  runner.AddWord("message", [](ScenarioRunner& r, const Args& a) {
    ScenarioRunner::Expect(a, 2, 3, "message OBJECT METHOD [ARG]");
    SceneObject& object = FindScenarioObject(r.GetEngine(), a[0]);
    // Called at once, not queued, so the handler has already run when the frame begins. ARG is a
    // single word; a text with a space in it would exceed the three words allowed.
    if (!object.InvokeByName(a[1], a.size() == 3 ? a[2] : ""))
      throw ScenarioError("object \"" + a[0] + "\" has no handler \"" + a[1] + "\"");
    r.RunFrames(1);
  });
  runner.AddWord("press", [](ScenarioRunner& r, const Args& a) {
    ScenarioRunner::Expect(a, 1, 1, "press CONTROL");
    // Press and release are separate words so that a button can be held over frames: "press
    // UpButton", "frames 30", "release UpButton".
    QueueOnButton(r.GetEngine(), a[0], [](Button& b) { b.Press(); });
    r.RunFrames(1);
  });
  runner.AddWord("release", [](ScenarioRunner& r, const Args& a) {
    ScenarioRunner::Expect(a, 1, 1, "release CONTROL");
    QueueOnButton(r.GetEngine(), a[0], [](Button& b) { b.Release(true); });
    r.RunFrames(1);
  });
  runner.AddWord("click", [](ScenarioRunner& r, const Args& a) {
    ScenarioRunner::Expect(a, 1, 1, "click CONTROL");
    // Comes before the tap because it throws when there is no such button; the scene then gets no
    // tap either.
    QueueOnButton(r.GetEngine(), a[0], [](Button& b) { b.Click(); });
    // The same touch reaches the scene as a tap that hits no actor.
    Gestures::Of(r.GetEngine()).TapNothing();
    r.RunFrames(1);
  });
  runner.AddWord("screenshot", [](ScenarioRunner& r, const Args& a) {
    ScenarioRunner::Expect(a, 0, 0, "screenshot");
    // Does what "click Btn_ShotScreen" does but asks for more frames.
    QueueOnButton(r.GetEngine(), "Btn_ShotScreen", [](Button& b) { b.Click(); });
    Gestures::Of(r.GetEngine()).TapNothing();
    // Captured at the end of the click's frame, encoded on a worker in the
    // next, written in the one after.
    r.RunFrames(3);
  });
  runner.AddWord("pinch", [](ScenarioRunner& r, const Args& a) {
    Continuous(
        a, "pinch begin | pinch update DELTA | pinch end", "pinch update: DELTA", Gestures::Of(r.GetEngine()),
        &Gestures::PinchBegin, [](Gestures& g, float delta) { g.PinchUpdate(delta); }, &Gestures::PinchEnd);
    r.RunFrames(1);
  });
  runner.AddWord("drag", [](ScenarioRunner& r, const Args& a) {
    // A script drags sideways only: each update passes DX with a y of 0.
    Continuous(
        a, "drag begin | drag update DX | drag end", "drag update: DX", Gestures::Of(r.GetEngine()),
        &Gestures::DragBegin, [](Gestures& g, float dx) { g.DragUpdate({dx, 0}); }, &Gestures::DragEnd);
    r.RunFrames(1);
  });
  // The "dump" prefix is part of the key, since the runner's word "dump" puts it before the name
  // it is given. That name is gone from the arguments by then, so Expect counts only what follows
  // it. No dump asks for frames: it shows the state that the earlier lines left.
  runner.AddWord("dump panel", [](ScenarioRunner& r, const Args& a) {
    ScenarioRunner::Expect(a, 0, 0, "dump panel");
    DumpPanel(r.GetEngine());
  });
  runner.AddWord("dump model", [](ScenarioRunner&, const Args& a) {
    ScenarioRunner::Expect(a, 0, 0, "dump model");
    DumpModel();
  });
  runner.AddWord("dump sounds", [](ScenarioRunner& r, const Args& a) {
    ScenarioRunner::Expect(a, 0, 0, "dump sounds");
    DumpSounds(r.GetEngine());
  });
  runner.AddWord("dump actor", [](ScenarioRunner&, const Args& a) {
    ScenarioRunner::Expect(a, 1, 1, "dump actor NAME");
    DumpActor(a[0]);
  });
  runner.AddWord("dump object", [](ScenarioRunner& r, const Args& a) {
    ScenarioRunner::Expect(a, 1, 1, "dump object NAME");
    DumpObject(r.GetEngine(), a[0]);
  });
}

}  // namespace quandelle
