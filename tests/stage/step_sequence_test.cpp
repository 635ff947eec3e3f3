// Step stories: the stage objects "A1" to "A5" tapped in turn, the stage
// clips and the wait for their end, the hidden objects ("four" after stage
// 4), the effect holder and its search, the voice-overs, the end with the
// reset button, StringScenenReset and the reset notification.
#include "stage/ar_stage.h"

#include <gtest/gtest.h>

#include <functional>

#include "../support/panel_fixture.h"
#include "content/static_helper.h"
#include "platform/media/animation.h"

namespace quandelle {
namespace {

using testing::PlayingSounds;
using testing::Sound;

// Builds children below `parent` from a small tree text: names separated by
// ",", a child list in "(...)" after a name: "a,b(c,d(e)),f".
void Grow(SceneObject& parent, const std::string& tree, size_t& at) {
  while (at < tree.size() && tree[at] != ')') {
    size_t end = tree.find_first_of(",()", at);
    if (end == std::string::npos) end = tree.size();
    SceneObject& child = parent.AddChild(tree.substr(at, end - at));
    at = end;
    if (at < tree.size() && tree[at] == '(') {
      ++at;
      Grow(child, tree, at);
      ++at;  // ')'
    }
    if (at < tree.size() && tree[at] == ',') ++at;
  }
}

// The path of `object` below `root` ("b/d/e").
std::string PathBelow(const SceneObject* object, const SceneObject& root) {
  std::string path;
  for (; object && object != &root; object = object->Parent()) path = object->Name() + (path.empty() ? "" : "/") + path;
  return path;
}

TEST(FindARStage, SearchesOnlyTheFirstChildThatHasChildren) {
  struct Case {
    const char* tree;
    const char* found;  // path below the root, "" for none
  };
  const Case cases[] = {
      {"fx", "fx"},
      {"a,b,fx", "fx"},                          // leaves are passed over
      {"fx(texiao),rig(fx)", "fx"},              // a direct child comes first
      {"a,rig(bone(fx(texiao)))", "rig/bone/fx"},  // down the first branch
      {"rig(bone),fx", ""},                      // the branch ends the loop: later siblings unseen
      {"rig(bone),other(fx)", ""},               // the second branch is never searched
      {"rig(a,b(c),fx),x", ""},                  // inside the branch the same rule: b ends it
      {"rig(a,fx,b(fx)),x", "rig/fx"},
      {"a,b,c", ""},
      {"", ""},
  };
  Engine engine;
  engine.RegisterScene("ARTarget", [](Scene&) {});
  engine.StartWith("ARTarget");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tree);
    SceneObject& root = engine.ActiveScene()->CreateObject("model");
    size_t at = 0;
    Grow(root, c.tree, at);
    ObjectRef found = ARStage::FindARStage("fx", root);
    EXPECT_EQ(PathBelow(found.Get(), root), c.found);
    EXPECT_EQ(static_cast<bool>(found), std::string(c.found) != "");
  }
}

// ---- stories on the stage -------------------------------------------------

class StepStoryTest : public testing::PanelTest {
 protected:
  StepStoryTest() {
    StartPanel();  // registers the reset button "Reset"
    Frame();
  }

  // A story actor "Tale" with voice-overs "one" to "five" and "end", long
  // enough to be still playing when a test looks.
  ARActor& Tale(int32_t stages, std::optional<std::string> particle = "fx") {
    ARActor& tale = Actor("Tale", INTERACT::STRING, KIND::OTHEROBJECT);
    tale.stateAllNum = stages;
    tale.ParticleName = std::move(particle);
    StringStep& s = tale.stringStep;
    s.OneStepAC = Sound("one", 10);
    s.TwoSetpAC = Sound("two", 10);
    s.ThreeSetpAC = Sound("three", 10);
    s.FourSetpAC = Sound("four", 10);
    s.FiveSetpAC = Sound("five", 10);
    s.EndVoiceover = Sound("end", 10);
    return tale;
  }

  // The story model as the opening leaves it: the stage clips "A2" to "A5"
  // (1 s) on the model, "A1" (2 s) on its child "Tale", the stage objects
  // with "A1" shown, the object "four", and the effect holder "fx" with its
  // inactive effect "texiao" down the first branch with children.
  SceneObject& PlaceTale(ARActor& tale) {
    model = &Place(tale, {{"A2", 1}, {"A3", 1}, {"A4", 1}, {"A5", 1}, {"A1R", 1}});
    for (int n = 1; n <= 5; ++n) model->AddChild("A" + std::to_string(n)).SetActive(n == 1);
    model->AddChild("four");
    model->AddChild("Tale").AddComponent<Animation>().AddClip("A1", 2);
    size_t at = 0;
    Grow(*model, "rig(bone(fx(texiao)))", at);
    Effect().SetActive(false);
    return *model;
  }

  SceneObject& Child(const std::string& name) { return *model->FindChild(name); }
  SceneObject& Effect() { return *model->FindDescendant("texiao"); }
  SceneObject& ResetButton() { return *panel->ResetButton; }

  // A tap whose selection is the model's object `name`.
  void Tap(const std::string& name) {
    SceneObject* object = model->FindDescendant(name);
    ASSERT_NE(object, nullptr) << name;
    ARStage::allowTouch = true;
    stage->OnTap(TapGesture{object, object->WorldPosition()});
  }

  SceneObject* model = nullptr;
};

struct StoryCase {
  const char* name;
  int32_t stateAllNum;
  int lastStage;  // the stage the story stops after
  bool ends;      // end voice-over and reset button
};

class StoryRun : public StepStoryTest, public ::testing::WithParamInterface<StoryCase> {};

TEST_P(StoryRun, EveryStageInTurnUpToTheEnd) {
  const StoryCase& c = GetParam();
  PlaceTale(Tale(c.stateAllNum));
  const char* const voices[] = {"", "one", "two", "three", "four", "five"};
  for (int n = 1; n <= c.lastStage; ++n) {
    SCOPED_TRACE("stage " + std::to_string(n));
    const std::string object = "A" + std::to_string(n);
    EXPECT_TRUE(Child(object).ActiveSelf()) << "shown before its tap";
    Tap(object);
    EXPECT_EQ(ARStage::state, n);
    EXPECT_TRUE(stage->reback);
    if (n == 1) {
      Animation& holder = AnimationOf(Child("Tale"));
      EXPECT_TRUE(holder.IsPlaying("A1"));
      EXPECT_FLOAT_EQ(holder.Find("A1")->speed, 0.5f);
      EXPECT_TRUE(Effect().ActiveSelf());
    } else {
      EXPECT_TRUE(AnimationOf(*model).IsPlaying(object));
    }
    RunFor(2);  // the clip ends, the next object shows 0.5 s later
    EXPECT_FALSE(stage->reback);
    EXPECT_EQ(ARStage::state, n);
    if (n == 4) {
      EXPECT_FALSE(Child("four").ActiveSelf());
      EXPECT_TRUE(Child("A4").ActiveSelf()) << "stage 4 hides \"four\", not \"A4\"";
    } else {
      EXPECT_FALSE(Child(object).ActiveSelf());
    }
    if (n < c.lastStage) {
      EXPECT_EQ(PlayingSounds(*engine), std::vector<std::string>{voices[n + 1]});
      EXPECT_TRUE(Child("A" + std::to_string(n + 1)).ActiveSelf());
      EXPECT_FALSE(ResetButton().ActiveSelf());
    }
  }
  if (c.ends) {
    EXPECT_EQ(PlayingSounds(*engine), std::vector<std::string>{"end"});
    EXPECT_TRUE(ResetButton().ActiveSelf());
    EXPECT_EQ(Effect().ActiveSelf(), c.lastStage != 1) << "only a one-stage story switches the effect off";
  } else {
    // Stopped: no end voice-over (the last voice-over goes on) and no reset.
    RunFor(2);
    EXPECT_EQ(PlayingSounds(*engine), std::vector<std::string>{"five"});
    EXPECT_FALSE(ResetButton().ActiveSelf());
    EXPECT_EQ(ARStage::state, 5);
    for (int n = 1; n <= 5; ++n) Tap("A" + std::to_string(n));
    EXPECT_EQ(ARStage::state, 5);
    EXPECT_FALSE(stage->reback);
  }
}

INSTANTIATE_TEST_SUITE_P(Stories, StoryRun,
                         ::testing::Values(StoryCase{"one", 1, 1, true}, StoryCase{"three", 3, 3, true},
                                           StoryCase{"five", 5, 5, true}, StoryCase{"zero", 0, 5, false},
                                           StoryCase{"six", 6, 5, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StepStoryTest, AStageWaitsForItsClipOnTheModelAndShowsTheNextHalfASecondLater) {
  PlaceTale(Tale(3));
  Tap("A1");
  RunFor(2);
  Tap("A2");
  RunFor(0.85);
  EXPECT_TRUE(stage->reback) << "\"A2\" is still playing";
  EXPECT_EQ(PlayingSounds(*engine), std::vector<std::string>{"two"});
  EXPECT_TRUE(Child("A2").ActiveSelf());
  RunFor(0.3);
  EXPECT_FALSE(stage->reback);
  EXPECT_EQ(PlayingSounds(*engine), std::vector<std::string>{"three"});
  EXPECT_FALSE(Child("A2").ActiveSelf()) << "hidden 1 s after the tap";
  EXPECT_FALSE(Child("A3").ActiveSelf()) << "shown only 0.5 s after the clip's end";
  RunFor(0.6);
  EXPECT_TRUE(Child("A3").ActiveSelf());
}

// Stage 1's clip plays on the child named after the actor, but the end is
// read from the model's own animation, which has no "A1": the next update
// already ends the stage while the child's clip is still running.
TEST_F(StepStoryTest, StageOneEndsByTheModelsOwnAnimation) {
  PlaceTale(Tale(1));
  Tap("A1");
  Frame();
  EXPECT_TRUE(AnimationOf(Child("Tale")).IsPlaying("A1"));
  EXPECT_FALSE(stage->reback);
  EXPECT_EQ(PlayingSounds(*engine), std::vector<std::string>{"end"});
  EXPECT_FALSE(Effect().ActiveSelf());
  EXPECT_TRUE(ResetButton().ActiveSelf());
}

TEST_F(StepStoryTest, TapsOutOfTurnOrOnOtherObjectsDoNothing) {
  PlaceTale(Tale(5));
  Tap("A1");
  RunFor(2);
  ASSERT_EQ(ARStage::state, 1);
  Child("A3").SetActive(true);
  for (const char* name : {"A3", "A1", "A5", "four", "Tale", "rig", "texiao"}) {
    SCOPED_TRACE(name);
    Tap(name);
    EXPECT_EQ(ARStage::state, 1);
    EXPECT_FALSE(stage->reback);
    EXPECT_FALSE(AnimationOf(*model).IsPlaying());
  }
  EXPECT_EQ(PlayingSounds(*engine), std::vector<std::string>{"two"});
  RunFor(2);
  EXPECT_TRUE(Child("A3").ActiveSelf()) << "a refused tap hides nothing";
}

// A tap that fits the next stage while a clip still runs starts it at once;
// the earlier clip's end is then never handled.
TEST_F(StepStoryTest, TheNextStageTappedDuringAClipSkipsTheEarlierEnd) {
  PlaceTale(Tale(5));
  Tap("A1");
  RunFor(2);
  Tap("A2");
  Tap("A3");
  EXPECT_EQ(ARStage::state, 3);
  EXPECT_TRUE(AnimationOf(*model).IsPlaying("A3"));
  RunFor(2);
  EXPECT_EQ(PlayingSounds(*engine), std::vector<std::string>{"four"}) << "no voice-over of stage three";
  EXPECT_FALSE(Child("A2").ActiveSelf());
  EXPECT_FALSE(Child("A3").ActiveSelf());
  EXPECT_TRUE(Child("A4").ActiveSelf());
}

TEST_F(StepStoryTest, ResetAfterTheEndTellsTheStoryAgain) {
  PlaceTale(Tale(1));
  Tap("A1");
  RunFor(2);
  ASSERT_TRUE(ResetButton().ActiveSelf());
  panel->StringScenenReset(panel->ResetButton, false);
  EXPECT_EQ(ARStage::state, 0);
  EXPECT_EQ(PlayingSounds(*engine), std::vector<std::string>{"one"});
  EXPECT_TRUE(Child("A1").ActiveSelf());
  EXPECT_FALSE(ResetButton().ActiveSelf());
  EXPECT_FALSE(Effect().ActiveSelf());

  Tap("A1");
  EXPECT_EQ(ARStage::state, 1);
  EXPECT_TRUE(Effect().ActiveSelf()) << "the effect starts again";
  EXPECT_TRUE(AnimationOf(Child("Tale")).IsPlaying("A1"));
  RunFor(2);
  EXPECT_TRUE(ResetButton().ActiveSelf());
  EXPECT_EQ(PlayingSounds(*engine), std::vector<std::string>{"end"});
}

TEST_F(StepStoryTest, ResetLeavesTheLaterObjectsAndTheEffectAsTheyAre) {
  PlaceTale(Tale(3));
  for (const char* stage : {"A1", "A2", "A3"}) {
    Tap(stage);
    RunFor(2);
  }
  ASSERT_TRUE(ResetButton().ActiveSelf());
  EXPECT_TRUE(Effect().ActiveSelf()) << "a story of more stages leaves the effect on";
  panel->StringScenenReset(nullptr, true);
  EXPECT_TRUE(Child("A1").ActiveSelf());
  for (const char* hidden : {"A2", "A3", "A4", "A5"}) EXPECT_FALSE(Child(hidden).ActiveSelf()) << hidden;
  EXPECT_TRUE(Effect().ActiveSelf());
  Tap("A1");
  RunFor(2);
  EXPECT_TRUE(Child("A2").ActiveSelf());
  EXPECT_EQ(PlayingSounds(*engine), std::vector<std::string>{"two"});
}

TEST_F(StepStoryTest, MissingClipsEffectAndAnimationDoNotStopTheStory) {
  struct Case {
    const char* name;
    std::function<void(SceneObject& model, ARActor&)> spoil;
  };
  const Case cases[] = {
      {"no effect holder named", [](SceneObject&, ARActor& a) { a.ParticleName.reset(); }},
      {"effect holder not found", [](SceneObject&, ARActor& a) { a.ParticleName = "nothere"; }},
      {"holder without \"texiao\"", [](SceneObject& m, ARActor&) { SceneObject::Destroy(m.FindDescendant("texiao")); }},
      {"no clip \"A2\"", [](SceneObject& m, ARActor&) { AnimationOf(m).RemoveClip("A2"); }},
      {"no child \"Tale\"", [](SceneObject& m, ARActor&) { SceneObject::Destroy(m.FindChild("Tale")); }},
      {"own animation disabled", [](SceneObject& m, ARActor&) {
         AnimationOf(m).SetEnabled(false);
         SceneObject::Destroy(m.FindChild("Tale"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ARStage::ResetForTests();
    ARActor& tale = Tale(2);
    PlaceTale(tale);
    c.spoil(*model, tale);
    Frame();
    Tap("A1");
    RunFor(2);
    EXPECT_TRUE(Child("A2").ActiveSelf());
    Tap("A2");
    RunFor(2);
    EXPECT_EQ(ARStage::state, 2);
    EXPECT_TRUE(ResetButton().ActiveSelf());
    EXPECT_EQ(PlayingSounds(*engine), std::vector<std::string>{"end"});
    panel->StringScenenReset(nullptr, false);
    SceneObject::Destroy(model->Parent());
    Frame();
  }
}

TEST_F(StepStoryTest, AMissingVoiceOverPlaysNothingButTheEndStopsTheSounds) {
  ARActor& tale = Tale(2);
  tale.stringStep.TwoSetpAC = nullptr;
  tale.stringStep.EndVoiceover = nullptr;
  PlaceTale(tale);
  ButtonEvent::PlaySound(*engine, Sound("song", 30), 1, 1, true);
  Tap("A1");
  RunFor(2);
  EXPECT_EQ(PlayingSounds(*engine), std::vector<std::string>{"song"}) << "a missing voice-over stops nothing";
  Tap("A2");
  RunFor(2);
  EXPECT_TRUE(PlayingSounds(*engine).empty()) << "the end is played without a test";
  EXPECT_TRUE(ResetButton().ActiveSelf());
}

// The reset plays the voice-over of step one through the sound player even
// when it is not loaded: the end voice-over stops all the same.
TEST_F(StepStoryTest, ResetWithoutAStepOneVoiceOverStopsTheEnd) {
  ARActor& tale = Tale(1);
  tale.stringStep.OneStepAC = nullptr;
  PlaceTale(tale);
  Tap("A1");
  RunFor(2);
  ASSERT_EQ(PlayingSounds(*engine), std::vector<std::string>{"end"});
  panel->StringScenenReset(panel->ResetButton, false);
  EXPECT_TRUE(PlayingSounds(*engine).empty());
  EXPECT_TRUE(Child("A1").ActiveSelf());
  EXPECT_EQ(ARStage::state, 0);
}

TEST_F(StepStoryTest, ObjectsChangeOnlyWhileTheActorIsOnTheStage) {
  ARActor& tale = Tale(3);
  PlaceTale(tale);
  Tap("A1");
  ARStage::delActorFromStage(&tale);
  EXPECT_EQ(ARStage::state, 0);
  RunFor(2);
  EXPECT_TRUE(Child("A1").ActiveSelf()) << "no main actor when the wait ended";
  EXPECT_FALSE(Child("A2").ActiveSelf());
}

TEST_F(StepStoryTest, ResetNotificationActsOnlyForAnActorWithResetAnimation) {
  for (bool isResetAni : {false, true}) {
    SCOPED_TRACE(isResetAni ? "isResetAni" : "no reset animation");
    ARStage::ResetForTests();
    ARActor& tale = Tale(3);
    tale.isResetAni = isResetAni;
    PlaceTale(tale);
    Tap("A1");
    RunFor(2);
    ASSERT_FALSE(Child("A1").ActiveSelf());
    panel->ResetOneEvent(nullptr);  // raises the notification the stage listens to
    EXPECT_EQ(AnimationOf(*model).IsPlaying("A1R"), isResetAni);
    RunFor(0.6);
    EXPECT_EQ(Child("A1").ActiveSelf(), isResetAni);
    EXPECT_EQ(ARStage::state, 1) << "the stage number is kept";
    SceneObject::Destroy(model->Parent());
    Frame();
  }
}

}  // namespace
}  // namespace quandelle
