// Animation clips on the virtual clock: play, cross-fade, once and loop, speed,
// layers, and the frame the time starts in; the poses they give their nodes.
#include "platform/media/animation.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine_fixture.h"
#include "platform/media/pose_sampler.h"

namespace quandelle {
namespace {

using testing::EngineTest;
using testing::Recorder;

// A binary fraction, so that clip times add up exactly.
constexpr float kStep = 0.125f;

// Fixture of the clip tests: one object with one Animation that holds a looping and two once
// clips, all on the default layer. Time moves by Step alone, so a test can check the state between
// two frames exactly.
class AnimationTest : public EngineTest {
 protected:
  // Members are initialised in the order they are declared, so `scene` has to stay above `object`,
  // which is created in it.
  AnimationTest() : scene(StartScene("Main")), object(scene.CreateObject("Model")) {
    anim = &object.AddComponent<Animation>();
    anim->AddClip("STANDBY", 0.5f, WrapMode::Loop);
    anim->AddClip("EAT", 0.5f);
    anim->AddClip("ROLL", 1.0f);
  }
  // One step is 0.125 s: a 0.5 s clip at speed 1 ends in the fourth step, a 1 s clip in the
  // eighth.
  void Step(int n = 1) { Frames(n, kStep); }

  Scene& scene;
  SceneObject& object;
  Animation* anim = nullptr;
};

TEST_F(AnimationTest, ClipsAreFoundByNameWithTheirLength) {
  EXPECT_TRUE(anim->Has("EAT"));
  EXPECT_FALSE(anim->Has("WALK"));
  EXPECT_FLOAT_EQ(anim->Length("ROLL"), 1.0f);
  // An unknown name has length 0 instead of being an error, so a caller must ask Has to tell it
  // from a clip without length.
  EXPECT_FLOAT_EQ(anim->Length("WALK"), 0.0f);
  // The names come in the order the clips were added, not sorted.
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
  // The time goes back to 0 at the end instead of resting at 0.5, so the next Play starts from the
  // beginning.
  EXPECT_FLOAT_EQ(anim->Find("EAT")->time, 0.0f);
}

TEST_F(AnimationTest, LoopClipWrapsAndKeepsPlaying) {
  ASSERT_TRUE(anim->Play("STANDBY"));
  Step(5);  // 0.625 s into a 0.5 s clip
  EXPECT_TRUE(anim->IsPlaying("STANDBY"));
  // The overshoot is kept: 0.625 - 0.5 = 0.125 s, which is one step. A loop that restarted at 0
  // would lose it and drift.
  EXPECT_FLOAT_EQ(anim->Find("STANDBY")->time, kStep);
  // 400 steps are 50 s, or 100 rounds. The time must stay in the half-open range from 0 to the
  // length, so 0.5 itself has to become 0.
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
  // The speed multiplies each step. At 0.5 a step is 0.0625 s of clip time and the clip ends in
  // the 8th frame; at 2 it is 0.25 s and the clip ends in the 2nd. Each count is one frame before
  // that end.
  for (Case c : {Case{WrapMode::Once, 1.0f, 3}, Case{WrapMode::Once, 0.5f, 7}, Case{WrapMode::Once, 2.0f, 1},
                 Case{WrapMode::Loop, 2.0f, 50}}) {
    SCOPED_TRACE(::testing::Message() << "speed " << c.speed << (c.mode == WrapMode::Loop ? " loop" : " once"));
    // Each case starts from rest: Play on a clip that still runs would go on from its present time
    // and make the frame count wrong.
    anim->Stop();
    anim->SetWrapMode("EAT", c.mode);
    anim->SetSpeed("EAT", c.speed);
    ASSERT_TRUE(anim->Play("EAT"));
    Step(c.framesPlaying);
    EXPECT_TRUE(anim->IsPlaying("EAT"));
    Step();
    // The one further frame reaches the clip's length, which ends a once clip and wraps a looping
    // one.
    EXPECT_EQ(anim->IsPlaying("EAT"), c.mode == WrapMode::Loop);
  }
}

TEST_F(AnimationTest, PlayStopsTheOthersOfItsLayer) {
  anim->AddClip("BLINK", 1.0f, WrapMode::Loop);
  // The other clips share the default layer, so BLINK alone is out of reach of a plain Play of one
  // of them.
  anim->SetLayer("BLINK", 1);
  ASSERT_TRUE(anim->Play("STANDBY"));
  ASSERT_TRUE(anim->Play("BLINK"));
  ASSERT_TRUE(anim->Play("EAT"));
  EXPECT_TRUE(anim->IsPlaying("EAT"));
  EXPECT_FALSE(anim->IsPlaying("STANDBY"));
  EXPECT_TRUE(anim->IsPlaying("BLINK"));  // another layer

  // StopAll ignores layers: it ends EAT on ROLL's own layer and BLINK on layer 1.
  ASSERT_TRUE(anim->Play("ROLL", PlayMode::StopAll));
  EXPECT_FALSE(anim->IsPlaying("EAT"));
  EXPECT_FALSE(anim->IsPlaying("BLINK"));
  EXPECT_TRUE(anim->IsPlaying("ROLL"));
}

TEST_F(AnimationTest, PlayingAPlayingClipAgainGoesOn) {
  ASSERT_TRUE(anim->Play("ROLL"));
  Step(2);
  ASSERT_TRUE(anim->Play("ROLL"));
  // The second Play succeeds but does not rewind: the time is still the 0.25 s of the two steps
  // before it.
  EXPECT_FLOAT_EQ(anim->Find("ROLL")->time, 2 * kStep);
}

TEST_F(AnimationTest, CrossFadeFadesTheOthersOutAndStopsThemAtZero) {
  ASSERT_TRUE(anim->Play("STANDBY"));
  Step();
  // The fade lasts 0.25 s, which is two steps. Unlike Play, it leaves the old clip running and
  // brings the new one in from weight 0.
  ASSERT_TRUE(anim->CrossFade("ROLL", 0.25f));
  EXPECT_TRUE(anim->IsPlaying("STANDBY"));
  EXPECT_TRUE(anim->IsPlaying("ROLL"));
  EXPECT_FLOAT_EQ(anim->Find("ROLL")->weight, 0.0f);

  // Half of the fade is over, so the two weights cross at 0.5 and still add up to 1.
  Step();
  EXPECT_FLOAT_EQ(anim->Find("STANDBY")->weight, 0.5f);
  EXPECT_FLOAT_EQ(anim->Find("ROLL")->weight, 0.5f);
  EXPECT_TRUE(anim->IsPlaying("STANDBY"));

  // At weight 0 the old clip is stopped, not left running unseen. ROLL's time has counted from the
  // start of the fade, not from its end, and so stands at 0.25 s.
  Step();
  EXPECT_FALSE(anim->IsPlaying("STANDBY"));
  EXPECT_TRUE(anim->IsPlaying("ROLL"));
  EXPECT_FLOAT_EQ(anim->Find("ROLL")->weight, 1.0f);
  EXPECT_FLOAT_EQ(anim->Find("ROLL")->time, 2 * kStep);
}

TEST_F(AnimationTest, CrossFadeToAPlayingClipKeepsItsTime) {
  ASSERT_TRUE(anim->Play("ROLL"));
  Step(3);
  // Fading to the clip that already plays at full weight changes nothing: the time stays at 0.375
  // s and the weight does not drop to 0 to climb again.
  ASSERT_TRUE(anim->CrossFade("ROLL", 0.2f));
  EXPECT_FLOAT_EQ(anim->Find("ROLL")->time, 3 * kStep);
  EXPECT_FLOAT_EQ(anim->Find("ROLL")->weight, 1.0f);
}

TEST_F(AnimationTest, CrossFadeWithoutFadeTimeIsPlay) {
  ASSERT_TRUE(anim->Play("STANDBY"));
  // With no time to fade over, the exchange is complete when the call returns; no step is needed
  // before the checks.
  ASSERT_TRUE(anim->CrossFade("EAT", 0.0f));
  EXPECT_FALSE(anim->IsPlaying("STANDBY"));
  EXPECT_FLOAT_EQ(anim->Find("EAT")->weight, 1.0f);
}

TEST_F(AnimationTest, UnknownClipPlaysNothingAndStopsNothing) {
  ASSERT_TRUE(anim->Play("STANDBY"));
  // The name has to be checked before other clips are stopped or faded; otherwise a mistyped name
  // would freeze the model.
  EXPECT_FALSE(anim->Play("WALK"));
  EXPECT_FALSE(anim->CrossFade("WALK", 0.2f));
  EXPECT_TRUE(anim->IsPlaying("STANDBY"));
  EXPECT_FALSE(anim->IsPlaying("WALK"));
}

TEST_F(AnimationTest, StopOneOrAll) {
  // On a layer of its own, ROLL can play beside STANDBY; on the same layer its Play would have
  // stopped it.
  anim->SetLayer("ROLL", 1);
  ASSERT_TRUE(anim->Play("STANDBY"));
  ASSERT_TRUE(anim->Play("ROLL"));
  Step();
  // Stop with a name rewinds that clip and leaves the others running; without a name it ends the
  // clips of both layers.
  anim->Stop("ROLL");
  EXPECT_FALSE(anim->IsPlaying("ROLL"));
  EXPECT_FLOAT_EQ(anim->Find("ROLL")->time, 0.0f);
  EXPECT_TRUE(anim->IsPlaying("STANDBY"));
  anim->Stop();
  EXPECT_FALSE(anim->IsPlaying());
}

TEST_F(AnimationTest, InactiveObjectsDoNotPlayAndDeactivationStops) {
  ASSERT_TRUE(anim->Play("STANDBY"));
  // Deactivating the object ends the clip instead of pausing it, so it does not come back when the
  // object is active again. Until then Play is refused and returns false.
  object.SetActive(false);
  EXPECT_FALSE(anim->IsPlaying());
  EXPECT_FALSE(anim->Play("EAT"));
  Step();
  object.SetActive(true);
  EXPECT_FALSE(anim->IsPlaying());
  EXPECT_TRUE(anim->Play("EAT"));

  // Disabling the component has the same effect as deactivating its object, here with the object
  // still active.
  anim->SetEnabled(false);
  EXPECT_FALSE(anim->IsPlaying());
  EXPECT_FALSE(anim->Play("EAT"));
}

// The hook runs after the clips have advanced in its frame, so the new clip ends that frame at
// time 0 and gets its first 0.125 s in the next one.
TEST_F(AnimationTest, ClipPlayedDuringAFrameStartsWithTheNext) {
  auto& driver = scene.CreateObject("Driver").AddComponent<Recorder>(trace, "driver");
  bool played = false;
  driver.onFrameHook = [&](Recorder&) {
    // Takes the result of Play, so that the ASSERT below shows both that the hook ran and that the
    // clip was accepted.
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
  // The old engine is destroyed before the new one is made. The fixture's `scene`, `object` and
  // `anim` went with it, so the rest of the test must use the new scene's objects.
  engine = std::make_unique<Engine>();
  Scene& next = StartScene("Next");
  Animation* early = nullptr;
  bool played = false;
  // Added before the first Animation exists, and so ahead of the hook that advances the clips.
  // `early` is null until the component is made below, and the handler does nothing until then.
  engine->AddPhaseHandler(FramePhase::Input, [&] {
    if (early && !played) played = early->Play("WALK");
  });
  early = &next.CreateObject("Model").AddComponent<Animation>();
  early->AddClip("WALK", 1.0f);
  Step();
  ASSERT_TRUE(played);
  // The clips advance after the handler in this same frame, yet the new clip must not be given
  // that frame's time.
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
  // Makes the first Animation of the new engine from within the running Input phase. If adding the
  // hook moved or freed the handler being run, its captures would be gone for the two lines after
  // it.
  engine->AddPhaseHandler(FramePhase::Input, [&made, &next] {
    if (made) return;
    made = &next.CreateObject("Made").AddComponent<Animation>();
    made->AddClip("WALK", 1.0f);  // the handler's captures, after the hook was added
    next.CreateObject("After");
  });
  Step();
  ASSERT_NE(made, nullptr);
  // Finding "After" shows that the handler ran to its last line with `next` still usable.
  EXPECT_NE(next.Find("After"), nullptr);
  // Played between frames, so both of the following steps count: 0.25 s.
  ASSERT_TRUE(made->Play("WALK"));
  Step(2);
  EXPECT_FLOAT_EQ(made->Find("WALK")->time, 2 * kStep);
}

TEST_F(AnimationTest, BehavioursSeeTheClipAdvancedBeforeTheyRun) {
  // The reader was created before the clip's component: the clip's time has
  // still moved on when it looks.
  auto& early = scene.CreateObject("Reader").AddComponent<Recorder>(trace, "reader");
  // Created after the reader, so creation order alone would let the reader look first.
  auto& late = scene.CreateObject("Late").AddComponent<Animation>();
  late.AddClip("A2", 2 * kStep);
  std::vector<bool> seen;
  early.onFrameHook = [&](Recorder&) { seen.push_back(late.IsPlaying("A2")); };
  ASSERT_TRUE(late.Play("A2"));
  Step(3);
  // The clip lasts two steps. The reader sees it at 0.125 s in the first frame; in the second it
  // has already reached 0.25 s and stopped. Were the reader to run first, it would see true twice.
  EXPECT_EQ(seen, (std::vector<bool>{true, false, false}));
}

// The hook that advances clips belongs to an engine. Were it added just once per process, the clip
// here would stay at time 0 after the engine is replaced.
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
  // Releases the clip's data while it plays. The Animation was given this same shared clip, so it
  // must check whether the clip is loaded at each question, not just when the clip is added.
  clip->Release();
  EXPECT_FALSE(clip->IsLoaded());
  EXPECT_EQ(clip->Bytes(), 0u);
  EXPECT_TRUE(clip->Channels().empty());
  EXPECT_FALSE(anim->Has("A1"));
  EXPECT_FALSE(anim->IsPlaying("A1"));
  EXPECT_FALSE(anim->IsPlaying());
  EXPECT_FALSE(anim->Play("A1"));
}

// ---- Poses -------------------------------------------------------------------

using Channel = AnimationClip::Channel;
using Property = Channel::Property;
using Interpolation = Channel::Interpolation;

// Builds a channel from flat key data: `values` holds a key's numbers side by side, three floats
// for a translation or scale and four for a rotation. A cubic spline has three such groups per
// key.
Channel Move(std::string target, Property property, Interpolation interpolation, std::vector<float> times,
             std::vector<float> values) {
  return Channel{std::move(target), property, interpolation, std::move(times), std::move(values)};
}

// Degrees of a rotation about +Y (x = z = 0).
float AngleAboutY(const float* q) { return 2 * std::atan2(q[1], q[3]) * kRadToDeg; }

// Samples single channels straight into a float array, without an engine or nodes, so the expected
// numbers come from the keys alone.
TEST(PoseSamplerChannelTest, InterpolationsBetweenAndBeyondTheKeys) {
  const float s = std::sqrt(0.5f);
  struct Case {
    const char* what;
    Channel channel;
    float time;
    std::vector<float> want;
  };
  // Over 2 s to (2, 4, 6): at 0.5 s a quarter of the way is done, giving (0.5, 1, 1.5). Times
  // outside the keys are clamped to the first or last key.
  const Channel linear = Move("", Property::Translation, Interpolation::Linear, {0, 2}, {0, 0, 0, 2, 4, 6});
  const Channel step = Move("", Property::Scale, Interpolation::Step, {0, 1, 2}, {1, 1, 1, 2, 2, 2, 3, 3, 3});
  // In-tangent, value, out-tangent per key: from x = 0 leaving at 1/s, to
  // x = 1 arriving flat, over 2 s.
  const Channel cubic = Move("", Property::Translation, Interpolation::CubicSpline, {0, 2},
                             {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0});
  // The same curve over 0.5 s from 1 s on, tangents scaled to keep its shape.
  const Channel cubicShort = Move("", Property::Translation, Interpolation::CubicSpline, {1, 1.5f},
                                  {0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0});
  // With s = sin 45 = cos 45 degrees, (0, s, 0, s) is a turn of 90 degrees about +Y.
  const Channel turn = Move("", Property::Rotation, Interpolation::Linear, {0, 1}, {0, 0, 0, 1, 0, s, 0, s});
  // The second key is the same quarter turn written as -q: the short way.
  const Channel turnNegated =
      Move("", Property::Rotation, Interpolation::Linear, {0, 1}, {0, 0, 0, 1, 0, -s, 0, -s});
  const Channel weights = Move("", Property::Weights, Interpolation::Linear, {0, 1}, {0, 1, 1, 0});
  // The nines are tangents. With one key there is no interval to use them on, so the middle group
  // (1, 2, 3) has to come out, even at a time before the key.
  const Channel single = Move("", Property::Translation, Interpolation::CubicSpline, {0.5f}, {9, 9, 9, 1, 2, 3, 9, 9, 9});
  for (const Case& c : {
           Case{"linear before the first key", linear, -1, {0, 0, 0}},
           Case{"linear between", linear, 0.5f, {0.5f, 1, 1.5f}},
           Case{"linear after the last key", linear, 3, {2, 4, 6}},
           Case{"step holds the key before", step, 1.999f, {2, 2, 2}},
           Case{"step on a key", step, 1, {2, 2, 2}},
           Case{"step at the end", step, 2, {3, 3, 3}},
           // Hermite basis at u = 1/4 with the tangent times the 2 s interval:
           // 0.140625 * 2 + 0.15625.
           Case{"cubic spline", cubic, 0.5f, {0.4375f, 0, 0}},
           Case{"cubic spline midway", cubic, 1, {0.75f, 0, 0}},
           Case{"cubic spline on a short interval", cubicShort, 1.125f, {0.4375f, 0, 0}},
           Case{"cubic spline at its last key", cubic, 2, {1, 0, 0}},
           Case{"cubic spline of one key", single, 0, {1, 2, 3}},
           Case{"weights", weights, 0.25f, {0.25f, 0.75f}},
       }) {
    SCOPED_TRACE(c.what);
    // Filled with NaN so that a number the sampler fails to write cannot pass: a comparison with
    // NaN is false.
    std::vector<float> got(c.channel.Width(), NAN);
    ASSERT_EQ(got.size(), c.want.size());
    PoseSampler::SampleChannel(c.channel, c.time, got.data());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-5f) << i;
  }
  // Rotations are slerped: a quarter of a quarter turn is 22.5 degrees (a
  // normalised lerp would give 21.6), the short way round, normalised.
  for (const Channel* c : {&turn, &turnNegated}) {
    // For the negated key, going the long way round would give 67.5 degrees here instead of 22.5.
    float q[4];
    PoseSampler::SampleChannel(*c, 0.25f, q);
    EXPECT_NEAR(std::fabs(AngleAboutY(q)), 22.5f, 1e-3f);
    EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0f, 1e-5f);
  }
}

// Adds a chain of nodes, Model, Arm, Hand, for clips to move. The arm starts at y = 5, so a clip
// that writes it, or leaves it alone, can be told by y as well as by x.
class PoseTest : public AnimationTest {
 protected:
  PoseTest() : arm(object.AddChild("Arm")), hand(arm.AddChild("Hand")) {
    arm.SetLocalPose({0, 5, 0}, Quat::Identity(), {1, 1, 1});
  }
  // A clip that holds `target` at `x` on the X axis.
  std::shared_ptr<AnimationClip> Hold(const char* name, const char* target, float x) {
    // Both keys have the same value, so the sample is `x` at whatever time the clip stands and a
    // test can look at weights alone.
    return std::make_shared<AnimationClip>(
        name, 1.0f, std::vector<Channel>{Move(target, Property::Translation, Interpolation::Linear, {0, 1},
                                              {x, 0, 0, x, 0, 0})});
  }

  SceneObject& arm;
  SceneObject& hand;
};

TEST_F(PoseTest, PlayingClipMovesItsNodeEveryFrameAndAOnceClipKeepsItsLastKey) {
  anim->AddClip(std::make_shared<AnimationClip>(
      "REACH", 1.0f,
      std::vector<Channel>{Move("Arm", Property::Translation, Interpolation::Linear, {0, 1}, {0, 0, 0, 8, 0, 0})}));
  Step();
  EXPECT_EQ(arm.LocalPosition(), (Vec3{0, 5, 0}));  // nothing plays: the node is left alone
  ASSERT_TRUE(anim->Play("REACH"));
  for (int i = 1; i <= 7; ++i) {
    Step();
    SCOPED_TRACE(i);
    // 8 units over 1 s is one unit per step. The channel writes the whole position, so y falls
    // from 5 to the key's 0.
    EXPECT_FLOAT_EQ(arm.LocalPosition().x, 8 * i * kStep);
    EXPECT_FLOAT_EQ(arm.LocalPosition().y, 0);
  }
  // The pose of the last key has to be written before the clip stops and rewinds; sampling after
  // the rewind would throw the arm back to x = 0.
  Step();  // the end: stopped, at the last key
  EXPECT_FALSE(anim->IsPlaying("REACH"));
  EXPECT_FLOAT_EQ(arm.LocalPosition().x, 8);
  // Once stopped, the clip no longer writes its node, so a position set by other code stays.
  arm.SetLocalPosition({1, 2, 3});
  Step();
  EXPECT_EQ(arm.LocalPosition(), (Vec3{1, 2, 3}));
}

TEST_F(PoseTest, SpeedAndLoopSetTheTimeSampled) {
  anim->AddClip(std::make_shared<AnimationClip>(
      "SWING", 1.0f,
      std::vector<Channel>{Move("Arm", Property::Translation, Interpolation::Linear, {0, 1}, {0, 0, 0, 8, 0, 0})}));
  anim->SetWrapMode("SWING", WrapMode::Loop);
  anim->SetSpeed("SWING", 2);
  ASSERT_TRUE(anim->Play("SWING"));
  Step(5);  // 1.25 s of clip time: 0.25 into the second round
  EXPECT_FLOAT_EQ(arm.LocalPosition().x, 2);
  // Going backwards from 0.25 by 0.375 gives -0.125, which must wrap to 0.875 and not stay
  // negative: x = 8 * 0.875 = 7.
  anim->SetSpeed("SWING", -1);
  Step(3);  // back 0.375 s, through the start, to 0.875
  EXPECT_FLOAT_EQ(arm.LocalPosition().x, 7);
}

TEST_F(PoseTest, ClipsOnOneNodeBlendByTheirWeights) {
  anim->AddClip(Hold("LEFT", "Arm", 1));
  anim->AddClip(Hold("RIGHT", "Arm", 4));
  // Separate layers let both clips play at full weight; on one layer the second Play would stop
  // the first.
  anim->SetLayer("RIGHT", 1);
  ASSERT_TRUE(anim->Play("LEFT"));
  ASSERT_TRUE(anim->Play("RIGHT"));
  Step();
  EXPECT_FLOAT_EQ(arm.LocalPosition().x, 2.5f);  // weights 1 and 1, normalised
  EXPECT_FLOAT_EQ(arm.LocalPosition().y, 0);
}

TEST_F(PoseTest, CrossFadeBlendsAtItsMidpointAndTowardTheRestPoseBelowAWeightOfOne) {
  const float s = std::sqrt(0.5f);
  anim->AddClip(Hold("IDLE", "Arm", 1));
  anim->AddClip(std::make_shared<AnimationClip>(
      "WAVE", 1.0f,
      std::vector<Channel>{Move("Arm", Property::Translation, Interpolation::Linear, {0, 1}, {3, 0, 0, 3, 0, 0}),
                           // A quarter turn about +Y: a node only this clip moves.
                           Move("Arm/Hand", Property::Rotation, Interpolation::Step, {0}, {0, s, 0, s})}));
  ASSERT_TRUE(anim->Play("IDLE"));
  Step();
  // The fade takes two steps, so the next step lands exactly on its middle.
  ASSERT_TRUE(anim->CrossFade("WAVE", 2 * kStep));
  Step();  // the midpoint: both at weight 0.5
  ASSERT_FLOAT_EQ(anim->Find("WAVE")->weight, 0.5f);
  // Both clips move the arm and their weights fill up to 1, so the rest pose has no share: 0.5 * 1
  // + 0.5 * 3 = 2.
  EXPECT_FLOAT_EQ(arm.LocalPosition().x, 2);
  // The hand has 0.5 of its turn and 0.5 of its rest pose (no turn).
  EXPECT_NEAR(hand.LocalRotation().EulerAngles().y, 45, 1e-3f);
  Step();
  // IDLE has faded out, so WAVE alone sets both nodes at full weight.
  EXPECT_FLOAT_EQ(arm.LocalPosition().x, 3);
  EXPECT_NEAR(hand.LocalRotation().EulerAngles().y, 90, 1e-3f);
}

TEST_F(PoseTest, ChannelsOfMissingNodesAndDisabledComponentsMoveNothing) {
  anim->AddClip(Hold("GHOST", "NoSuchNode", 7));
  anim->AddClip(Hold("IDLE", "Arm", 1));
  anim->SetLayer("IDLE", 1);
  // A clip whose target node does not exist still plays; its channel is passed over without an
  // error.
  ASSERT_TRUE(anim->Play("GHOST"));
  Step();
  EXPECT_EQ(arm.LocalPosition(), (Vec3{0, 5, 0}));
  ASSERT_TRUE(anim->Play("IDLE"));
  Step();
  // GHOST is still playing on the other layer, but it has no share in the arm: the position is
  // exactly IDLE's 1, not a blend.
  EXPECT_FLOAT_EQ(arm.LocalPosition().x, 1);
  arm.SetLocalPosition({});
  // Removes a node below the animated object and then disables the component, so the steps after
  // it show that no clip writes the arm any more. `hand` must not be used from here on.
  SceneObject::Destroy(&hand);
  anim->SetEnabled(false);
  Step(2);
  EXPECT_EQ(arm.LocalPosition(), (Vec3{}));
}

}  // namespace
}  // namespace quandelle
