// The hold-to-act vehicle controls: climb, descent and turns along and
// about the model's own up axis, the moving clips with the machine sound and
// the movement effect, what each release stops, fire and its effect, and
// the hold flags across a change of the main actor.
#include "panel/button_event.h"

#include <gtest/gtest.h>

#include "../support/panel_fixture.h"

namespace quandelle {
namespace {

using testing::ExpectNear;
using testing::ExpectSameRotation;
using testing::PlayingSounds;
using testing::Sound;
using testing::SourceOf;

class VehicleTest : public testing::PanelTest {
 public:
  VehicleTest() {
    StartPanel();
    Frame();
  }

  // An aircraft tilted on a scaled and turned target, so that its own up
  // axis is not the target's nor the world's, and local units are not world
  // units; its movement effect is found by a path of child names.
  ARActor& Plane(const std::string& name = "Plane") {
    ARActor& plane = Actor(name, INTERACT::OTHER, KIND::AIRCRAFT);
    plane.ParticleName = "body/fx";
    plane.function.MachineSound = Sound("machine", 0.5f);
    plane.buttons.assign(std::begin(kRightNames), std::end(kRightNames));
    SceneObject& model = Place(plane, {{"Flight", 1}, {"Ship", 1}, {"A1", 1}, {"Fire", 2}});
    model.Parent()->SetLocalScale({3, 3, 3});
    model.Parent()->SetLocalEuler({0, 0, 20});
    model.SetLocalPosition({10, 20, 30});
    model.SetLocalEuler({30, 0, 0});
    model.AddChild("body").AddChild("fx").AddChild("particle").SetActive(false);
    model.AddChild("fireParticle").SetActive(false);
    return plane;
  }
  static SceneObject& Particle(const ARActor& a) { return *a.MainModel->FindPath("body/fx/particle"); }
  static SceneObject& FireEffect(const ARActor& a) { return *a.MainModel->FindChild("fireParticle"); }
  // Where the model is in the world after moving `d` world units along its
  // own up axis from the world point `start`.
  static Vec3 Up(const SceneObject& model, const Vec3& start, float d) {
    return start + model.WorldRotation() * Vec3{0, d, 0};
  }
};

TEST_F(VehicleTest, ClimbAndDescentMoveTwentyUnitsASecondAlongTheModelsOwnUpAxis) {
  struct Case {
    const char* name;
    std::vector<const char*> held;
    float rise;  // in 2 s
  };
  const Case cases[] = {
      {"climb", {"Up"}, 40}, {"descend", {"Down"}, -40}, {"both: where it is", {"Up", "Down"}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ARStage::ResetForTests();
    ARActor& plane = Plane();
    SceneObject& model = *plane.MainModel;
    const Vec3 start = model.WorldPosition();
    const Quat turn = model.LocalRotation();
    for (const char* b : c.held) Press(Right(b));
    RunFor(2);
    ExpectNear(model.WorldPosition(), Up(model, start, c.rise), "after 2 s");
    ExpectSameRotation(model.LocalRotation(), turn, "not turned");
    EXPECT_TRUE(AnimationOf(model).IsPlaying("Flight"));
    EXPECT_TRUE(Particle(plane).ActiveSelf());
    for (const char* b : c.held) Release(Right(b));
    SceneObject::Destroy(model.Parent());
    Frame();
  }
}

TEST_F(VehicleTest, TurnsEighteenDegreesASecondAboutTheModelsOwnUpAxis) {
  for (auto [button, degrees] : {std::pair{"Right", 90.0f}, std::pair{"Left", -90.0f}}) {
    SCOPED_TRACE(button);
    ARStage::ResetForTests();
    ARActor& plane = Plane();
    SceneObject& model = *plane.MainModel;
    const Vec3 start = model.LocalPosition();
    const Quat turn = model.LocalRotation();
    Press(Right(button));
    RunFor(5);
    ExpectSameRotation(model.LocalRotation(), turn * Quat::Euler(0, degrees, 0), "after 5 s");
    ExpectNear(model.LocalPosition(), start, "not moved");
    EXPECT_FALSE(AnimationOf(model).IsPlaying()) << "turning plays no clip";
    Release(Right(button));
    SceneObject::Destroy(model.Parent());
    Frame();
  }
}

TEST_F(VehicleTest, ClimbAndTurnInTheSameFrames) {
  ARActor& plane = Plane();
  SceneObject& model = *plane.MainModel;
  const Vec3 start = model.WorldPosition();
  const Quat turn = model.LocalRotation();
  Press(Right("Left"));
  Press(Right("Up"));
  RunFor(1);
  ExpectSameRotation(model.LocalRotation(), turn * Quat::Euler(0, -18, 0), "turned");
  ExpectNear(model.WorldPosition(), Up(model, start, 20), "climbed along an up axis the turn keeps");
}

TEST_F(VehicleTest, ReleasingClimbDescentOrFlyStopsClipsSoundsAndTheEffect) {
  for (const char* button : {"Up", "Down", "Flight"}) {
    SCOPED_TRACE(button);
    ARStage::ResetForTests();
    ARActor& plane = Plane();
    Press(Right(button));
    Frame();
    ASSERT_TRUE(AnimationOf(*plane.MainModel).IsPlaying("Flight"));
    ASSERT_EQ(PlayingSounds(*engine), std::vector<std::string>{"machine"});
    ASSERT_TRUE(Particle(plane).ActiveSelf());
    Release(Right(button));
    EXPECT_FALSE(AnimationOf(*plane.MainModel).IsPlaying());
    EXPECT_TRUE(PlayingSounds(*engine).empty());
    EXPECT_FALSE(Particle(plane).ActiveSelf());
    const Vec3 at = plane.MainModel->LocalPosition();
    Frames(3);
    EXPECT_EQ(plane.MainModel->LocalPosition(), at) << "the hold has ended";
    SceneObject::Destroy(plane.MainModel->Parent());
    Frame();
  }
}

TEST_F(VehicleTest, ReleasingSailDriveOrATurnLeavesClipAndSoundRunning) {
  struct Case {
    const char* held;      // stays held
    const char* released;  // pressed and released
    const char* clip;
  };
  const Case cases[] = {{nullptr, "Ship", "Ship"}, {nullptr, "Drive", "A1"}, {"Ship", "Left", "Ship"},
                        {"Drive", "Right", "A1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.released);
    ARStage::ResetForTests();
    ARActor& plane = Plane();
    if (c.held) Press(Right(c.held));
    Press(Right(c.released));
    Frame();
    ASSERT_TRUE(AnimationOf(*plane.MainModel).IsPlaying(c.clip));
    Release(Right(c.released));
    EXPECT_TRUE(AnimationOf(*plane.MainModel).IsPlaying(c.clip));
    EXPECT_EQ(PlayingSounds(*engine), std::vector<std::string>{"machine"});
    EXPECT_TRUE(Particle(plane).ActiveSelf());
    if (c.held) Release(Right(c.held));
    SceneObject::Destroy(plane.MainModel->Parent());
    Frame();
  }
  EXPECT_FALSE(panel->Holds().isShip || panel->Holds().isCarDrive || panel->Holds().isTurnLeft ||
               panel->Holds().isTurnRight);
}

TEST_F(VehicleTest, AClipThatEndsDuringTheHoldStartsAgainWithTheMachineSound) {
  ARActor& plane = Plane();
  Press(Right("Flight"));
  Frame();
  EXPECT_EQ(PlayingSounds(*engine), std::vector<std::string>{"machine"});
  RunFor(0.6);
  EXPECT_TRUE(PlayingSounds(*engine).empty()) << "the machine sound is played once";
  EXPECT_TRUE(AnimationOf(*plane.MainModel).IsPlaying("Flight"));
  // The effect is switched on again in every frame of the hold.
  Particle(plane).SetActive(false);
  Frame();
  EXPECT_TRUE(Particle(plane).ActiveSelf());
  RunFor(0.4);  // "Flight" ends and starts again
  EXPECT_TRUE(AnimationOf(*plane.MainModel).IsPlaying("Flight"));
  ASSERT_NE(SourceOf(*engine, "machine"), nullptr);
  EXPECT_LT(SourceOf(*engine, "machine")->Time(), 0.15f);
}

TEST_F(VehicleTest, FireShowsItsEffectForOneSecondAndIgnoresAPressWhileFirePlays) {
  ARActor& plane = Plane();
  plane.function.MachineSound = Sound("machine", 5);
  ButtonEvent::PlaySound(*engine, Sound("song", 60), 1, 1, true);
  ARStage::hasTarget = true;
  Press(Right("Fire"));
  EXPECT_TRUE(ARStage::allowTouch) << "fire leaves the tap gate alone";
  EXPECT_FALSE(ARStage::hasTarget);
  EXPECT_EQ(plane.acting, ACTION::FIRE);
  EXPECT_TRUE(FireEffect(plane).ActiveSelf());
  EXPECT_TRUE(AnimationOf(*plane.MainModel).IsPlaying("Fire"));
  EXPECT_EQ(PlayingSounds(*engine), std::vector<std::string>{"machine"});
  ARStage::hasTarget = true;
  Release(Right("Fire"));
  EXPECT_FALSE(ARStage::hasTarget) << "the release clears it too";
  RunFor(0.9);
  EXPECT_TRUE(FireEffect(plane).ActiveSelf());
  RunFor(0.2);
  EXPECT_FALSE(FireEffect(plane).ActiveSelf()) << "1 s after the press";
  ASSERT_TRUE(AnimationOf(*plane.MainModel).IsPlaying("Fire"));

  const float machine = SourceOf(*engine, "machine")->Time();
  ARStage::hasTarget = true;
  Press(Right("Fire"));
  Release(Right("Fire"));
  EXPECT_FALSE(ARStage::hasTarget);
  EXPECT_FALSE(FireEffect(plane).ActiveSelf()) << "ignored while \"Fire\" plays";
  EXPECT_FLOAT_EQ(SourceOf(*engine, "machine")->Time(), machine);

  RunFor(1);  // "Fire" has ended
  Press(Right("Fire"));
  EXPECT_TRUE(FireEffect(plane).ActiveSelf());
  EXPECT_FLOAT_EQ(SourceOf(*engine, "machine")->Time(), 0);
}

// The effect ends on the model that fired, even when another actor has
// become the main one within the second.
TEST_F(VehicleTest, TheFireEffectEndsOnTheModelThatFired) {
  ARActor& first = Plane("Tank");
  Press(Right("Fire"));
  Release(Right("Fire"));
  RunFor(0.5);
  ARActor& second = Plane("Ship");
  RunFor(0.6);
  EXPECT_FALSE(FireEffect(first).ActiveSelf());
  EXPECT_FALSE(FireEffect(second).ActiveSelf());
}

TEST_F(VehicleTest, WithoutAModelOnlyTheFlagsAndTheGateChange) {
  for (bool actor : {false, true}) {
    SCOPED_TRACE(actor ? "main actor without a model" : "no main actor");
    ARStage::ResetForTests();
    if (actor) {
      Place(Actor("Plane", INTERACT::OTHER, KIND::AIRCRAFT), {});
      ARStage::MainActor->MainModel = nullptr;
    }
    for (const char* b : {"Up", "Down", "Left", "Right", "Flight", "Ship", "Drive", "Fire"}) Press(Right(b));
    EXPECT_FALSE(ARStage::allowTouch);
    RunFor(1);
    const auto h = panel->Holds();
    EXPECT_TRUE(h.isUp && h.isDown && h.isTurnLeft && h.isTurnRight && h.isFlight && h.isShip && h.isCarDrive);
    for (const char* b : {"Up", "Down", "Left", "Right", "Flight", "Ship", "Drive", "Fire"}) Release(Right(b));
    const auto r = panel->Holds();
    EXPECT_FALSE(r.isUp || r.isDown || r.isTurnLeft || r.isTurnRight || r.isFlight || r.isShip || r.isCarDrive);
    EXPECT_TRUE(PlayingSounds(*engine).empty());
  }
}

// A model without the clips and children the controls expect still moves
// and turns; the steps that need what it lacks are skipped.
TEST_F(VehicleTest, AModelWithoutClipsOrEffectsStillMoves) {
  ARActor& bare = Actor("Bare", INTERACT::OTHER, KIND::VEHICLE);
  bare.ParticleName = "fx";
  SceneObject& model = Place(bare, {});
  panel->UpEvent(nullptr, false);  // a release before any moving animation
  for (const char* b : {"Up", "Flight", "Ship", "Drive", "Fire"}) Press(Right(b));
  RunFor(1);
  ExpectNear(model.LocalPosition(), {0, 20, 0}, "climbed");
  for (const char* b : {"Up", "Flight", "Ship", "Drive", "Fire"}) Release(Right(b));
  EXPECT_TRUE(Errors().empty());
}

// The vehicle holds are cleared when the main actor changes, so the next
// actor does not move for a button held for the one before; a press made
// after the change counts, even before the panel's next frame.
TEST_F(VehicleTest, HoldsBelongToTheMainActorTheyWerePressedFor) {
  ARActor& first = Plane("Tank");
  Press(Right("Up"));
  Frame();
  ARStage::delActorFromStage(&first);
  ARActor& second = Plane("Ship");
  const Vec3 start = second.MainModel->LocalPosition();
  RunFor(1);
  EXPECT_FALSE(panel->Holds().isUp);
  EXPECT_EQ(second.MainModel->LocalPosition(), start);
  Release(Right("Up"));

  ARActor& third = Plane("Jet");
  Press(Right("Up"));
  const Vec3 from = third.MainModel->WorldPosition();
  RunFor(2);
  ExpectNear(third.MainModel->WorldPosition(), Up(*third.MainModel, from, 40), "climbed for the new actor");
}

}  // namespace
}  // namespace quandelle
