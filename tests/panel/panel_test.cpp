// The control panel itself: its start (registries, orientation, handlers,
// listeners, the menu slide), names registered twice and a second start,
// the first-use manual and its stored preference, the toggle, the tap gate
// of every control, and the speech, claw, howl and fly buttons.
#include "panel/button_event.h"

#include <gtest/gtest.h>

#include <functional>

#include "../support/panel_fixture.h"
#include "content/static_helper.h"
#include "platform/view/camera.h"
#include "platform/view/screen.h"
#include "platform/core/physics.h"
#include "platform/core/preferences.h"
#include "platform/view/tween.h"
#include "platform/view/ui_events.h"

namespace quandelle {
namespace {

using testing::PlayingSounds;
using testing::Sound;
using testing::SourceOf;

// Active flags of `root` and everything below it, depth first.
std::vector<bool> ActiveFlags(const SceneObject& root) {
  // The flags carry no names, so two results compare meaningfully only while the tree keeps its
  // shape; a child added between two calls would shift the later entries.
  std::vector<bool> flags{root.ActiveSelf()};
  for (const auto& child : root.Children())
    for (bool f : ActiveFlags(*child)) flags.push_back(f);
  return flags;
}

class PanelStartTest : public testing::PanelTest {};

TEST_F(PanelStartTest, RegistersItsControlsForcesLandscapeAndListens) {
  Screen::Of(*engine).SetOrientation(ScreenOrientation::Portrait);
  const size_t found = StaticHelper::foundTargetEvent.Count();
  const size_t missed = StaticHelper::missTargetEvent.Count();
  StartPanel();

  EXPECT_EQ(Screen::Of(*engine).Orientation(), ScreenOrientation::LandscapeLeft);
  ASSERT_EQ(Global::Buttons.size(), std::size(kRightNames));
  for (const char* name : kRightNames) EXPECT_EQ(Global::Buttons[name], Right(name)) << name;
  ASSERT_EQ(Global::Lockobj.size(), 1u);
  EXPECT_EQ(Global::Lockobj["Lock"], panel->LockGameObj);
  ASSERT_EQ(Global::ResetBtn.size(), 1u);
  EXPECT_EQ(Global::ResetBtn["Reset"], panel->ResetButton);
  EXPECT_EQ(StaticHelper::foundTargetEvent.Count(), found + 1);
  EXPECT_EQ(StaticHelper::missTargetEvent.Count(), missed + 1);

  // The listeners only write log lines.
  const std::vector<bool> before = ActiveFlags(*panelObject);
  StaticHelper::FoundTarge();
  StaticHelper::MissTarget();
  EXPECT_EQ(CountLines("MenuRoot is True !!!!!!!!!!!!!!!!!!!!!!!!"), 1u);
  EXPECT_EQ(CountLines("MenuRoot is null !!!!!!!!!!!!!!!!!!!!!!!!"), 0u);
  EXPECT_EQ(CountLines("MenuRoot is Lost !!!!!!!!!!!!!!!!!!!!!!!!"), 1u);
  EXPECT_EQ(ActiveFlags(*panelObject), before);
  panel->MenuRoot = nullptr;
  StaticHelper::FoundTarge();
  EXPECT_EQ(CountLines("MenuRoot is null !!!!!!!!!!!!!!!!!!!!!!!!"), 1u);

  // Enabled again: no second start.
  panelObject->SetActive(false);
  panelObject->SetActive(true);
  EXPECT_EQ(StaticHelper::foundTargetEvent.Count(), found + 1);

  SceneObject::Destroy(panelObject);
  Frame();
  EXPECT_EQ(StaticHelper::foundTargetEvent.Count(), found);
  EXPECT_EQ(StaticHelper::missTargetEvent.Count(), missed);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(PanelStartTest, PreparesTheMenuSlideWithoutMovingTheMenu) {
  StartPanel();
  PositionTween* slide = panel->MenuSlide();
  ASSERT_NE(slide, nullptr);
  EXPECT_EQ(&slide->Object(), panel->RemovableMenu.Get());
  EXPECT_FALSE(slide->Enabled());
  EXPECT_EQ(slide->from, (Vec3{1160, 360, 0}));
  // The start height is 360 and the sprite is 480 high, so the slide ends at 360 - 480 = -120,
  // while x stays at 1160.
  EXPECT_EQ(slide->to, (Vec3{1160, -120, 0})) << "down by the sprite's height";
  EXPECT_FLOAT_EQ(slide->duration, 0.5f);
  // The tween is prepared but disabled, so time passing must leave the menu at its start. Only
  // PlayForward moves it, and running for the full 0.5 s duration brings it exactly to `to`.
  Frames(10);
  EXPECT_EQ(panel->RemovableMenu->LocalPosition(), (Vec3{1160, 360, 0}));
  slide->PlayForward();
  RunFor(0.5);
  EXPECT_EQ(panel->RemovableMenu->LocalPosition(), (Vec3{1160, -120, 0}));
}

// Empty slots and missing controls get no handler and no entry; the rest of
// the start goes on.
TEST_F(PanelStartTest, MissingControlsAreSkipped) {
  panel->LeftButtons[1] = nullptr;
  panel->RightButtons[4] = nullptr;
  panel->RemovableMenu = nullptr;
  panel->HideUI = nullptr;
  panel->LockGameObj = nullptr;
  // This is a third kind of missing control: the slot is filled, but the object in it cannot take
  // a click handler.
  SceneObject& plain = panelObject->AddChild("PlainOnLock");  // no Button
  panel->OnLock = &plain;
  StartPanel();
  Frame();
  EXPECT_EQ(panel->MenuSlide(), nullptr);
  EXPECT_EQ(Global::Buttons.size(), std::size(kRightNames) - 1);
  // The empty slot must leave no key at all, not a key with a null object, so the name is looked
  // up with count.
  EXPECT_EQ(Global::Buttons.count("Down"), 0u);
  EXPECT_TRUE(Global::Lockobj.empty());
  EXPECT_EQ(Global::ResetBtn["Reset"], panel->ResetButton);
  // ShowUI is switched on by hand so that the click has something to switch off. Its handler runs
  // here while HideUI is null, so it has to cope with a missing partner.
  panel->ShowUI->SetActive(true);
  Click(panel->ShowUI);
  EXPECT_FALSE(panel->ShowUI->ActiveSelf()) << "the other handlers are attached";
  EXPECT_TRUE(panel->Tex_Manual_01->ActiveSelf()) << "the manual still starts";
}

TEST_F(PanelStartTest, ANameRegisteredTwiceFindsTheLaterLiveButton) {
  SceneObject& first = AddButton("Twin");
  SceneObject& second = AddButton("Twin");
  // Slots are registered in order, so the object in slot 12 replaces the one in slot 11 under the
  // shared name, and the clash is logged as an error that quotes the name.
  panel->RightButtons[11] = &first;
  panel->RightButtons[12] = &second;
  StartPanel();
  EXPECT_EQ(Global::Buttons["Twin"], &second);
  EXPECT_TRUE(AnyErrorContains("\"Twin\""));
  ARActor& rex = Actor("Rex", INTERACT::AND, KIND::ANIMAL);
  rex.buttons = {"Twin"};
  // Both twins are switched off first, so that the active flag checked at the end can only come
  // from the stage looking up the actor's button name.
  first.SetActive(false);
  second.SetActive(false);
  ARStage::addActorToStage(&rex);
  EXPECT_TRUE(second.ActiveSelf());
}

// The registries outlive the scene: a second visit's panel replaces the
// entries, so every lookup finds a live object of the current scene.
TEST_F(PanelStartTest, ASecondStartInTheSameRunRegistersTheNewScenesObjects) {
  // This name exists in the first visit only. If the second start merged its entries into the old
  // ones instead of replacing them, the leftover would make the registry one entry too large in
  // the size check below.
  panel->RightButtons[11] = &AddButton("OnlyInTheFirstVisit");
  StartPanel();
  Frame();
  engine->StartWith("ARTarget");
  BuildScene();
  StartPanel();
  Frame();
  // The braced list copies the three registries, so the loop reads a snapshot and cannot alter the
  // originals.
  for (const auto& registry : {Global::Buttons, Global::Lockobj, Global::ResetBtn})
    for (const auto& [name, object] : registry) {
      ASSERT_TRUE(object) << name << " is gone";
      EXPECT_EQ(object->OwnerScene(), engine->ActiveScene()) << name;
    }
  EXPECT_EQ(Global::Buttons.size(), std::size(kRightNames));
  EXPECT_EQ(Global::Buttons["Claw"], Right("Claw"));
  EXPECT_EQ(Global::Lockobj["Lock"], panel->LockGameObj);
  EXPECT_EQ(Global::ResetBtn["Reset"], panel->ResetButton);
  // A listener left behind by the first panel would make this 3.
  EXPECT_EQ(StaticHelper::foundTargetEvent.Count(), 2u) << "the stage and the new panel";
  EXPECT_TRUE(Errors().empty());
}

// ---- the manual -----------------------------------------------------------

class ManualTest : public testing::PanelTest {
 protected:
  std::vector<bool> Pages() {
    return {panel->Tex_Manual_01->ActiveSelf(), panel->Tex_Manual_02->ActiveSelf(),
            panel->Tex_Manual_03->ActiveSelf()};
  }
  // Plays a later visit: the scene and its panel are built and started anew, while the preferences
  // keep what earlier visits stored.
  void Visit() {
    engine->StartWith("ARTarget");
    BuildScene();
    StartPanel();
    Frame();
  }
};

TEST_F(ManualTest, ThreePagesOnceThenNeverAgain) {
  StartPanel();
  Frame();
  EXPECT_EQ(Pages(), (std::vector<bool>{true, false, false}));
  Click(panel->Btn_Manual_01);
  EXPECT_EQ(Pages(), (std::vector<bool>{false, true, false}));
  // The key must stay absent until the third page is closed; writing it earlier would hide the
  // manual from a user who left halfway.
  EXPECT_FALSE(Preferences::HasKey("show_manual"));
  Click(panel->Btn_Manual_02);
  EXPECT_EQ(Pages(), (std::vector<bool>{false, false, true}));
  EXPECT_FALSE(Preferences::HasKey("show_manual"));
  Click(panel->Btn_Manual_03);
  EXPECT_EQ(Pages(), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(Preferences::GetString("show_manual"), "no");

  // Stored, not only in memory.
  Preferences::ResetForTests();
  // Nothing in this test saves explicitly, so the value can only be read back if closing the last
  // page wrote it to the store.
  Preferences::Load();
  EXPECT_EQ(Preferences::GetString("show_manual"), "no");

  Visit();
  EXPECT_EQ(Pages(), (std::vector<bool>{false, false, false}));
  // The page buttons get no handlers when the manual is not shown.
  panel->Tex_Manual_01->SetActive(true);
  // With a handler attached, this click would have hidden page one and shown page two; the flags
  // stay as they were set by hand.
  Click(panel->Btn_Manual_01);
  EXPECT_EQ(Pages(), (std::vector<bool>{true, false, false}));
}

TEST_F(ManualTest, LeavingBeforeTheLastPageShowsItAgainNextTime) {
  StartPanel();
  Frame();
  Click(panel->Btn_Manual_01);
  Click(panel->Btn_Manual_02);
  // Two of the three pages were closed, yet the next visit starts from page one, because progress
  // within the manual is not stored.
  Visit();
  EXPECT_FALSE(Preferences::HasKey("show_manual"));
  EXPECT_EQ(Pages(), (std::vector<bool>{true, false, false}));
}

TEST_F(ManualTest, OnlyThePresenceOfTheKeyCounts) {
  Preferences::SetString("show_manual", "");
  StartPanel();
  Frame();
  EXPECT_EQ(Pages(), (std::vector<bool>{false, false, false}));
}

// ---- toggle and tap gate --------------------------------------------------

class PanelControlTest : public testing::PanelTest {
 public:
  // The panel is already running when a test body begins. A test that has to change the panel's
  // fields before the start belongs in PanelStartTest.
  PanelControlTest() {
    StartPanel();
    Frame();
  }

  // A dinosaur whose head tap plays "EAT".
  ARActor& Rex() {
    ARActor& rex = Actor("Rex", INTERACT::AND, KIND::ANIMAL);
    rex.fingerEvents.push_back({FingerType::TOUCH, {PartOfBody::HEAD}, ACTION::EAT, nullptr, std::nullopt});
    rex.function.Chinese = Sound("chinese");
    rex.function.English = Sound("english");
    rex.function.Narrate = Sound("narrate", 5);
    rex.function.Claw = Sound("claw", 0.5f);
    rex.function.Howl = Sound("howl", 3);
    SceneObject& model = Place(rex, {{"EAT", 1}, {"WALK", 1}, {"SOUND", 1}, {"STANDBY", 1}});
    model.AddChild("Rex_tr_head").AddComponent<BoxCollider>();
    return rex;
  }
  SceneObject& Head(const ARActor& rex) { return *rex.MainModel->FindChild("Rex_tr_head"); }
  void Song() { ButtonEvent::PlaySound(*engine, Sound("song", 60), 1, 1, true); }
};

TEST_F(PanelControlTest, TheToggleSwapsItsTwoButtonsAndClosesTheGate) {
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const bool hiding = i % 2 == 0;
    // The click closes the gate, so it is opened again in each round; otherwise the check would
    // pass from the second round on because of the first click.
    ARStage::allowTouch = true;
    Click(hiding ? panel->HideUI : panel->ShowUI);
    EXPECT_FALSE(ARStage::allowTouch);
    EXPECT_EQ(panel->HideUI->ActiveSelf(), !hiding);
    EXPECT_EQ(panel->ShowUI->ActiveSelf(), hiding);
  }
}

// One touch is both a click and a tap: the UI sees it first and closes the
// gate, the tap is ignored and opens the gate again.
TEST_F(PanelControlTest, TheTapOfAButtonsTouchIsIgnoredAndReopensTheGate) {
  ARActor& rex = Rex();
  UiEvents::Of(*engine).Queue([this] { Click(panel->HideUI); });
  Gestures::Of(*engine).TapObject(&Head(rex));
  Frame();
  EXPECT_FALSE(AnimationOf(*rex.MainModel).IsPlaying("EAT"));
  EXPECT_TRUE(ARStage::allowTouch);
  EXPECT_FALSE(panel->HideUI->ActiveSelf());
  Gestures::Of(*engine).TapObject(&Head(rex));
  Frame();
  EXPECT_TRUE(AnimationOf(*rex.MainModel).IsPlaying("EAT"));
}

TEST_F(PanelControlTest, EveryControlButFlyFireExitAndResetClosesTheGate) {
  struct Case {
    const char* name;
    std::function<void(PanelControlTest&)> act;
    bool closes;
  };
  auto press = [](const char* right) {
    // The inner lambda runs after press() has returned, so it captures the name by value; a
    // reference to the parameter would dangle. The two helpers below follow the same rule.
    return [right](PanelControlTest& t) {
      Press(t.Right(right));
      Release(t.Right(right));
    };
  };
  auto pressLeft = [](size_t slot) {
    return [slot](PanelControlTest& t) {
      Press(t.panel->LeftButtons[slot]);
      Release(t.panel->LeftButtons[slot]);
    };
  };
  auto click = [](ObjectRef ButtonEvent::*control) {
    return [control](PanelControlTest& t) {
      ObjectRef object = t.panel->*control;
      // An earlier case may have hidden the control, as the toggle does with its own two buttons,
      // so it is made active before the click.
      object->SetActive(true);
      Click(object);
    };
  };
  const Case cases[] = {
      {"Chinese", pressLeft(0), true},
      {"English", pressLeft(1), true},
      {"Description", pressLeft(2), true},
      {"Claw", press("Claw"), true},
      {"Howl", press("Howl"), true},
      {"Up", press("Up"), true},
      {"Down", press("Down"), true},
      {"Left", press("Left"), true},
      {"Right", press("Right"), true},
      {"Flight", press("Flight"), true},
      {"Ship", press("Ship"), true},
      {"Drive", press("Drive"), true},
      {"HideUI", click(&ButtonEvent::HideUI), true},
      {"ShowUI", click(&ButtonEvent::ShowUI), true},
      {"OnLock", click(&ButtonEvent::OnLock), true},
      {"OffLock", click(&ButtonEvent::OffLock), true},
      {"ShotScreen", [](PanelControlTest& t) { t.panel->ShotScreen(nullptr, true); }, true},
      {"Fly", press("Fly"), false},
      {"Fire", press("Fire"), false},
      {"Return_Main", click(&ButtonEvent::Return_Main), false},
      {"StringScenenReset", [](PanelControlTest& t) { t.panel->StringScenenReset(nullptr, false); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The gate is opened again for each case. Without this, "Fly" would find it closed by
    // "ShotScreen" just before and fail. Press and release both come before the check, so the
    // table does not tell which of the two closes the gate.
    ARStage::allowTouch = true;
    c.act(*this);
    EXPECT_EQ(ARStage::allowTouch, !c.closes);
  }
}

// ---- speech ---------------------------------------------------------------

TEST_F(PanelControlTest, NamesAreSpokenOnReleaseOnly) {
  struct Case {
    size_t slot;
    const char* clip;
    const char* line;
  };
  const Case cases[] = {{0, "chinese", "--------------->speak chinese chinese"},
                        {1, "english", "--------------->speak english english"}};
  ARActor& rex = Rex();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    Song();
    Press(panel->LeftButtons[c.slot]);
    Frame();
    EXPECT_EQ(PlayingSounds(*engine), std::vector<std::string>{"song"});
    EXPECT_EQ(CountLines(c.line), 0u);
    Release(panel->LeftButtons[c.slot]);
    EXPECT_EQ(PlayingSounds(*engine), std::vector<std::string>{c.clip});
    EXPECT_EQ(CountLines(c.line), 1u);
  }
  // Not loaded, or no main actor: the song goes on.
  rex.function.Chinese = nullptr;
  for (ARActor* main : {&rex, static_cast<ARActor*>(nullptr)}) {
    ARStage::MainActor = main;
    for (size_t slot : {size_t{0}, size_t{1}}) {
      SCOPED_TRACE(slot);
      if (slot == 1 && main) continue;  // English is loaded
      Song();
      Press(panel->LeftButtons[slot]);
      Release(panel->LeftButtons[slot]);
      EXPECT_EQ(PlayingSounds(*engine), std::vector<std::string>{"song"});
    }
  }
}

TEST_F(PanelControlTest, TheDescriptionButtonSilencesTheActorOnRelease) {
  ARActor& rex = Rex();
  struct Case {
    const char* name;
    bool narrate;
    bool mainActor;
    std::vector<std::string> after;
  };
  const Case cases[] = {{"with a narration", true, true, {"narrate"}},
                        {"without one", false, true, {}},
                        {"without a main actor", true, false, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.narrate) rex.function.Narrate = nullptr;
    ARStage::MainActor = c.mainActor ? &rex : nullptr;
    Song();
    Press(panel->LeftButtons[2]);
    EXPECT_EQ(PlayingSounds(*engine), std::vector<std::string>{"song"});
    Release(panel->LeftButtons[2]);
    EXPECT_EQ(PlayingSounds(*engine), c.after);
  }
}

// ---- claw, howl, fly ------------------------------------------------------

TEST_F(PanelControlTest, HoldingClawAnimatesInPlaceAndRepeatsWhileWalkIsOnce) {
  ARActor& rex = Rex();
  Animation& animation = AnimationOf(*rex.MainModel);
  const Vec3 position = rex.MainModel->LocalPosition();
  Song();
  ARStage::hasTarget = true;
  Press(Right("Claw"));
  EXPECT_TRUE(panel->Holds().isLongClaw);
  Frame();
  EXPECT_FALSE(ARStage::hasTarget);
  EXPECT_TRUE(animation.IsPlaying("WALK"));
  EXPECT_EQ(rex.acting, ACTION::WALK);
  EXPECT_EQ(PlayingSounds(*engine), std::vector<std::string>{"claw"});
  RunFor(0.6);
  EXPECT_TRUE(PlayingSounds(*engine).empty()) << "the claw sound has ended";
  EXPECT_TRUE(animation.IsPlaying("WALK"));
  RunFor(0.5);
  EXPECT_EQ(PlayingSounds(*engine), std::vector<std::string>{"claw"}) << "\"WALK\" ended and started again";
  EXPECT_EQ(rex.MainModel->LocalPosition(), position) << "the claw does not move the model";

  animation.SetWrapMode("WALK", WrapMode::Loop);
  Release(Right("Claw"));
  EXPECT_FALSE(panel->Holds().isLongClaw);
  EXPECT_EQ(animation.Find("WALK")->wrapMode, WrapMode::Once);
  RunFor(1.1);
  EXPECT_FALSE(animation.IsPlaying("WALK")) << "finished its cycle";
  EXPECT_TRUE(PlayingSounds(*engine).empty());
}

TEST_F(PanelControlTest, ClawDuringAWalkStopsTheWalkButStartsNoClawWhileWalkLoops) {
  ARActor& rex = Rex();
  Animation& animation = AnimationOf(*rex.MainModel);
  ground->AddComponent<BoxCollider>().size = {4000, 1, 4000};
  Gestures::Of(*engine).TapObject(ground, Vec3{300, 0, 300});
  Frame();
  ASSERT_TRUE(ARStage::hasTarget);
  ASSERT_EQ(animation.Find("WALK")->wrapMode, WrapMode::Loop);
  Song();
  Press(Right("Claw"));
  Frame();
  const Vec3 stopped = rex.MainModel->WorldPosition();
  RunFor(2);
  EXPECT_FALSE(ARStage::hasTarget);
  EXPECT_EQ(rex.MainModel->WorldPosition(), stopped);
  EXPECT_TRUE(animation.IsPlaying("WALK"));
  EXPECT_EQ(PlayingSounds(*engine), std::vector<std::string>{"song"});
  Release(Right("Claw"));
  RunFor(1.1);
  EXPECT_FALSE(animation.IsPlaying("WALK"));
  EXPECT_EQ(PlayingSounds(*engine), std::vector<std::string>{"song"});
}

TEST_F(PanelControlTest, HowlPlaysOnPressAndOnReleaseOnlyWhenTheClipHasEnded) {
  ARActor& rex = Rex();
  Animation& animation = AnimationOf(*rex.MainModel);
  animation.SetWrapMode("SOUND", WrapMode::Loop);
  Song();
  ARStage::hasTarget = true;
  Press(Right("Howl"));
  EXPECT_FALSE(ARStage::allowTouch);
  EXPECT_FALSE(ARStage::hasTarget);
  EXPECT_TRUE(animation.IsPlaying("SOUND"));
  EXPECT_EQ(animation.Find("SOUND")->wrapMode, WrapMode::Once);
  EXPECT_EQ(rex.acting, ACTION::SOUND);
  EXPECT_EQ(PlayingSounds(*engine), std::vector<std::string>{"howl"});
  RunFor(0.5);
  Release(Right("Howl"));
  ASSERT_NE(SourceOf(*engine, "howl"), nullptr);
  EXPECT_NEAR(SourceOf(*engine, "howl")->Time(), 0.5f, 1e-3) << "a release during the clip does nothing more";

  // Held longer than the clip: the release howls again.
  RunFor(3);
  Press(Right("Howl"));
  RunFor(1.2);
  ASSERT_FALSE(animation.IsPlaying("SOUND"));
  Release(Right("Howl"));
  EXPECT_TRUE(animation.IsPlaying("SOUND"));
  ASSERT_NE(SourceOf(*engine, "howl"), nullptr);
  EXPECT_FLOAT_EQ(SourceOf(*engine, "howl")->Time(), 0);

  // While "SOUND" plays, a press only changes the two flags.
  Song();
  ARStage::allowTouch = ARStage::hasTarget = true;
  Press(Right("Howl"));
  EXPECT_FALSE(ARStage::allowTouch);
  EXPECT_FALSE(ARStage::hasTarget);
  EXPECT_EQ(PlayingSounds(*engine), std::vector<std::string>{"song"});
}

TEST_F(PanelControlTest, FlyDoesNothingAndItsTouchReachesTheActor) {
  ARActor& rex = Rex();
  Song();
  UiEvents::Of(*engine).Queue([this] { Press(Right("Fly")); });
  Gestures::Of(*engine).TapObject(&Head(rex));
  Frame();
  EXPECT_TRUE(AnimationOf(*rex.MainModel).IsPlaying("EAT")) << "the tap went through";
  Release(Right("Fly"));
  const auto holds = panel->Holds();
  EXPECT_FALSE(holds.isFlight || holds.isLongClaw || holds.isUp);
  EXPECT_EQ(PlayingSounds(*engine), std::vector<std::string>{"song"});
}

// The claw's hold is not cleared when the main actor changes: it acts on
// whichever actor is the main one.
TEST_F(PanelControlTest, AHeldClawActsOnTheNextMainActor) {
  ARActor& rex = Rex();
  Press(Right("Claw"));
  Frame();
  ARStage::delActorFromStage(&rex);
  Frame();
  ARActor& tri = Actor("Tri", INTERACT::AND, KIND::ANIMAL);
  tri.function.Claw = Sound("tri-claw");
  SceneObject& model = Place(tri, {{"WALK", 1}});
  Frame();
  EXPECT_TRUE(panel->Holds().isLongClaw);
  EXPECT_TRUE(AnimationOf(model).IsPlaying("WALK"));
  EXPECT_EQ(PlayingSounds(*engine), std::vector<std::string>{"tri-claw"});
}

}  // namespace
}  // namespace quandelle
