/*
 * Checks which buttons and which lock object are visible as actors enter and leave the AR stage.
 * The fixture fills the global name tables with hidden buttons and a visible lock, the tests add
 * and remove actors through static calls, and Active reads the result back through the same
 * tables. Stage state, helper events and tables are static, so they are reset before each test.
 * One test adds the stage as a component instead, to follow its event listeners over its life.
 */
#include "stage/ar_stage.h"

#include <gtest/gtest.h>

#include "content/static_helper.h"
#include "frame/global_settings.h"
#include "platform/core/engine.h"

namespace quandelle {
namespace {

class StageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ARStage::ResetForTests();
    StaticHelper::ResetForTesting();
    Global::ApplyDefaults();
    engine_.RegisterScene("ARTarget", [](Scene&) {});
    engine_.StartWith("ARTarget");
    scene_ = engine_.ActiveScene();
    for (const char* name : {"Speak", "Howl", "Claw"}) {
      SceneObject& b = scene_->CreateObject(name);
      // Hidden from the start, so that a later active state shows that something switched the
      // button on.
      b.SetActive(false);
      Global::Buttons[name] = &b;
    }
    SceneObject& lock = scene_->CreateObject("Lock");
    Global::Lockobj["Lock"] = &lock;
  }
  void TearDown() override {
    Global::ApplyDefaults();
    ARStage::ResetForTests();
  }

  ARActor& Actor(const std::string& name, INTERACT interact, std::vector<std::string> buttons) {
    auto a = std::make_unique<ARActor>();
    a->name = name;
    a->interact = interact;
    a->buttons = std::move(buttons);
    return ARStage::Actors.Register(std::move(a));
  }
  // Buttons are looked up before locks; the name must be registered in one of the two tables, as
  // the result is used without a null check.
  bool Active(const char* name) { return Global::Buttons.count(name) ? Global::Buttons[name]->ActiveSelf() : Global::Lockobj[name]->ActiveSelf(); }

  Engine engine_;
  Scene* scene_ = nullptr;
};

TEST_F(StageTest, ShowsTheMainActorsButtonsAndSkipsUnknownNames) {
  // The unknown name stands between two known ones: Speak is shown only if the loop goes on after
  // it.
  ARActor& rex = Actor("Rex", INTERACT::AND, {"Howl", "NoSuchButton", "Speak"});
  ARStage::addActorToStage(&rex);
  EXPECT_EQ(ARStage::MainActor, &rex);
  EXPECT_TRUE(Active("Howl"));
  EXPECT_TRUE(Active("Speak"));
  EXPECT_FALSE(Active("Claw"));
  EXPECT_TRUE(Active("Lock"));
}

TEST_F(StageTest, AloneActorHidesTheLockUntilAnyActorLeaves) {
  ARActor& stone = Actor("Stone", INTERACT::ALONE, {});
  ARActor& rex = Actor("Rex", INTERACT::AND, {});
  ARStage::addActorToStage(&stone);
  EXPECT_FALSE(Active("Lock"));
  ARStage::state = 3;
  // Rex never entered, yet its leaving clears Stone as main actor and sets the state from 3 back
  // to 0.
  ARStage::delActorFromStage(&rex);  // whichever actor leaves
  EXPECT_TRUE(Active("Lock"));
  EXPECT_EQ(ARStage::MainActor, nullptr);
  EXPECT_EQ(ARStage::state, 0);
}

TEST_F(StageTest, TwoPagesInViewThenTheFirstIsLost) {
  ARActor& a = Actor("A", INTERACT::AND, {"Speak"});
  ARActor& b = Actor("B", INTERACT::AND, {"Howl"});
  ARStage::addActorToStage(&a);
  ARStage::addActorToStage(&b);
  EXPECT_EQ(ARStage::MainActor, &b);
  EXPECT_TRUE(Active("Speak"));  // A's buttons stay: nobody hid them
  EXPECT_TRUE(Active("Howl"));
  ARStage::delActorFromStage(&a);
  EXPECT_EQ(ARStage::MainActor, nullptr);
  for (const char* n : {"Speak", "Howl", "Claw"}) EXPECT_FALSE(Active(n)) << n;
}

TEST_F(StageTest, EmptyButtonListShowsNothingAndLeavingStillHidesAll) {
  ARActor& quiet = Actor("Quiet", INTERACT::AND, {});
  // Switched on by hand and in no actor's list, so its hiding below shows that leaving covers the
  // registered buttons, not just the actor's own.
  Global::Buttons["Claw"]->SetActive(true);
  ARStage::addActorToStage(&quiet);
  EXPECT_FALSE(Active("Speak"));
  ARStage::delActorFromStage(&quiet);
  EXPECT_FALSE(Active("Claw"));
}

TEST_F(StageTest, MissingLockRegistrationIsSkipped) {
  Global::Lockobj.clear();
  ARActor& stone = Actor("Stone", INTERACT::ALONE, {"Speak"});
  ARStage::addActorToStage(&stone);
  ARStage::delActorFromStage(&stone);
  // Speak was shown on entering; hidden again, it proves that leaving got past the missing lock.
  EXPECT_FALSE(Active("Speak"));
}

TEST_F(StageTest, ListensWhileAliveAndAnyMissEndsAWalk) {
  SceneObject& main = scene_->CreateObject("Main");
  main.AddComponent<ARStage>();
  EXPECT_EQ(StaticHelper::missTargetEvent.Count(), 1u);
  EXPECT_EQ(StaticHelper::foundTargetEvent.Count(), 1u);
  EXPECT_EQ(StaticHelper::stringResetOneEvent.Count(), 1u);
  // Re-enabling does not add the listeners again.
  main.SetActive(false);
  main.SetActive(true);
  EXPECT_EQ(StaticHelper::missTargetEvent.Count(), 1u);

  ARStage::hasTarget = true;
  StaticHelper::FoundTarge();
  EXPECT_TRUE(ARStage::hasTarget);
  StaticHelper::MissTarget();
  EXPECT_FALSE(ARStage::hasTarget);

  SceneObject::Destroy(&main);
  // Destroy takes effect in a frame, so the listeners are counted only after one has run.
  engine_.RunFrame(1.0f / 60);
  EXPECT_EQ(StaticHelper::missTargetEvent.Count(), 0u);
  EXPECT_EQ(StaticHelper::foundTargetEvent.Count(), 0u);
  EXPECT_EQ(StaticHelper::stringResetOneEvent.Count(), 0u);
}

TEST_F(StageTest, ButtonDestroyedWithItsSceneIsSkipped) {
  ARActor& rex = Actor("Rex", INTERACT::AND, {"Speak", "Howl"});
  SceneObject::Destroy(Global::Buttons["Speak"].Get());
  // After this frame the button is gone but the test leaves its table entry, so showing and hiding
  // both meet a dead reference.
  engine_.RunFrame(1.0f / 60);
  ARStage::addActorToStage(&rex);
  EXPECT_TRUE(Active("Howl"));
  ARStage::delActorFromStage(&rex);
  EXPECT_FALSE(Active("Howl"));
}

}  // namespace
}  // namespace quandelle
