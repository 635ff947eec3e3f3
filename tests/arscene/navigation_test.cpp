// The AR scene's main object (back key, camera focus) and the category menu.
#include <gtest/gtest.h>

#include "../frame/frame_fixture.h"
#include "arscene/main_thread.h"
#include "arscene/set_loader.h"
#include "frame/load_scene.h"
#include "platform/view/input.h"
#include "stage/ar_stage.h"

namespace quandelle::testing {
namespace {

class NavigationTest : public FrameTest {
 protected:
  NavigationTest() {
    host = std::make_shared<RecordingHost>();
    // Replaces the engine, so the tracker is initialised afterwards, on the new one. The stage and
    // the loader keep static state that outlives an engine and has to be reset separately.
    RestartEngine(Backends{.host = host});
    ARStage::ResetForTests();
    SetLoader::ResetForTests();
    Tracker::Of(*engine).Init();
  }
  ~NavigationTest() override {
    ARStage::ResetForTests();
    SetLoader::ResetForTests();
  }

  // The platform is configured before the scene is built, so MainThread starts on the right kind.
  // The builder fills in the pointer, which holds only because StartScene builds the scene before
  // it returns.
  MainThread& StartARScene(PlatformKind kind) {
    Configure(kind);
    MainThread* main = nullptr;
    StartScene("ARTarget", [&](Scene& s) { main = &s.CreateObject("Main").AddComponent<MainThread>(); });
    return *main;
  }

  std::shared_ptr<RecordingHost> host;
};

TEST_F(NavigationTest, MainObjectSetsUpTheStageAndTheLoader) {
  // The scene holds nothing but MainThread, so the other two components can only have been added
  // by it.
  MainThread& main = StartARScene(PlatformKind::DesktopEditor);
  EXPECT_NE(main.Object().GetComponent<ARStage>(), nullptr);
  EXPECT_NE(main.Object().GetComponent<SetLoader>(), nullptr);
}

TEST_F(NavigationTest, BackKeyOnlyAsksTheHostForItsExitDialog) {
  StartARScene(PlatformKind::Android);
  Input::Of(*engine).QueueKeyUp(Key::Escape);
  Frame();
  ASSERT_EQ(host->calls.size(), 1u);
  EXPECT_EQ(host->calls[0].method, "showExitDialog");
  EXPECT_EQ(host->calls[0].args, std::vector<std::string>{"Quandelle"});
  // Unlike in the category menu, where the same key quits, the decision is left to the host's
  // dialog and the scene stays.
  EXPECT_FALSE(engine->QuitRequested());
  EXPECT_EQ(engine->ActiveScene()->Name(), "ARTarget");
}

struct FocusCase {
  const char* name;
  PlatformKind kind;
  // Called once the case's engine exists. The lambdas capture the fixture rather than the engine,
  // because the engine is replaced for each case.
  std::function<void()> input;
  bool triggers;
};

TEST_F(NavigationTest, FocusIsRequestedOnThePlatformsTrigger) {
  const Touch began{0, 10, 10, TouchPhase::Began};
  // Differs from the touch above only in its phase, so the phase alone decides whether focus is
  // requested.
  const Touch moved{0, 10, 10, TouchPhase::Moved};
  const FocusCase cases[] = {
      {"editor: mouse released", PlatformKind::DesktopEditor, [this] { Input::Of(*engine).QueueMouseButtonUp(0); }, true},
      {"editor: mouse pressed", PlatformKind::DesktopEditor, [this] { Input::Of(*engine).QueueMouseButtonDown(0); }, false},
      {"android: first touch began", PlatformKind::Android, [=, this] { Input::Of(*engine).QueueTouches({began}); }, true},
      {"android: two fingers, the first began", PlatformKind::Android,
       [=, this] { Input::Of(*engine).QueueTouches({began, Touch{1, 20, 20, TouchPhase::Began}}); }, true},
      {"android: a touch that moves", PlatformKind::Android, [=, this] { Input::Of(*engine).QueueTouches({moved}); }, false},
      {"iphone: first touch began", PlatformKind::IPhone, [=, this] { Input::Of(*engine).QueueTouches({began}); }, true},
      {"other platform: no trigger", PlatformKind::Other, [this] { Input::Of(*engine).QueueMouseButtonUp(0); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh engine brings a fresh tracker, so FocusRuns counts this case alone. That is why 1 is
    // expected each time rather than a growing total.
    RestartEngine(Backends{.host = host});
    SetLoader::ResetForTests();
    Tracker::Of(*engine).Init();
    Tracker::Of(*engine).SetSupportsContinuousFocus(false);  // every request then runs one triggered focus
    StartARScene(c.kind);
    // Drops what starting the scene logged, so the search below sees only the lines of the frame
    // that takes the input.
    lines.clear();
    c.input();
    Frame();
    EXPECT_EQ(Tracker::Of(*engine).FocusRuns(), c.triggers ? 1 : 0);
    bool logged = false;
    // The value is False because continuous focus was refused above. The line is expected only
    // when a request was made.
    for (const auto& line : lines) logged = logged || line == "AutoFocusIsOk:............False";
    EXPECT_EQ(logged, c.triggers);
  }
}

TEST_F(NavigationTest, ContinuousFocusIsAskedOnEveryTouch) {
  // The tracker keeps its default focus support here, so the requests are granted and no triggered
  // run has to stand in for them.
  MainThread& main = StartARScene(PlatformKind::Android);
  for (int touch = 0; touch < 3; ++touch) {
    Input::Of(*engine).QueueTouches({Touch{0, 5, 5, TouchPhase::Began}});
    Frame();
  }
  EXPECT_TRUE(main.AutoFocusIsOk);
  EXPECT_EQ(Tracker::Of(*engine).FocusRuns(), 0) << "no triggered run while continuous focus is granted";
}

class MenuTest : public FrameTest {
 protected:
  LoadScene& StartMenu() {
    engine->RegisterScene("LoadingScene", [](Scene&) {});
    LoadScene* menu = nullptr;
    StartScene("Menu", [&](Scene& s) {
      SceneObject& object = s.CreateObject("LoadScene");
      // Kept inactive while it is put together. Were it active, LoadScene could start before its
      // button slots are filled and find nothing to attach handlers to.
      object.SetActive(false);
      menu = &object.AddComponent<LoadScene>();
      // The buttons all share one name, so the tests reach them through these fields and not by a
      // search.
      ObjectRef* slots[] = {&menu->Aircraft_btn, &menu->Boat_btn,    &menu->Nonvehicles_btn, &menu->Vehicles_btn,
                            &menu->KongLong_btn, &menu->JunShi_btn, &menu->DongWu_btn,      &menu->Exit_btn};
      for (ObjectRef* slot : slots) {
        SceneObject& b = object.AddChild("button");
        b.AddComponent<Button>();
        *slot = &b;
      }
      object.SetActive(true);
    });
    Frame();  // the menu attaches its handlers when it starts
    return *menu;
  }
};

TEST_F(MenuTest, CategoryButtonsChooseTheirBookAndStartTheUpdate) {
  struct Case {
    // A pointer to member lets the table name a button before any menu exists, since each case
    // builds its own.
    ObjectRef LoadScene::*button;
    const char* book;  // nullptr: the menu attaches nothing to it
  };
  const Case cases[] = {{&LoadScene::Aircraft_btn, "feixingqi"},  {&LoadScene::Boat_btn, "chuanting"},
                        {&LoadScene::Nonvehicles_btn, "feijidongche"}, {&LoadScene::Vehicles_btn, "jidongche"},
                        {&LoadScene::KongLong_btn, nullptr},     {&LoadScene::JunShi_btn, nullptr},
                        {&LoadScene::DongWu_btn, nullptr}};
  for (const auto& c : cases) {
    RestartEngine();
    // A known starting value shows whether a click wrote the book. For a button without a handler
    // it must still be there afterwards, with the menu still active.
    InitializeResource::LoadingDabaBaseNane = "Akonglong";
    LoadScene& menu = StartMenu();
    SCOPED_TRACE(c.book ? c.book : "no handler");
    (menu.*c.button)->GetComponent<Button>()->Click();
    // The change of scene is checked only after a frame has run.
    Frame();
    EXPECT_EQ(InitializeResource::LoadingDabaBaseNane, c.book ? c.book : "Akonglong");
    EXPECT_EQ(engine->ActiveScene()->Name(), c.book ? "LoadingScene" : "Menu");
  }
}

TEST_F(MenuTest, ExitButtonAndBackKeyQuit) {
  LoadScene& menu = StartMenu();
  menu.Exit_btn->GetComponent<Button>()->Click();
  // The click takes effect at once, whereas the key below is queued and needs a frame.
  EXPECT_TRUE(engine->QuitRequested());

  // The first engine has already been asked to quit, so the key is tried on a new one, where only
  // it can set the request.
  RestartEngine();
  StartMenu();
  Input::Of(*engine).QueueKeyUp(Key::Escape);
  Frame();
  EXPECT_TRUE(engine->QuitRequested());
}

}  // namespace
}  // namespace quandelle::testing
