// Lock and unlock: the placement of the locked model per interaction style
// (and the "100(Clone)" model), the AR camera's culling mask, the lights,
// buttons, rig and ground; unlocking destroys the model and empties the
// stage; pinch on the locked model; the exit dialog and the reset-one
// notification.
#include "panel/button_event.h"

#include <gtest/gtest.h>

#include "../support/panel_fixture.h"
#include "content/static_helper.h"
#include "platform/view/host.h"

namespace quandelle {
namespace {

using testing::ExpectNear;
using testing::ExpectSameRotation;
using testing::PlayingSounds;
using testing::Sound;

class LockTest : public testing::PanelTest {
 public:
  LockTest() {
    StartPanel();
    Frame();
  }

  // An actor on a target that is moved and turned, its model turned as the
  // presenter leaves it.
  SceneObject& Show(INTERACT interact, const std::string& objectName, const Vec3& scale) {
    ARActor& actor = Actor("Toy", interact, KIND::OTHEROBJECT);
    actor.buttons = {"Claw", "Howl"};
    SceneObject& model = Place(actor, {{"STANDBY", 1}}, objectName);
    model.Parent()->SetLocalPosition({100, 0, -50});
    model.Parent()->SetLocalEuler({0, 45, 0});
    model.SetLocalEuler({0, 90, 0});
    model.SetLocalScale(scale);
    return model;
  }

  void ExpectLocked(bool locked) {
    EXPECT_EQ(ARStage::islockScreen, locked);
    EXPECT_EQ(panel->OnLock->ActiveSelf(), !locked);
    EXPECT_EQ(panel->OffLock->ActiveSelf(), locked);
    EXPECT_EQ(lockLight->ActiveSelf(), locked);
    EXPECT_EQ(arLight->ActiveSelf(), !locked);
    EXPECT_EQ(rig->ActiveSelf(), locked);
  }
};

TEST_F(LockTest, TheLockedModelIsPlacedByItsInteractionStyle) {
  struct Case {
    const char* name;
    INTERACT interact;
    const char* objectName;  // "" for "Toy(Clone)"
    Vec3 scale;              // before the lock
    bool moved;              // false: the world pose is kept
    Vec3 position, euler, lockedScale;
    bool ground;
  };
  const Vec3 kAndPos{50, -80, 300}, kAndEuler{0, -90, 0}, k500{500, 500, 500};
  const Vec3 kPos{0, 0, 650}, kEuler{-90, 0, 0};
  const Vec3 k100Pos{0, -1000, 1000}, k100Euler{-26, 1.3f, 1.4f};
  const Case cases[] = {
      {"AND: 500 whatever the pinch did", INTERACT::AND, "", {2.3f, 2.3f, 2.3f}, true, kAndPos, kAndEuler, k500, false},
      {"AND named 100(Clone)", INTERACT::AND, "100(Clone)", {1, 1, 1}, true, kAndPos, kAndEuler, k500, false},
      {"RADOM: unchanged", INTERACT::RADOM, "", {1.5f, 1.5f, 1.5f}, false, {}, {}, {1.5f, 1.5f, 1.5f}, false},
      {"STRING: doubled", INTERACT::STRING, "", {1, 2, 3}, true, kPos, kEuler, {2, 4, 6}, true},
      {"ALONE: doubled", INTERACT::ALONE, "", {0.005f, 0.005f, 0.005f}, true, kPos, kEuler, {0.01f, 0.01f, 0.01f}, true},
      {"OTHER: doubled", INTERACT::OTHER, "", {1.5f, 1.5f, 1.5f}, true, kPos, kEuler, {3, 3, 3}, true},
      {"OTHER 100(Clone)", INTERACT::OTHER, "100(Clone)", {1, 1, 1}, true, k100Pos, k100Euler, {2, 2, 2}, true},
      {"STRING 100(Clone)", INTERACT::STRING, "100(Clone)", {1, 1, 1}, true, k100Pos, k100Euler, {2, 2, 2}, true},
      {"ALONE 100(Clone)", INTERACT::ALONE, "100(Clone)", {2, 1, 1}, true, k100Pos, k100Euler, {4, 2, 2}, true},
      {"a name like it is not it", INTERACT::OTHER, "100(Clone) ", {1, 1, 1}, true, kPos, kEuler, {2, 2, 2}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ARStage::ResetForTests();
    camera->cullingMask = -1;
    ground->SetActive(true);
    SceneObject& model = Show(c.interact, c.objectName, c.scale);
    const Vec3 worldPosition = model.WorldPosition();
    const Quat worldRotation = model.WorldRotation();
    ARStage::hasTarget = true;

    // The stage hides the lock group for an ALONE actor; its handler still
    // places the model as any other.
    const bool alone = c.interact == INTERACT::ALONE;
    EXPECT_EQ(panel->LockGameObj->ActiveSelf(), !alone);
    if (alone) panel->OnLockEvent(panel->OnLock);
    else Click(panel->OnLock);
    ExpectLocked(true);
    EXPECT_FALSE(ARStage::allowTouch);
    EXPECT_FALSE(ARStage::hasTarget);
    EXPECT_EQ(camera->cullingMask, 1);
    EXPECT_EQ(model.Parent(), anchor);
    if (c.moved) {
      ExpectNear(model.LocalPosition(), c.position, "position");
      ExpectSameRotation(model.LocalRotation(), Quat::Euler(c.euler), "rotation");
    } else {
      ExpectNear(model.WorldPosition(), worldPosition, "world position kept");
      ExpectSameRotation(model.WorldRotation(), worldRotation, "world rotation kept");
    }
    ExpectNear(model.LocalScale(), c.lockedScale, "scale", 1e-5f);
    EXPECT_EQ(ground->ActiveSelf(), c.ground);

    if (alone) panel->OffLockEvent(panel->OffLock);
    else Click(panel->OffLock);
    ExpectLocked(false);
    Frame();
  }
}

TEST_F(LockTest, UnlockDestroysTheModelAndEmptiesTheStage) {
  SceneObject& model = Show(INTERACT::AND, "", {1, 1, 1});
  ARActor& toy = *ARStage::MainActor;
  ARStage::state = 2;
  Click(panel->OnLock);
  ASSERT_FALSE(ground->ActiveSelf());
  ASSERT_TRUE(Right("Claw")->ActiveSelf());
  ButtonEvent::PlaySound(*engine, Sound("song", 60), 1, 1, true);
  ObjectRef locked = &model;

  Click(panel->OffLock);
  ExpectLocked(false);
  EXPECT_FALSE(ARStage::allowTouch);
  EXPECT_EQ(camera->cullingMask, -1);
  EXPECT_TRUE(ground->ActiveSelf());
  EXPECT_FALSE(toy.MainModel);
  EXPECT_EQ(ARStage::MainActor, nullptr);
  EXPECT_EQ(ARStage::state, 0);
  for (const auto& [name, button] : Global::Buttons) EXPECT_FALSE(button->ActiveSelf()) << name;
  EXPECT_TRUE(panel->LockGameObj->ActiveSelf());
  EXPECT_TRUE(PlayingSounds(*engine).empty());
  EXPECT_FALSE(locked) << "destroyed";
  Frame();
  EXPECT_TRUE(anchor->Children().empty());
}

// Without a main actor the lock and unlock switch only the flags, buttons,
// lights, rig and ground; with a main actor whose model is still loading
// the mask changes too, and nothing is moved.
TEST_F(LockTest, WithoutAModelNothingIsMoved) {
  for (bool actor : {false, true}) {
    SCOPED_TRACE(actor ? "model still loading" : "no main actor");
    ARStage::ResetForTests();
    camera->cullingMask = 0x7;
    if (actor) {
      Show(INTERACT::AND, "", {1, 1, 1});
      ARStage::MainActor->MainModel = nullptr;
    }
    Click(panel->OnLock);
    ExpectLocked(true);
    EXPECT_EQ(camera->cullingMask, actor ? 1 : 0x7);
    EXPECT_TRUE(anchor->Children().empty());
    EXPECT_TRUE(ground->ActiveSelf());
    ground->SetActive(false);
    camera->cullingMask = 0x7;
    Click(panel->OffLock);
    ExpectLocked(false);
    EXPECT_TRUE(ground->ActiveSelf());
    EXPECT_EQ(camera->cullingMask, actor ? -1 : 0x7);
    EXPECT_EQ(ARStage::MainActor, nullptr);
  }
}

// The locked tap-interaction model is pinched with the lock's factor from
// its locked scale; the lock's closed gate holds until the next tap.
TEST_F(LockTest, PinchingTheLockedModel) {
  SceneObject& model = Show(INTERACT::AND, "", {1.8f, 1.8f, 1.8f});
  Click(panel->OnLock);
  Gestures::Of(*engine).PinchBegin();
  Gestures::Of(*engine).PinchUpdate(100);
  Gestures::Of(*engine).PinchEnd();
  Frame();
  EXPECT_FLOAT_EQ(model.LocalScale().x, 500) << "the gate is closed";
  Gestures::Of(*engine).TapNothing();
  Gestures::Of(*engine).PinchBegin();
  Gestures::Of(*engine).PinchUpdate(100);
  Gestures::Of(*engine).PinchEnd();
  Frame();
  ExpectNear(model.LocalScale(), {1200, 1200, 1200}, "pinched", 1e-2f);
}

TEST_F(LockTest, ExitAsksTheHostForItsDialog) {
  auto host = std::make_shared<RecordingHost>();
  SetHost(host);
  Click(panel->Return_Main);
  ASSERT_EQ(host->calls.size(), 1u);
  EXPECT_EQ(host->calls[0].method, "showExitDialog");
  EXPECT_EQ(host->calls[0].args, std::vector<std::string>{"Quandelle"});
  EXPECT_TRUE(ARStage::allowTouch);
  SetHost(nullptr);
  Click(panel->Return_Main);  // no host: nothing happens
  EXPECT_EQ(host->calls.size(), 1u);
}

TEST_F(LockTest, ResetOneRaisesTheNotification) {
  int raised = 0;
  StaticHelper::stringResetOneEvent.Add(&raised, [&raised] { ++raised; });
  panel->ResetOneEvent(nullptr);
  EXPECT_EQ(raised, 1);
  StaticHelper::stringResetOneEvent.Remove(&raised);
}

}  // namespace
}  // namespace quandelle
