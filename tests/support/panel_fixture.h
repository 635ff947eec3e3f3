// Test support for the control panel: an AR scene with the stage, an AR
// camera that hears the sounds, the ground, the lock rig and lights, and a
// panel object whose ButtonEvent has every control set (left and right
// buttons, reset, toggle, lock, exit, menu, manual pages). The panel starts
// when the test calls StartPanel(), so a test may change its members first.
// Helpers make actors with models that carry named clips and children.
//
// Main thread only.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ar_scene_fixture.h"
#include "content/actor_model.h"
#include "frame/global_settings.h"
#include "panel/button_event.h"
#include "platform/media/animation.h"
#include "platform/media/audio.h"
#include "platform/view/camera.h"
#include "platform/view/light.h"
#include "platform/view/ui.h"
#include "stage/ar_stage.h"

namespace quandelle::testing {

// A decoded sound of `seconds` length, silent.
inline std::shared_ptr<AudioClip> Sound(const std::string& name, float seconds = 1) {
  return std::make_shared<AudioClip>(name, 1, 1000, std::vector<int16_t>(static_cast<size_t>(seconds * 1000)));
}

// Names of the clips that sources are playing, in source order.
inline std::vector<std::string> PlayingSounds(Engine& engine) {
  std::vector<std::string> names;
  for (AudioSource* s : Audio::Of(engine).Sources())
    if (s->IsPlaying()) names.push_back(s->Clip()->Name());
  return names;
}

// The playing source of `clip`, or nullptr.
inline AudioSource* SourceOf(Engine& engine, const std::string& clip) {
  for (AudioSource* s : Audio::Of(engine).Sources())
    if (s->IsPlaying() && s->Clip()->Name() == clip) return s;
  return nullptr;
}

// Compares rotations by what they do to two axes (q and -q are the same turn).
inline void ExpectSameRotation(const Quat& actual, const Quat& expected, const std::string& what) {
  for (const Vec3& axis : {Vec3{0, 0, 1}, Vec3{0, 1, 0}}) {
    Vec3 a = actual * axis, e = expected * axis;
    EXPECT_NEAR(a.x, e.x, 1e-4) << what;
    EXPECT_NEAR(a.y, e.y, 1e-4) << what;
    EXPECT_NEAR(a.z, e.z, 1e-4) << what;
  }
}

inline void ExpectNear(const Vec3& actual, const Vec3& expected, const std::string& what, float tolerance = 1e-3f) {
  EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
  EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
  EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

// Members are public so that the table lambdas of a test can reach them.
class PanelTest : public ArSceneTest {
 public:
  static constexpr const char* kRightNames[] = {"Claw",  "Howl",  "Fly",    "Up",   "Down", "Left",
                                                "Right", "Flight", "Ship", "Drive", "Fire"};

  PanelTest() {
    StartScene();
    BuildScene();
  }

  // The scene's objects in the active scene; the panel is built inactive.
  void BuildScene() {
    Scene& scene = *engine->ActiveScene();
    arCamera = &scene.CreateObject("ARCamera");
    arCamera->SetTag("MainCamera");
    camera = &arCamera->AddComponent<Camera>();
    arCamera->AddComponent<AudioListener>();
    stageObject = &scene.CreateObject("Main");
    stage = &stageObject->AddComponent<ARStage>();
    ground = &scene.CreateObject("ARGround");
    ground->SetTag("ARGround");
    arLight = &scene.CreateObject("ArLight");
    arLight->AddComponent<Light>();
    lockLight = &scene.CreateObject("LockLight");
    lockLight->AddComponent<Light>();
    lockLight->SetActive(false);
    rig = &scene.CreateObject("CustomCamera");
    rig->SetLocalPosition({0, 5000, 0});
    rig->SetLocalEuler({0, 30, 0});
    rig->AddComponent<Camera>();
    anchor = &rig->AddChild("cusCamera");
    anchor->SetLocalPosition({0, 0, 10});
    rig->SetActive(false);

    panelObject = &scene.CreateObject("Panel");
    panelObject->SetActive(false);
    panel = &panelObject->AddComponent<ButtonEvent>();
    panel->LeftButtons = {&AddButton("Chinese"), &AddButton("English"), &AddButton("Description")};
    for (size_t i = 0; i < std::size(kRightNames); ++i) panel->RightButtons[i] = &AddButton(kRightNames[i]);
    panel->ResetButton = &AddButton("Reset", false);
    panel->HideUI = &AddButton("HideUI");
    panel->ShowUI = &AddButton("ShowUI", false);
    SceneObject& lock = panelObject->AddChild("Lock");
    panel->LockGameObj = &lock;
    panel->OnLock = &AddButton("OnLock", true, &lock);
    panel->OffLock = &AddButton("OffLock", false, &lock);
    panel->Return_Main = &AddButton("Return_Main");
    SceneObject& menu = panelObject->AddChild("RemovableMenu");
    menu.SetLocalPosition({1160, 360, 0});
    menu.AddComponent<Sprite>().height = 480;
    panel->RemovableMenu = &menu;
    panel->MenuRoot = &panelObject->AddChild("MenuRoot");
    ObjectRef* pages[] = {&panel->Tex_Manual_01, &panel->Tex_Manual_02, &panel->Tex_Manual_03};
    ObjectRef* pageButtons[] = {&panel->Btn_Manual_01, &panel->Btn_Manual_02, &panel->Btn_Manual_03};
    for (int i = 0; i < 3; ++i) {
      SceneObject& page = panelObject->AddChild("Tex_Manual_0" + std::to_string(i + 1));
      page.SetActive(false);
      *pages[i] = &page;
      *pageButtons[i] = &AddButton("Btn_Manual_0" + std::to_string(i + 1), true, &page);
    }
    panel->CustomCamera = rig;
    panel->cusCamera = anchor;
    panel->ArLight = arLight;
    panel->LockLight = lockLight;
  }

  void StartPanel() { panelObject->SetActive(true); }

  SceneObject& AddButton(const std::string& name, bool active = true, SceneObject* parent = nullptr) {
    SceneObject& object = (parent ? *parent : *panelObject).AddChild(name);
    object.AddComponent<Button>();
    object.SetActive(active);
    return object;
  }

  // A right-hand button by its name in kRightNames.
  ObjectRef Right(const std::string& name) const {
    for (size_t i = 0; i < std::size(kRightNames); ++i)
      if (name == kRightNames[i]) return panel->RightButtons[i];
    throw std::invalid_argument("no right-hand button " + name);
  }
  static Button& ButtonOf(const ObjectRef& object) { return *object->GetComponent<Button>(); }
  static void Press(const ObjectRef& object) { ButtonOf(object).Press(); }
  static void Release(const ObjectRef& object) { ButtonOf(object).Release(); }
  static void Click(const ObjectRef& object) { ButtonOf(object).Click(); }

  // An actor registered in the table.
  ARActor& Actor(const std::string& name, INTERACT interact, KIND kind) {
    auto a = std::make_unique<ARActor>();
    a->name = name;
    a->interact = interact;
    a->kind = kind;
    return ARStage::Actors.Register(std::move(a));
  }

  // A model "<name>(Clone)" on a new target object named after the actor,
  // with an Animation holding once-clips of the given lengths; it becomes
  // the actor's model, and the actor the main actor.
  SceneObject& Place(ARActor& actor, const std::vector<std::pair<std::string, float>>& clips,
                     const std::string& objectName = "") {
    SceneObject& target = engine->ActiveScene()->CreateObject(actor.name);
    SceneObject& model = target.AddChild(objectName.empty() ? actor.name + "(Clone)" : objectName);
    auto& animation = model.AddComponent<Animation>();
    for (const auto& [clip, length] : clips) animation.AddClip(clip, length);
    actor.MainModel = &model;
    ARStage::addActorToStage(&actor);
    ARStage::currentActor = &actor;
    return model;
  }

  static Animation& AnimationOf(const SceneObject& model) { return *model.GetComponent<Animation>(); }

  SceneObject* arCamera = nullptr;
  Camera* camera = nullptr;
  SceneObject* stageObject = nullptr;
  ARStage* stage = nullptr;
  SceneObject* ground = nullptr;
  SceneObject* arLight = nullptr;
  SceneObject* lockLight = nullptr;
  SceneObject* rig = nullptr;
  SceneObject* anchor = nullptr;
  SceneObject* panelObject = nullptr;
  ButtonEvent* panel = nullptr;
};

}  // namespace quandelle::testing
