// Pinch scales and drag turns the main actor's model (tap-interaction
// actors only, while the tap gate is open), through the gesture package's
// phases; the pinch's lower bound and its upper bound (4.5 times the scale
// a model is shown at); RotateControl's spin and wrap.
#include "stage/ar_stage.h"

#include <gtest/gtest.h>

#include "../support/panel_fixture.h"
#include "stage/rotate_control.h"

namespace quandelle {
namespace {

using testing::ExpectNear;
using testing::ExpectSameRotation;

class PinchDragTest : public testing::PanelTest {
 protected:
  // A tap-interaction animal on the stage, its model turned so that its own
  // up axis is not the world's.
  SceneObject& Rex(INTERACT interact = INTERACT::AND) {
    ARActor& rex = Actor("Rex", interact, KIND::ANIMAL);
    SceneObject& model = Place(rex, {});
    model.SetLocalEuler({20, 40, 10});
    return model;
  }

  // One pinch through the gesture package: each delta is one update,
  // delivered in its own frame; the scale after each.
  std::vector<Vec3> Pinch(SceneObject& model, const std::vector<float>& deltas) {
    // Returns one scale for each delta; the frame after the end of the pinch adds none, so the
    // result can be compared entry by entry with the expected list.
    std::vector<Vec3> scales;
    Gestures::Of(*engine).PinchBegin();
    for (float d : deltas) {
      Gestures::Of(*engine).PinchUpdate(d);
      Frame();
      scales.push_back(model.LocalScale());
    }
    Gestures::Of(*engine).PinchEnd();
    Frame();
    return scales;
  }

  // Unlike Pinch, the whole drag is sent before a single frame runs, so several moves within one
  // frame must all count.
  void Drag(const std::vector<ScreenVector>& moves) {
    Gestures::Of(*engine).DragBegin();
    for (const auto& m : moves) Gestures::Of(*engine).DragUpdate(m);
    Gestures::Of(*engine).DragEnd();
    Frame();
  }
};

// The growth is a sum, not a factor: 0.007 per pixel, or 7 per pixel when the screen is locked and
// the model is shown at 500. One amount is worked out for the whole model and added to x, y and z,
// so unequal axes keep their differences, except where x starts below the floor of 0.5 and all
// axes are first set to it.
TEST_F(PinchDragTest, PinchAddsTheSameGrowthToEveryAxis) {
  struct Case {
    const char* name;
    Vec3 start;
    bool locked;
    std::vector<float> deltas;
    std::vector<Vec3> after;
  };
  // Worked examples: from {3, 1, 2} a pinch of -300 asks for -2.1, but y may lose only 0.5, so
  // every axis loses 0.5 and {2.5, 0.5, 1.5} is left. From {0.4, 2, 3} all axes become 0.5 and
  // then gain 0.07. From {4, 5, 6} a pinch of 100 asks for 0.7, x has room for 0.5 up to 4.5, and
  // the others gain 0.5 too, past the bound.
  const Case cases[] = {
      {"apart by 100 at 1", {1, 1, 1}, false, {100}, {{1.7f, 1.7f, 1.7f}}},
      {"together by 50 at 0.6 stops at the floor", {0.6f, 0.6f, 0.6f}, false, {-50, 0}, {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}}},
      {"grows again from the floor", {0.6f, 0.6f, 0.6f}, false, {-50, 10}, {{0.5f, 0.5f, 0.5f}, {0.57f, 0.57f, 0.57f}}},
      {"a pinch of -300 px at 1 never turns the model over", {1, 1, 1}, false, {-300}, {{0.5f, 0.5f, 0.5f}}},
      {"the smallest axis meets the floor first", {3, 1, 2}, false, {-300}, {{2.5f, 0.5f, 1.5f}}},
      {"an axis below the floor already: no shrinking", {1, 0.3f, 1}, false, {-50}, {{1, 0.3f, 1}}},
      {"locked at 500, together by 100 stops at the floor", {500, 500, 500}, true, {-100}, {{0.5f, 0.5f, 0.5f}}},
      {"at exactly 0.5", {0.5f, 0.5f, 0.5f}, false, {10}, {{0.57f, 0.57f, 0.57f}}},
      {"unequal axes keep their differences", {1, 2, 3}, false, {100}, {{1.7f, 2.7f, 3.7f}}},
      {"the lower bound tests x and sets all axes", {0.4f, 2, 3}, false, {10}, {{0.57f, 0.57f, 0.57f}}},
      {"updates add up", {1, 1, 1}, false, {20, 30, -10}, {{1.14f, 1.14f, 1.14f}, {1.35f, 1.35f, 1.35f}, {1.28f, 1.28f, 1.28f}}},
      {"locked at 500, apart", {500, 500, 500}, true, {100}, {{1200, 1200, 1200}}},
      {"locked at 500, together", {500, 500, 500}, true, {-50}, {{150, 150, 150}}},
      {"no growth beyond 4.5", {4, 4, 4}, false, {100, 100}, {{4.5f, 4.5f, 4.5f}, {4.5f, 4.5f, 4.5f}}},
      {"the bound limits the growth of x, the others get the same", {4, 5, 6}, false, {100}, {{4.5f, 5.5f, 6.5f}}},
      {"shrinking from the bound", {4.5f, 4.5f, 4.5f}, false, {-100}, {{3.8f, 3.8f, 3.8f}}},
      {"beyond the bound already: no growth", {5, 5, 5}, false, {10}, {{5, 5, 5}}},
      {"locked: no growth beyond 4.5 times 500", {2000, 2000, 2000}, true, {100}, {{2250, 2250, 2250}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset comes before the lock flag and the actor are set, so that neither carries over
    // from the case before.
    ARStage::ResetForTests();
    ARStage::islockScreen = c.locked;
    SceneObject& model = Rex();
    model.SetLocalScale(c.start);
    std::vector<Vec3> scales = Pinch(model, c.deltas);
    ASSERT_EQ(scales.size(), c.after.size());
    // The tolerance grows with the starting x, since float errors do: 0.001 at 1, but 0.5 at 500.
    for (size_t i = 0; i < scales.size(); ++i)
      ExpectNear(scales[i], c.after[i], "after update " + std::to_string(i + 1), 1e-3f * std::max(1.0f, c.start.x));
    EXPECT_FALSE(stage->Pinching());
    // Removes the model along with its parent; the frame carries out the destruction before the
    // next case builds its own Rex.
    SceneObject::Destroy(model.Parent());
    Frame();
  }
}

TEST_F(PinchDragTest, DragTurnsAboutTheModelsOwnUpAxisWithoutLimit) {
  struct Case {
    const char* name;
    std::vector<ScreenVector> moves;
    float degrees;  // about the model's own y
  };
  // A pixel to the right turns the model by -0.1 degrees. Right and back moves 40 - 15 = 25 px,
  // which gives -2.5. Eight moves of 500 px give -400 degrees, the same orientation as -40, while
  // a stop at a full turn would leave the model as it was.
  const Case cases[] = {
      {"50 px right", {{50, 0}}, -5},
      {"30 px left", {{-30, 0}}, 3},
      {"vertical movement is not used", {{0, 80}}, 0},
      {"right and back", {{40, 10}, {-15, -30}}, -2.5f},
      {"no limit to the total turn", std::vector<ScreenVector>(8, {500, 0}), -400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ARStage::ResetForTests();
    SceneObject& model = Rex();
    const Quat before = model.LocalRotation();
    const Vec3 position = model.LocalPosition();
    Drag(c.moves);
    // The turn is multiplied on the right, which makes it a turn about the model's own y; on the
    // left it would be about the parent's axis, and the tilt given in Rex makes the two differ.
    ExpectSameRotation(model.LocalRotation(), before * Quat::Euler(0, c.degrees, 0), c.name);
    ExpectSameRotation(model.LocalRotation() * Quat::Euler(0, -c.degrees, 0), before, "about its own y");
    EXPECT_EQ(model.LocalPosition(), position);
    EXPECT_EQ(model.LocalScale(), (Vec3{1, 1, 1}));
    EXPECT_FALSE(stage->Rotating());
    SceneObject::Destroy(model.Parent());
    Frame();
  }
}

TEST_F(PinchDragTest, OnlyATapInteractionMainActorWithAModelAndAnOpenGateIsMoved) {
  struct Case {
    const char* name;
    INTERACT interact;
    bool allowTouch;
    bool mainActor;
    bool model;
  };
  // Each case departs from a movable actor in one point only, so a failure names the condition
  // that was not checked.
  const Case cases[] = {
      {"OTHER", INTERACT::OTHER, true, true, true},     {"STRING", INTERACT::STRING, true, true, true},
      {"ALONE", INTERACT::ALONE, true, true, true},     {"RADOM", INTERACT::RADOM, true, true, true},
      {"gate closed", INTERACT::AND, false, true, true}, {"no main actor", INTERACT::AND, true, false, true},
      {"model still loading", INTERACT::AND, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ARStage::ResetForTests();
    SceneObject& model = Rex(c.interact);
    const Quat before = model.LocalRotation();
    if (!c.mainActor) ARStage::MainActor = nullptr;
    // This goes through MainActor, so a case must not switch off both the main actor and the
    // model. The object itself stays in the scene, and its scale and rotation can still be
    // checked.
    if (!c.model) ARStage::MainActor->MainModel = nullptr;
    ARStage::allowTouch = c.allowTouch;
    Pinch(model, {100});
    Drag({{50, 0}});
    EXPECT_EQ(model.LocalScale(), (Vec3{1, 1, 1}));
    ExpectSameRotation(model.LocalRotation(), before, "not turned");
    EXPECT_FALSE(stage->Pinching());
    EXPECT_FALSE(stage->Rotating());
    SceneObject::Destroy(model.Parent());
    Frame();
  }
}

// A panel button closes the gate; pinch and drag stay ignored until a tap
// opens it again, and a gesture that began behind the closed gate never
// takes effect.
TEST_F(PinchDragTest, AClosedGateHoldsUntilTheNextTap) {
  SceneObject& model = Rex();
  panel->HideUIEvent(panel->HideUI);
  Pinch(model, {100});
  EXPECT_EQ(model.LocalScale(), (Vec3{1, 1, 1}));

  // Called on the stage directly, not through the gesture package, so that the gate can open
  // between the begin and the update of one and the same pinch.
  stage->OnPinch({GesturePhase::Began, 0});
  Gestures::Of(*engine).TapNothing();
  Frame();
  ASSERT_TRUE(ARStage::allowTouch);
  stage->OnPinch({GesturePhase::Updated, 100});
  EXPECT_EQ(model.LocalScale(), (Vec3{1, 1, 1})) << "began while the gate was closed";
  stage->OnPinch({GesturePhase::Ended, 0});

  // A pinch begun after the gate opened works at once: 1 + 100 * 0.007 = 1.7.
  EXPECT_NEAR(Pinch(model, {100}).at(0).x, 1.7f, 1e-4);
}

TEST_F(PinchDragTest, UpdatesCountOnlyBetweenBeginAndEnd) {
  SceneObject& model = Rex();
  const Quat before = model.LocalRotation();
  stage->OnPinch({GesturePhase::Updated, 100});
  stage->OnDrag({GesturePhase::Updated, {50, 0}});
  EXPECT_EQ(model.LocalScale(), (Vec3{1, 1, 1}));
  ExpectSameRotation(model.LocalRotation(), before, "before a begin");

  stage->OnPinch({GesturePhase::Began, 0});
  stage->OnPinch({GesturePhase::Updated, 100});
  stage->OnDrag({GesturePhase::Began, {}});
  stage->OnDrag({GesturePhase::Updated, {50, 0}});
  // None ends a gesture just as Ended does. The updates sent after the end must change nothing: if
  // they counted, the scale would reach 2.4 and the turn -10 degrees.
  for (GesturePhase end : {GesturePhase::Ended, GesturePhase::None}) {
    SCOPED_TRACE(GesturePhaseName(end));
    stage->OnPinch({end, 0});
    stage->OnDrag({end, {}});
    stage->OnPinch({GesturePhase::Updated, 100});
    stage->OnDrag({GesturePhase::Updated, {50, 0}});
    EXPECT_NEAR(model.LocalScale().x, 1.7f, 1e-4);
    ExpectSameRotation(model.LocalRotation(), before * Quat::Euler(0, -5, 0), "after the end");
    // Begins both gestures again, so that the second pass has something for None to end.
    stage->OnPinch({GesturePhase::Began, 0});
    stage->OnDrag({GesturePhase::Began, {}});
  }
}

// ---- RotateControl --------------------------------------------------------

class RotateControlTest : public testing::ArSceneTest {
 protected:
  RotateControlTest() {
    Scene& scene = StartScene();
    holder = &scene.CreateObject("Spinner");
    target = &holder->AddChild("wheel");
    // Inactive while it is put together, so that the target is set before the component first
    // runs.
    holder->SetActive(false);
    spin = &holder->AddComponent<RotateControl>();
    spin->targetRotate = target;
    holder->SetActive(true);
  }
  SceneObject* holder = nullptr;
  SceneObject* target = nullptr;
  RotateControl* spin = nullptr;
};

// Twenty frames in 2 s are 0.1 s each, so a frame moves the angle by -5 degrees. The stored angle
// is one step ahead of the one on the target: -100 against -95.
TEST_F(RotateControlTest, SpinsFiftyDegreesASecondTowardSmallerAngles) {
  Frames(20);  // 2 s
  EXPECT_NEAR(spin->Displacement(), -100, 1e-3);
  // Each frame applies the angle and then moves it on.
  ExpectSameRotation(target->LocalRotation(), Quat::Euler(1, 1, -95), "the angle of the last frame");
}

// Frame 73 applies -360 and stores -365. Frame 74 finds that below -360, sets the angle to 360,
// applies it and stores 355. Both frames give the same orientation, so the wheel rests for one
// frame at the wrap.
TEST_F(RotateControlTest, BelowMinus360ItJumpsTo360) {
  Frames(73);
  EXPECT_FLOAT_EQ(spin->Displacement(), -365);
  ExpectSameRotation(target->LocalRotation(), Quat::Euler(1, 1, -360), "-360 is not below -360");
  Frame();
  EXPECT_FLOAT_EQ(spin->Displacement(), 355);
  ExpectSameRotation(target->LocalRotation(), Quat::Euler(1, 1, 0), "360 is the same orientation as 0");
}

TEST_F(RotateControlTest, WithoutATargetNothingHappens) {
  spin->targetRotate = nullptr;
  Frames(20);
  // The angle stands still as well, so without a target no turn builds up unseen.
  EXPECT_FLOAT_EQ(spin->Displacement(), 0);
  ExpectSameRotation(target->LocalRotation(), Quat::Identity(), "untouched");
}

}  // namespace
}  // namespace quandelle
