// Position and alpha tweens on the virtual clock: the frame they end in,
// the values on the way, prepared-but-disabled tweens, reset and reverse.
#include "platform/view/tween.h"

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "platform/view/ui.h"

namespace quandelle {
namespace {

// Every test gets its own fixture object from gtest, and so its own fresh scene. The pointer is
// only borrowed from the engine.
class TweenTest : public testing::EngineTest {
 protected:
  TweenTest() : scene(&StartScene("tweens")) {}
  Scene* scene;
};

TEST_F(TweenTest, PositionTweenEndsInTheFrameItsDurationSays) {
  struct Case {
    float duration, dt;
    int frames;  // the frame in which `to` is reached and the tween stops
  };
  // The frame count is duration divided by dt, rounded up: 0.5 s at 1/60 s gives 30, and 0.25 s at
  // 0.1 s gives 2.5, so the end falls in the third frame. The 6000-frame row leaves room for
  // rounding to pile up, and still the end may not slip by one frame.
  const Case cases[] = {
      {0.5f, 1.0f / 60.0f, 30},  // the menu slide at 60 fps
      {1.0f, 0.1f, 10},
      {0.25f, 0.1f, 3},  // the last step is cut at the end
      {0.0f, 0.1f, 1},   // no duration: the first frame jumps to the end
      {100.0f, 1.0f / 60.0f, 6000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("duration " + std::to_string(c.duration) + ", dt " + std::to_string(c.dt));
    SceneObject& menu = scene->CreateObject("menu");
    auto& tween = menu.AddComponent<PositionTween>();
    tween.from = {0, 100, 0};
    tween.to = {0, -20, 5};
    tween.duration = c.duration;
    // Runs all frames but the last and stops at the first early end. With one expected frame the
    // body is skipped.
    for (int frame = 1; frame < c.frames; ++frame) {
      Frame(c.dt);
      ASSERT_TRUE(tween.Enabled()) << "ended early, in frame " << frame;
    }
    if (c.frames > 1) {
      EXPECT_LT(tween.Factor(), 1.0f);
    }
    Frame(c.dt);
    EXPECT_FALSE(tween.Enabled());
    // Compared exactly, not within a tolerance: the last step has to land on 1 and on `to`
    // whatever rounding the steps before it left.
    EXPECT_EQ(tween.Factor(), 1.0f);
    EXPECT_EQ(menu.LocalPosition(), (Vec3{0, -20, 5}));
    // A place off the tween's path, so that any later write by the finished tween would show.
    menu.SetLocalPosition({7, 7, 7});
    Frame(c.dt);
    EXPECT_EQ(menu.LocalPosition(), (Vec3{7, 7, 7})) << "a finished tween moves nothing";
    SceneObject::Destroy(&menu);
    Frame(c.dt);
  }
}

TEST_F(TweenTest, PositionsOnTheWayAreLinearInTime) {
  SceneObject& menu = scene->CreateObject("menu");
  auto& tween = menu.AddComponent<PositionTween>();
  tween.from = {10, 100, 0};
  tween.to = {10, 0, 0};
  tween.duration = 1;
  // Each quarter second takes 25 off y: 100 - 25 = 75, and so on down to 0. The x ends are equal,
  // so x must stay at 10 all the way.
  const float expected[] = {75, 50, 25, 0};
  for (float y : expected) {
    Frame(0.25f);
    EXPECT_FLOAT_EQ(menu.LocalPosition().y, y);
    EXPECT_FLOAT_EQ(menu.LocalPosition().x, 10);
  }
}

TEST_F(TweenTest, APreparedTweenMovesNothingUntilPlayed) {
  SceneObject& menu = scene->CreateObject("menu");
  menu.SetLocalPosition({5, 300, 0});
  // What the panel does at start: created, disabled, then set up.
  auto& tween = menu.AddComponent<PositionTween>();
  tween.SetEnabled(false);
  tween.from = menu.LocalPosition();
  tween.to = {5, 200, 0};
  tween.duration = 0.5f;
  // At 1/60 s a frame this is a full second, twice the duration, so a tween that ran while
  // disabled would have finished.
  Frames(60);
  EXPECT_EQ(menu.LocalPosition(), (Vec3{5, 300, 0}));
  EXPECT_EQ(tween.Factor(), 0.0f);

  tween.PlayForward();
  // Half of the 0.5 s duration, which puts y halfway between 300 and 200.
  Frames(15);
  EXPECT_NEAR(menu.LocalPosition().y, 250, 1e-3);
  Frames(15);
  EXPECT_EQ(menu.LocalPosition(), (Vec3{5, 200, 0}));
  EXPECT_FALSE(tween.Enabled());

  // Back again, from where it is.
  tween.PlayReverse();
  // Reverse takes the factor from 1 back to 0 over the same 30 frames, without swapping `from` and
  // `to`.
  Frames(30);
  EXPECT_EQ(menu.LocalPosition(), (Vec3{5, 300, 0}));
  EXPECT_FALSE(tween.Enabled());
  EXPECT_EQ(tween.Factor(), 0.0f);
}

TEST_F(TweenTest, ResetToBeginningAppliesTheStartAtOnceWithoutPlaying) {
  SceneObject& menu = scene->CreateObject("menu");
  auto& tween = menu.AddComponent<PositionTween>();
  tween.from = {0, 0, 0};
  tween.to = {0, 10, 0};
  tween.duration = 0.2f;
  Frames(20);
  ASSERT_EQ(menu.LocalPosition(), (Vec3{0, 10, 0}));
  tween.ResetToBeginning();
  EXPECT_EQ(menu.LocalPosition(), (Vec3{0, 0, 0}));
  EXPECT_EQ(tween.Factor(), 0.0f);
  EXPECT_FALSE(tween.Enabled());
  // A frame after the reset shows that the tween was not started by it: y would have left 0.
  Frame();
  EXPECT_EQ(menu.LocalPosition(), (Vec3{0, 0, 0}));

  // In reverse, the beginning is the `to` end.
  tween.PlayReverse();
  tween.ResetToBeginning();
  EXPECT_EQ(menu.LocalPosition(), (Vec3{0, 10, 0}));
  // Half of the 0.2 s duration, running down from the `to` end: y goes from 10 to 5.
  Frame(0.1f);
  EXPECT_NEAR(menu.LocalPosition().y, 5, 1e-4);
}

TEST_F(TweenTest, ATweenOnAnInactiveObjectWaits) {
  SceneObject& parent = scene->CreateObject("panel");
  SceneObject& menu = parent.AddChild("menu");
  auto& tween = menu.AddComponent<PositionTween>();
  tween.to = {0, 10, 0};
  tween.duration = 1;
  Frame(0.5f);
  parent.SetActive(false);
  // These 2.5 s would carry the tween past its end if they counted. It stays at 5, and the half
  // second after reactivation finishes it.
  Frames(5, 0.5f);
  EXPECT_NEAR(menu.LocalPosition().y, 5, 1e-4);
  parent.SetActive(true);
  Frame(0.5f);
  EXPECT_EQ(menu.LocalPosition().y, 10);
}

TEST_F(TweenTest, AlphaTweenFadesTheSpriteAndLabelOfItsObject) {
  SceneObject& hint = scene->CreateObject("hint");
  auto& sprite = hint.AddComponent<Sprite>();
  auto& label = hint.AddComponent<Label>();
  SceneObject& other = scene->CreateObject("other");
  auto& otherSprite = other.AddComponent<Sprite>();
  auto& fade = hint.AddComponent<AlphaTween>();
  fade.from = 0;
  fade.to = 1;
  fade.duration = 0.5f;
  // Each frame of 0.1 s is a fifth of the 0.5 s fade.
  const float expected[] = {0.2f, 0.4f, 0.6f, 0.8f, 1.0f};
  for (float a : expected) {
    Frame(0.1f);
    EXPECT_NEAR(sprite.Alpha(), a, 1e-5);
    EXPECT_NEAR(label.color.a, a, 1e-5);
  }
  EXPECT_FALSE(fade.Enabled());
  EXPECT_EQ(otherSprite.Alpha(), 1.0f) << "only its own object";

  // Values beyond [0, 1] are clamped on the widgets.
  fade.from = -1;
  fade.to = 3;
  // Sample applies a factor directly, with no frame needed. Here factor 1 gives a raw 3 and factor
  // 0 a raw -1.
  fade.Sample(1);
  EXPECT_EQ(sprite.Alpha(), 1.0f);
  fade.Sample(0);
  EXPECT_EQ(sprite.Alpha(), 0.0f);
  EXPECT_EQ(label.color.a, 0.0f);
}

}  // namespace
}  // namespace quandelle
