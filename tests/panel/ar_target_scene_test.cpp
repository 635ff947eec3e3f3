// The panel as the app's AR scene builds it: the registered names, the
// manual and menu at start, and clicks through the controls in frames (the
// toggle, a vehicle button, lock and unlock with the lock rig and lights,
// the story's reset button, the exit button).
#include <gtest/gtest.h>

#include "../support/panel_fixture.h"
#include "app/scenes.h"
#include "platform/view/camera.h"
#include "platform/view/screen.h"
#include "platform/view/host.h"
#include "platform/core/layers.h"
#include "platform/view/light.h"
#include "platform/view/tween.h"
#include "platform/view/ui_events.h"

namespace quandelle {
namespace {

using testing::ExpectNear;
using testing::PlayingSounds;
using testing::Sound;

// Builds the app's real AR scene and works its panel as a user would, with clicks queued for the
// next frame's UI step. The fixture starts "ARTarget", runs one frame and then looks up the panel;
// Show puts a test actor on the stage so that controls have something to act on. Objects are
// reached by name through a depth-first search that includes inactive ones, since much of the
// panel starts hidden. Stage and button registries are static and are filled by the scene and by
// Show.
SceneObject* Named(const SceneObject& object, const std::string& name) {
  for (const auto& child : object.Children()) {
    if (child->Name() == name) return child.get();
    if (SceneObject* found = Named(*child, name)) return found;
  }
  return nullptr;
}

class ARTargetSceneTest : public testing::ArSceneTest {
 public:
  // The full set of registered action buttons; the first test compares its size with the registry,
  // so a button added to the scene has to be added here too.
  static constexpr const char* kRight[] = {"ClawButton", "HowlButton",  "FlyButton",    "UpButton",
                                           "DownButton", "LeftButton",  "RightButton",  "FlightButton",
                                           "ShipButton", "CarDriveButton", "FireButton"};

  ARTargetSceneTest() {
    RegisterScenes(*engine, {});
    engine->StartWith("ARTarget");
    Frame();
    panel = Object("Panel").GetComponent<ButtonEvent>();
  }

  // An object of the scene by name, active or not.
  SceneObject& Object(const std::string& name) {
    // Named looks only below the object it is given, so the roots are compared here first. A
    // missing name throws, which spares callers a null check.
    for (const auto& root : engine->ActiveScene()->Roots()) {
      if (root->Name() == name) return *root;
      if (SceneObject* found = Named(*root, name)) return *found;
    }
    throw std::runtime_error("no object " + name + " in the scene");
  }
  bool Lit(const std::string& light) { return Object(light).GetComponent<Light>()->IsLit(); }

  // A touch on a control, dispatched by the next frame's UI step.
  void ClickInFrame(const std::string& name) {
    Button* button = Object(name).GetComponent<Button>();
    // The click does nothing until the queue is worked off, hence the Frame that follows. The raw
    // pointer is captured, so the button has to live until then.
    UiEvents::Of(*engine).Queue([button] { button->Click(); });
    Frame();
  }
  void PressInFrame(const std::string& name, bool down) {
    Button* button = Object(name).GetComponent<Button>();
    // Press and release are separate so that a test can let time pass while the button is held.
    UiEvents::Of(*engine).Queue([button, down] { down ? button->Press() : button->Release(); });
    Frame();
  }

  // An actor shown on a target of the scene, its model on the "Model" layer.
  ARActor& Show(const std::string& name, INTERACT interact, std::vector<std::string> buttons,
                const std::vector<std::pair<std::string, float>>& clips) {
    auto a = std::make_unique<ARActor>();
    a->name = name;
    a->interact = interact;
    a->kind = KIND::ANIMAL;
    a->buttons = std::move(buttons);
    // Ownership moves to the registry and the local pointer is empty from here on; the rest goes
    // through the returned reference.
    ARActor& actor = ARStage::Actors.Register(std::move(a));
    SceneObject& model = engine->ActiveScene()->CreateObject(name).AddChild(name + "(Clone)");
    model.SetLayer(Layers::kModel);
    auto& animation = model.AddComponent<Animation>();
    for (const auto& [clip, length] : clips) animation.AddClip(clip, length);
    // The model, its layer and its clips are complete before the actor goes on stage.
    actor.MainModel = &model;
    ARStage::addActorToStage(&actor);
    return actor;
  }

  ButtonEvent* panel = nullptr;
};

TEST_F(ARTargetSceneTest, ThePanelStartsWithTheScenesNamesRegistered) {
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(Screen::Of(*engine).Orientation(), ScreenOrientation::LandscapeLeft);
  // Must precede the loop, because indexing the map with a missing name would add an entry and
  // change the size.
  ASSERT_EQ(Global::Buttons.size(), std::size(kRight));
  for (const char* name : kRight) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(Global::Buttons[name]);
    EXPECT_EQ(Global::Buttons[name].Get(), &Object(name));
    EXPECT_FALSE(Global::Buttons[name]->ActiveSelf()) << "shown only for actors that name it";
  }
  EXPECT_EQ(Global::Lockobj["Lock"].Get(), &Object("Lock"));
  EXPECT_EQ(Global::ResetBtn["Reset"].Get(), &Object("Reset"));
  EXPECT_FALSE(Object("Reset").ActiveSelf());
  EXPECT_TRUE(Object("Tex_Manual_01").ActiveSelf());
  ASSERT_NE(panel->MenuSlide(), nullptr);
  // The slide has its target from the start but stays disabled.
  EXPECT_FALSE(panel->MenuSlide()->Enabled());
  EXPECT_EQ(panel->MenuSlide()->to, (Vec3{1160, -120, 0}));
  EXPECT_TRUE(Lit("ArLight"));
  EXPECT_FALSE(Lit("LockLight"));
  EXPECT_FALSE(Object("CustomCamera").ActiveSelf());
}

TEST_F(ARTargetSceneTest, ClickingThroughTheControls) {
  auto host = std::make_shared<RecordingHost>();
  SetHost(host);
  // The actor names two of the eleven buttons; the loop below expects exactly these two to be
  // shown and the others to stay hidden.
  ARActor& rex = Show("Rex", INTERACT::AND, {"ClawButton", "UpButton"}, {{"WALK", 1}, {"Flight", 1}});
  for (const char* name : kRight)
    EXPECT_EQ(Object(name).ActiveSelf(), std::string(name) == "ClawButton" || std::string(name) == "UpButton")
        << name;

  ClickInFrame("HideUI");
  EXPECT_TRUE(Object("ShowUI").ActiveSelf());
  EXPECT_FALSE(Object("HideUI").ActiveSelf());
  ClickInFrame("ShowUI");
  EXPECT_TRUE(Object("HideUI").ActiveSelf());

  SceneObject& model = *rex.MainModel;
  // A copy taken before the climb, as the model's own position is about to change.
  const Vec3 start = model.LocalPosition();
  PressInFrame("UpButton", true);
  // The frames run by PressInFrame itself make up the rest of the 2 s. A rise of 40 in that time
  // is 20 units a second.
  RunFor(1.9);
  PressInFrame("UpButton", false);
  ExpectNear(model.LocalPosition(), start + Vec3{0, 40, 0}, "climbed for 2 s");

  Camera& arCamera = *Object("ARCamera").GetComponent<Camera>();
  ClickInFrame("OnLock");
  EXPECT_TRUE(ARStage::islockScreen);
  // Locking moves the model from its target to the lock rig, which is a different object from
  // "CustomCamera", the one that becomes active.
  EXPECT_EQ(model.Parent(), &Object("cusCamera"));
  EXPECT_EQ(model.LocalScale(), (Vec3{500, 500, 500}));
  // A mask of 1 has just the lowest layer bit set, so the AR camera no longer draws the model's
  // layer. Unlocking restores -1, which has every bit set.
  EXPECT_EQ(arCamera.cullingMask, 1);
  EXPECT_FALSE(arCamera.Draws(Layers::kModel));
  EXPECT_TRUE(Object("CustomCamera").ActiveSelf());
  EXPECT_TRUE(Lit("LockLight"));
  EXPECT_FALSE(Lit("ArLight"));
  EXPECT_FALSE(Object("ARGround").ActiveSelf());
  EXPECT_FALSE(Object("OnLock").ActiveSelf());
  EXPECT_TRUE(Object("OffLock").ActiveSelf());

  // Unlocking does not put the model back on its target: the actor leaves the stage and the model
  // is gone. The reference model taken above must not be used after this click.
  ClickInFrame("OffLock");
  EXPECT_FALSE(ARStage::islockScreen);
  EXPECT_EQ(ARStage::MainActor, nullptr);
  EXPECT_FALSE(rex.MainModel);
  EXPECT_TRUE(Object("cusCamera").Children().empty());
  EXPECT_EQ(arCamera.cullingMask, -1);
  EXPECT_FALSE(Object("CustomCamera").ActiveSelf());
  EXPECT_TRUE(Lit("ArLight"));
  EXPECT_FALSE(Lit("LockLight"));
  EXPECT_TRUE(Object("ARGround").ActiveSelf());
  EXPECT_FALSE(Object("ClawButton").ActiveSelf());

  ClickInFrame("Return_Main");
  // A count of one also shows that none of the earlier clicks reached the host.
  ASSERT_EQ(host->calls.size(), 1u);
  EXPECT_EQ(host->calls[0].method, "showExitDialog");
  EXPECT_EQ(host->calls[0].args, std::vector<std::string>{"Quandelle"});
}

// The scene binds the story's reset to the reset button's click.
TEST_F(ARTargetSceneTest, TheResetButtonTellsTheStoryAgain) {
  ARActor& tale = Show("Tale", INTERACT::STRING, {}, {});
  // A story of a single step, so one tap on "A1" leads straight to the ending.
  tale.stateAllNum = 1;
  // Both sounds last 10 s, far longer than the 1.5 s run below. If "one" is silent by then, it was
  // stopped and did not run out.
  tale.stringStep.OneStepAC = Sound("one", 10);
  tale.stringStep.EndVoiceover = Sound("end", 10);
  SceneObject& a1 = tale.MainModel->AddChild("A1");
  ARStage& stage = *Object("Main").GetComponent<ARStage>();
  // Hands the tap to the stage directly, without going through touch input.
  stage.OnTap(TapGesture{&a1, {}});
  RunFor(1.5);
  ASSERT_TRUE(Object("Reset").ActiveSelf());
  EXPECT_EQ(PlayingSounds(*engine), std::vector<std::string>{"end"});
  EXPECT_FALSE(a1.ActiveSelf());
  ClickInFrame("Reset");
  // The reset takes the story back to its beginning: state 0, the tapped part visible again and
  // the first sound playing from the same click.
  EXPECT_EQ(ARStage::state, 0);
  EXPECT_FALSE(Object("Reset").ActiveSelf());
  EXPECT_TRUE(a1.ActiveSelf());
  EXPECT_EQ(PlayingSounds(*engine), std::vector<std::string>{"one"});
}

}  // namespace
}  // namespace quandelle
