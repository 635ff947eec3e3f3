// Animation clips on the virtual clock: play, cross-fade, once and loop, speed,
// layers, and the frame the time starts in.
#include "platform/animation.h"

#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace quandelle {
namespace {

using testing::EngineTest;
using testing::Recorder;

// A binary fraction, so that clip times add up exactly.
constexpr float kStep = 0.125f;

class AnimationTest : public EngineTest {
 protected:
  AnimationTest() : scene(StartScene("Main")), object(scene.CreateObject("Model")) {
    anim = &object.AddComponent<Animation>();
    anim->AddClip("STANDBY", 0.5f, WrapMode::Loop);
    anim->AddClip("EAT", 0.5f);
    anim->AddClip("ROLL", 1.0f);
  }
  void Step(int n = 1) { Frames(n, kStep); }

  Scene& scene;
  SceneObject& object;
  Animation* anim = nullptr;
};

TEST_F(AnimationTest, ClipsAreFoundByNameWithTheirLength) {
  EXPECT_TRUE(anim->Has("EAT"));
  EXPECT_FALSE(anim->Has("WALK"));
  EXPECT_FLOAT_EQ(anim->Length("ROLL"), 1.0f);
  EXPECT_FLOAT_EQ(anim->Length("WALK"), 0.0f);
  EXPECT_EQ(anim->ClipNames(), (std::vector<std::string>{"STANDBY", "EAT", "ROLL"}));
  EXPECT_FALSE(anim->IsPlaying());
}

TEST_F(AnimationTest, OnceClipStopsAtItsEndAndRewinds) {
  ASSERT_TRUE(anim->Play("EAT"));
  for (int i = 1; i <= 3; ++i) {
    Step();
    SCOPED_TRACE(i);
    EXPECT_TRUE(anim->IsPlaying("EAT"));
    EXPECT_FLOAT_EQ(anim->Find("EAT")->time, i * kStep);
  }
  Step();  // 0.5 s: the end
  EXPECT_FALSE(anim->IsPlaying("EAT"));
  EXPECT_FALSE(anim->IsPlaying());
  EXPECT_FLOAT_EQ(anim->Find("EAT")->time, 0.0f);
}

TEST_F(AnimationTest, LoopClipWrapsAndKeepsPlaying) {
  ASSERT_TRUE(anim->Play("STANDBY"));
  Step(5);  // 0.625 s into a 0.5 s clip
  EXPECT_TRUE(anim->IsPlaying("STANDBY"));
  EXPECT_FLOAT_EQ(anim->Find("STANDBY")->time, kStep);
  Step(400);
  EXPECT_TRUE(anim->IsPlaying("STANDBY"));
  EXPECT_GE(anim->Find("STANDBY")->time, 0.0f);
  EXPECT_LT(anim->Find("STANDBY")->time, 0.5f);
}

TEST_F(AnimationTest, WrapModeAndSpeedSetTheDuration) {
  struct Case {
    WrapMode mode;
    float speed;
    int framesPlaying;  // frames after which the 0.5 s clip still plays
  };
  for (Case c : {Case{WrapMode::Once, 1.0f, 3}, Case{WrapMode::Once, 0.5f, 7}, Case{WrapMode::Once, 2.0f, 1},
                 Case{WrapMode::Loop, 2.0f, 50}}) {
    SCOPED_TRACE(::testing::Message() << "speed " << c.speed << (c.mode == WrapMode::Loop ? " loop" : " once"));
    anim->Stop();
    anim->SetWrapMode("EAT", c.mode);
    anim->SetSpeed("EAT", c.speed);
    ASSERT_TRUE(anim->Play("EAT"));
    Step(c.framesPlaying);
    EXPECT_TRUE(anim->IsPlaying("EAT"));
    Step();
    EXPECT_EQ(anim->IsPlaying("EAT"), c.mode == WrapMode::Loop);
  }
}

TEST_F(AnimationTest, PlayStopsTheOthersOfItsLayer) {
  anim->AddClip("BLINK", 1.0f, WrapMode::Loop);
  anim->SetLayer("BLINK", 1);
  ASSERT_TRUE(anim->Play("STANDBY"));
  ASSERT_TRUE(anim->Play("BLINK"));
  ASSERT_TRUE(anim->Play("EAT"));
  EXPECT_TRUE(anim->IsPlaying("EAT"));
  EXPECT_FALSE(anim->IsPlaying("STANDBY"));
  EXPECT_TRUE(anim->IsPlaying("BLINK"));  // another layer

  ASSERT_TRUE(anim->Play("ROLL", PlayMode::StopAll));
  EXPECT_FALSE(anim->IsPlaying("EAT"));
  EXPECT_FALSE(anim->IsPlaying("BLINK"));
  EXPECT_TRUE(anim->IsPlaying("ROLL"));
}

TEST_F(AnimationTest, PlayingAPlayingClipAgainGoesOn) {
  ASSERT_TRUE(anim->Play("ROLL"));
  Step(2);
  ASSERT_TRUE(anim->Play("ROLL"));
  EXPECT_FLOAT_EQ(anim->Find("ROLL")->time, 2 * kStep);
}

TEST_F(AnimationTest, CrossFadeFadesTheOthersOutAndStopsThemAtZero) {
  ASSERT_TRUE(anim->Play("STANDBY"));
  Step();
  ASSERT_TRUE(anim->CrossFade("ROLL", 0.25f));
  EXPECT_TRUE(anim->IsPlaying("STANDBY"));
  EXPECT_TRUE(anim->IsPlaying("ROLL"));
  EXPECT_FLOAT_EQ(anim->Find("ROLL")->weight, 0.0f);

  Step();
  EXPECT_FLOAT_EQ(anim->Find("STANDBY")->weight, 0.5f);
  EXPECT_FLOAT_EQ(anim->Find("ROLL")->weight, 0.5f);
  EXPECT_TRUE(anim->IsPlaying("STANDBY"));

  Step();
  EXPECT_FALSE(anim->IsPlaying("STANDBY"));
  EXPECT_TRUE(anim->IsPlaying("ROLL"));
  EXPECT_FLOAT_EQ(anim->Find("ROLL")->weight, 1.0f);
  EXPECT_FLOAT_EQ(anim->Find("ROLL")->time, 2 * kStep);
}

TEST_F(AnimationTest, CrossFadeToAPlayingClipKeepsItsTime) {
  ASSERT_TRUE(anim->Play("ROLL"));
  Step(3);
  ASSERT_TRUE(anim->CrossFade("ROLL", 0.2f));
  EXPECT_FLOAT_EQ(anim->Find("ROLL")->time, 3 * kStep);
  EXPECT_FLOAT_EQ(anim->Find("ROLL")->weight, 1.0f);
}

TEST_F(AnimationTest, CrossFadeWithoutFadeTimeIsPlay) {
  ASSERT_TRUE(anim->Play("STANDBY"));
  ASSERT_TRUE(anim->CrossFade("EAT", 0.0f));
  EXPECT_FALSE(anim->IsPlaying("STANDBY"));
  EXPECT_FLOAT_EQ(anim->Find("EAT")->weight, 1.0f);
}

TEST_F(AnimationTest, UnknownClipPlaysNothingAndStopsNothing) {
  ASSERT_TRUE(anim->Play("STANDBY"));
  EXPECT_FALSE(anim->Play("WALK"));
  EXPECT_FALSE(anim->CrossFade("WALK", 0.2f));
  EXPECT_TRUE(anim->IsPlaying("STANDBY"));
  EXPECT_FALSE(anim->IsPlaying("WALK"));
}

TEST_F(AnimationTest, StopOneOrAll) {
  anim->SetLayer("ROLL", 1);
  ASSERT_TRUE(anim->Play("STANDBY"));
  ASSERT_TRUE(anim->Play("ROLL"));
  Step();
  anim->Stop("ROLL");
  EXPECT_FALSE(anim->IsPlaying("ROLL"));
  EXPECT_FLOAT_EQ(anim->Find("ROLL")->time, 0.0f);
  EXPECT_TRUE(anim->IsPlaying("STANDBY"));
  anim->Stop();
  EXPECT_FALSE(anim->IsPlaying());
}

TEST_F(AnimationTest, InactiveObjectsDoNotPlayAndDeactivationStops) {
  ASSERT_TRUE(anim->Play("STANDBY"));
  object.SetActive(false);
  EXPECT_FALSE(anim->IsPlaying());
  EXPECT_FALSE(anim->Play("EAT"));
  Step();
  object.SetActive(true);
  EXPECT_FALSE(anim->IsPlaying());
  EXPECT_TRUE(anim->Play("EAT"));

  anim->SetEnabled(false);
  EXPECT_FALSE(anim->IsPlaying());
  EXPECT_FALSE(anim->Play("EAT"));
}

TEST_F(AnimationTest, ClipPlayedDuringAFrameStartsWithTheNext) {
  auto& driver = scene.CreateObject("Driver").AddComponent<Recorder>(trace, "driver");
  bool played = false;
  driver.onFrameHook = [&](Recorder&) {
    if (!played) played = anim->Play("ROLL");
  };
  Step();
  ASSERT_TRUE(played);
  EXPECT_FLOAT_EQ(anim->Find("ROLL")->time, 0.0f);
  Step();
  EXPECT_FLOAT_EQ(anim->Find("ROLL")->time, kStep);
}

TEST_F(AnimationTest, ClipPlayedEarlyInAFrameAlsoStartsWithTheNext) {
  // A handler of the frame's first phase that runs before the clips advance.
  engine.reset();
  engine = std::make_unique<Engine>();
  Scene& next = StartScene("Next");
  Animation* early = nullptr;
  bool played = false;
  engine->AddPhaseHandler(FramePhase::Input, [&] {
    if (early && !played) played = early->Play("WALK");
  });
  early = &next.CreateObject("Model").AddComponent<Animation>();
  early->AddClip("WALK", 1.0f);
  Step();
  ASSERT_TRUE(played);
  EXPECT_FLOAT_EQ(early->Find("WALK")->time, 0.0f);
  Step();
  EXPECT_FLOAT_EQ(early->Find("WALK")->time, kStep);
}

TEST_F(AnimationTest, FirstClipHolderMadeInsideTheFirstPhaseIsDrivenToo) {
  // Making the first component hooks the clock into the phase that is
  // running at that moment; the running handler must survive that.
  engine.reset();
  engine = std::make_unique<Engine>();
  Scene& next = StartScene("Next");
  Animation* made = nullptr;
  engine->AddPhaseHandler(FramePhase::Input, [&made, &next] {
    if (made) return;
    made = &next.CreateObject("Made").AddComponent<Animation>();
    made->AddClip("WALK", 1.0f);  // the handler's captures, after the hook was added
    next.CreateObject("After");
  });
  Step();
  ASSERT_NE(made, nullptr);
  EXPECT_NE(next.Find("After"), nullptr);
  ASSERT_TRUE(made->Play("WALK"));
  Step(2);
  EXPECT_FLOAT_EQ(made->Find("WALK")->time, 2 * kStep);
}

TEST_F(AnimationTest, BehavioursSeeTheClipAdvancedBeforeTheyRun) {
  // The reader was created before the clip's component: the clip's time has
  // still moved on when it looks.
  auto& early = scene.CreateObject("Reader").AddComponent<Recorder>(trace, "reader");
  auto& late = scene.CreateObject("Late").AddComponent<Animation>();
  late.AddClip("A2", 2 * kStep);
  std::vector<bool> seen;
  early.onFrameHook = [&](Recorder&) { seen.push_back(late.IsPlaying("A2")); };
  ASSERT_TRUE(late.Play("A2"));
  Step(3);
  EXPECT_EQ(seen, (std::vector<bool>{true, false, false}));
}

TEST_F(AnimationTest, AReplacedEngineDrivesClipsToo) {
  engine.reset();
  engine = std::make_unique<Engine>();
  Scene& next = StartScene("Next");
  auto& a = next.CreateObject("Model").AddComponent<Animation>();
  a.AddClip("WALK", 1.0f);
  ASSERT_TRUE(a.Play("WALK"));
  Step(2);
  EXPECT_FLOAT_EQ(a.Find("WALK")->time, 2 * kStep);
}

TEST_F(AnimationTest, UnloadedClipCountsAsAbsent) {
  auto clip = std::make_shared<AnimationClip>(
      "A1", 1.0f,
      std::vector<AnimationClip::Channel>{{"", AnimationClip::Channel::Property::Translation,
                                           AnimationClip::Channel::Interpolation::Linear, {0, 1}, {0, 0, 0, 1, 0, 0}}});
  EXPECT_GT(clip->Bytes(), 0u);
  anim->AddClip(clip);
  ASSERT_TRUE(anim->Play("A1"));
  clip->Release();
  EXPECT_FALSE(clip->IsLoaded());
  EXPECT_EQ(clip->Bytes(), 0u);
  EXPECT_TRUE(clip->Channels().empty());
  EXPECT_FALSE(anim->Has("A1"));
  EXPECT_FALSE(anim->IsPlaying("A1"));
  EXPECT_FALSE(anim->IsPlaying());
  EXPECT_FALSE(anim->Play("A1"));
}

}  // namespace
}  // namespace quandelle
