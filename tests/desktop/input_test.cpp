// The window's input path: SDL events translated into UI presses and
// clicks, taps, drags and pinches, as a user makes them with a mouse or on a
// touch screen.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "app/menu_scene.h"
#include "app/scenes.h"
#include "arscene/set_loader.h"
#include "content/static_helper.h"
#include "platform/core/physics.h"
#include "platform/core/platform_info.h"
#include "platform/core/preferences.h"
#include "platform/media/background.h"
#include "platform/track/tracker.h"
#include "stage/ar_stage.h"
#include "../support/temp_path.h"
#include "desktop_fixture.h"
#include "frame/global_settings.h"
#include "frame/initialize_resource.h"
#include "platform/desktop/event_translator.h"
#include "platform/desktop/window_host.h"
#include "platform/view/gestures.h"
#include "platform/view/screen.h"
#include "platform/view/ui.h"

namespace quandelle::testing {
namespace {

// Turns its object with drags and scales it with pinches.
class Turntable : public Behaviour {
 public:
  std::vector<float> drags, pinches;

 protected:
  void OnStarted() override {
    Gestures::Of(GetEngine()).OnDrag(*this, [this](const DragGesture& g) {
      if (g.phase != GesturePhase::Updated) return;
      drags.push_back(g.movement.x);
      Object().SetLocalEuler(Object().LocalEuler() + Vec3{0, -g.movement.x, 0});
    });
    Gestures::Of(GetEngine()).OnPinch(*this, [this](const PinchGesture& g) {
      if (g.phase != GesturePhase::Updated) return;
      pinches.push_back(g.delta);
      Object().SetLocalScale(Object().LocalScale() * (1 + g.delta / 200));
    });
  }
};

class InputTest : public DesktopTest {
 protected:
  static constexpr int W = 1280, H = 720;

  InputTest() { SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT); }

  // SDL's window coordinates count y from the top.
  static void Mouse(Uint32 type, int x, int y) {
    SDL_Event e{};
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
      e.motion.x = x;
      e.motion.y = H - 1 - y;
      e.motion.state = SDL_BUTTON_LMASK;
    } else {
      e.button.button = SDL_BUTTON_LEFT;
      e.button.x = x;
      e.button.y = H - 1 - y;
    }
    SDL_PushEvent(&e);
  }
  static void Wheel(int notches) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = notches;
    SDL_PushEvent(&e);
  }
  static void Finger(Uint32 type, SDL_FingerID id, float x, float y) {
    SDL_Event e{};
    e.type = type;
    e.tfinger.fingerId = id;
    e.tfinger.x = x / W;
    e.tfinger.y = 1 - y / H;
    SDL_PushEvent(&e);
  }
  // The events so far, then one frame.
  void Step() {
    ASSERT_TRUE(events.PollEvents(W, H));
    engine->RunFrame(1.0f / 60);
  }

  SceneObject& AddButtonAt(Scene& s, const char* name, float x, float y) {
    SceneObject& o = s.CreateObject(name);
    o.SetLocalPosition({x, y, 0});
    auto& sprite = o.AddComponent<Sprite>();
    sprite.width = 120;
    sprite.height = 60;
    o.AddComponent<Button>();
    return o;
  }

  std::shared_ptr<WindowHost> host = [this] {
    auto made = std::make_shared<WindowHost>("/tmp");
    made->Attach(*engine);
    return made;
  }();
  EventTranslator events{*engine, host};
};

// Writes "tap" into a list for every tap the gestures deliver.
class TapWriter : public Behaviour {
 public:
  explicit TapWriter(std::vector<std::string>& calls) : calls_(calls) {}

 protected:
  void OnStarted() override {
    Gestures::Of(GetEngine()).OnTap(*this, [this](const TapGesture&) { calls_.push_back("tap"); });
  }

 private:
  std::vector<std::string>& calls_;
};

// The click runs the button's handlers, and then, in the same frame, the
// same touch reaches the gestures as a tap.
TEST_F(InputTest, AClickOnAButtonsScreenPositionRunsItsHandlerAndThenTaps) {
  std::vector<std::string> calls;
  Start([&](Scene& s) {
    SceneObject& ok = AddButtonAt(s, "Ok", 200, 100);
    ok.GetComponent<Button>()->SetClickHandler([&] { calls.push_back("click"); });
    ok.GetComponent<Button>()->SetPressHandler([&](bool down) { calls.push_back(down ? "down" : "up"); });
    s.CreateObject("taps").AddComponent<TapWriter>(calls);
  });
  Mouse(SDL_MOUSEBUTTONDOWN, 210, 110);
  Step();
  EXPECT_EQ(calls, (std::vector<std::string>{"down"}));
  Mouse(SDL_MOUSEBUTTONUP, 212, 108);
  Step();
  EXPECT_EQ(calls, (std::vector<std::string>{"down", "up", "click", "tap"}));

  // Pressed on the button, released off it: no click, and no tap.
  Mouse(SDL_MOUSEBUTTONDOWN, 200, 100);
  Mouse(SDL_MOUSEBUTTONUP, 600, 400);
  Step();
  EXPECT_EQ(calls.back(), "up");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "click"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "tap"), 1);
}

TEST_F(InputTest, AClickBesideTheUiIsATapAndATopSpriteHidesTheButtonBelow) {
  std::vector<std::string> calls;
  Start([&](Scene& s) {
    AddButtonAt(s, "Under", 400, 400).GetComponent<Button>()->SetClickHandler([&] { calls.push_back("under"); });
    SceneObject& cover = s.CreateObject("Cover");
    cover.SetLocalPosition({400, 400, 0});
    cover.AddComponent<Sprite>().width = 40;
  });
  EXPECT_EQ(events.ButtonAt({400, 400}), ObjectRef());
  EXPECT_EQ(events.ButtonAt({450, 410})->Name(), "Under");
  Mouse(SDL_MOUSEBUTTONDOWN, 400, 400);
  Mouse(SDL_MOUSEBUTTONUP, 400, 400);
  ASSERT_TRUE(events.PollEvents(W, H));
  EXPECT_EQ(Gestures::Of(*engine).Pending(), 0u);  // taken by the covering sprite
  Mouse(SDL_MOUSEBUTTONDOWN, 900, 300);
  Mouse(SDL_MOUSEBUTTONUP, 900, 300);
  ASSERT_TRUE(events.PollEvents(W, H));
  EXPECT_EQ(Gestures::Of(*engine).Pending(), 1u);  // a tap at that point
  engine->RunFrame(1.0f / 60);
  EXPECT_TRUE(calls.empty());
}

TEST_F(InputTest, DraggingTurnsAndPinchingScalesAShownModel) {
  Turntable* table = nullptr;
  SceneObject* model = nullptr;
  Start([&](Scene& s) {
    AddCamera(s, {0, 0, -500}, {0, 0, 0});
    model = &AddMesh(s.CreateObject("Model"), {BoxPrimitive({-50, -50, -50}, {50, 50, 50}, Plain(1, 1, 1))});
    table = &model->AddComponent<Turntable>();
  });
  engine->RunFrame(1.0f / 60);
  // Mouse: press, move 3 px (not yet a drag), then 30 px more, release.
  Mouse(SDL_MOUSEBUTTONDOWN, 640, 360);
  Mouse(SDL_MOUSEMOTION, 643, 360);
  Step();
  EXPECT_TRUE(table->drags.empty());
  Mouse(SDL_MOUSEMOTION, 673, 360);
  Step();
  Mouse(SDL_MOUSEBUTTONUP, 673, 360);
  Step();
  EXPECT_EQ(table->drags, (std::vector<float>{33}));
  EXPECT_NEAR(model->LocalEuler().y, 360 - 33, 1e-3);
  EXPECT_FALSE(Gestures::Of(*engine).DragInProgress());
  EXPECT_EQ(Gestures::Of(*engine).Pending(), 0u);  // a drag is no tap

  // The wheel: two notches out, then it stops and the pinch ends.
  Wheel(1);
  Wheel(1);
  Step();
  EXPECT_EQ(table->pinches, (std::vector<float>{EventTranslator::kWheelPinchPixels, EventTranslator::kWheelPinchPixels}));
  EXPECT_GT(model->LocalScale().x, 1.0f) << "the wheel out grows the model";
  for (int i = 0; i <= EventTranslator::kWheelPinchEndFrames; ++i) Step();
  EXPECT_FALSE(Gestures::Of(*engine).PinchInProgress());

  // Two fingers moving apart by 60 px: a pinch, no tap, no drag.
  table->pinches.clear();
  Finger(SDL_FINGERDOWN, 1, 600, 360);
  Finger(SDL_FINGERDOWN, 2, 680, 360);
  Finger(SDL_FINGERMOTION, 2, 740, 360);
  Step();
  Finger(SDL_FINGERUP, 2, 740, 360);
  Finger(SDL_FINGERUP, 1, 600, 360);
  Step();
  EXPECT_EQ(table->pinches, (std::vector<float>{60}));
  EXPECT_EQ(table->drags.size(), 1u);
  EXPECT_EQ(Gestures::Of(*engine).Pending(), 0u);
  EXPECT_FALSE(Gestures::Of(*engine).PinchInProgress());
}

TEST_F(InputTest, TheExitDialogTakesEveryClickUntilItIsAnswered) {
  std::vector<std::string> calls;
  Start([&](Scene& s) {
    AddButtonAt(s, "Behind", 640, 360).GetComponent<Button>()->SetClickHandler([&] { calls.push_back("behind"); });
  });
  host->Call("showExitDialog", {"Quandelle"});
  ASSERT_TRUE(host->DialogOpen());
  auto layout = WindowHost::Layout(W, H);
  // A click on the dialog's panel goes nowhere.
  Mouse(SDL_MOUSEBUTTONDOWN, 640, 360);
  Mouse(SDL_MOUSEBUTTONUP, 640, 360);
  Step();
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(host->DialogOpen());
  // Cancel closes it; the engine goes on.
  int cx = static_cast<int>(layout.cancel.x + layout.cancel.width / 2), cy = static_cast<int>(layout.cancel.y + 10);
  Mouse(SDL_MOUSEBUTTONDOWN, cx, cy);
  Mouse(SDL_MOUSEBUTTONUP, cx, cy);
  Step();
  EXPECT_FALSE(host->DialogOpen());
  EXPECT_FALSE(engine->QuitRequested());
  // Confirm quits.
  host->Call("showExitDialog", {"Quandelle"});
  int qx = static_cast<int>(layout.confirm.x + 10), qy = static_cast<int>(layout.confirm.y + 10);
  Mouse(SDL_MOUSEBUTTONDOWN, qx, qy);
  Mouse(SDL_MOUSEBUTTONUP, qx, qy);
  Step();
  EXPECT_TRUE(engine->QuitRequested());
}

TEST_F(InputTest, EscapeIsTheBackKeyAndClosingTheWindowEndsThePolling) {
  Start([](Scene&) {});
  SDL_Event key{};
  key.type = SDL_KEYUP;
  key.key.keysym.sym = SDLK_ESCAPE;
  SDL_PushEvent(&key);
  Step();
  EXPECT_TRUE(Input::Of(*engine).GetKeyUp(Key::Escape));
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  EXPECT_FALSE(events.PollEvents(W, H));
}

TEST(ScreenOrientationTest, TheWindowsShapeGivesTheOrientationAndTheAppsChoiceWithinAShapeStands) {
  using O = ScreenOrientation;
  struct Case {
    int width, height;
    O current, expected;
  } cases[] = {
      {1280, 720, O::LandscapeLeft, O::LandscapeLeft},    {1280, 720, O::LandscapeRight, O::LandscapeRight},
      {1280, 720, O::Portrait, O::LandscapeLeft},         {1280, 720, O::PortraitUpsideDown, O::LandscapeLeft},
      {720, 1280, O::LandscapeLeft, O::Portrait},         {720, 1280, O::LandscapeRight, O::Portrait},
      {720, 1280, O::PortraitUpsideDown, O::PortraitUpsideDown},
      {600, 600, O::Portrait, O::LandscapeLeft},  // square: not taller than wide
      {600, 601, O::LandscapeLeft, O::Portrait},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OrientationForSize(c.width, c.height, c.current), c.expected)
        << c.width << " x " << c.height << " from " << Screen::OrientationName(c.current);
}

TEST_F(InputTest, AResizedWindowGivesTheScreenItsSizeAndOrientation) {
  int clicks = 0;
  Start([&](Scene& s) { AddButtonAt(s, "High", 100, 600).GetComponent<Button>()->SetClickHandler([&] { ++clicks; }); });
  Screen& screen = Screen::Of(*engine);
  SDL_Window* window = SDL_GL_GetCurrentWindow();
  ASSERT_NE(window, nullptr);
  int w0 = 0, h0 = 0;
  SDL_GetWindowSize(window, &w0, &h0);
  // The window made taller than wide: the screen turns portrait.
  SDL_SetWindowSize(window, 360, 640);
  ASSERT_TRUE(events.PollEvents(W, H));
  EXPECT_EQ(screen.Width(), 360);
  EXPECT_EQ(screen.Height(), 640);
  EXPECT_EQ(screen.Orientation(), ScreenOrientation::Portrait);
  // A click in the same batch as the resize counts from the new screen's
  // top: SDL's y 40 is 599 from the bottom of a 640-pixel screen, on the
  // button there (on the old 720-pixel screen it would be 679, above it).
  SDL_SetWindowSize(window, 360, 720);
  SDL_SetWindowSize(window, 360, 640);
  Mouse(SDL_MOUSEBUTTONDOWN, 100, H - 1 - 40);
  Mouse(SDL_MOUSEBUTTONUP, 100, H - 1 - 40);
  ASSERT_TRUE(events.PollEvents(W, H));
  engine->RunFrame(1.0f / 60);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(Gestures::Of(*engine).Pending(), 0u);
  // Wider again: landscape; a minimised window (no size) changes nothing.
  SDL_SetWindowSize(window, 800, 400);
  ASSERT_TRUE(events.PollEvents(W, H));
  EXPECT_EQ(screen.Width(), 800);
  EXPECT_EQ(screen.Orientation(), ScreenOrientation::LandscapeLeft);
  FitScreenToWindow(screen, 0, 0);
  EXPECT_EQ(screen.Width(), 800);
  EXPECT_EQ(screen.Height(), 400);
  // A resize of a window SDL does not know counts in the event's own size.
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
  e.window.windowID = 0;
  e.window.data1 = 480;
  e.window.data2 = 900;
  SDL_PushEvent(&e);
  ASSERT_TRUE(events.PollEvents(W, H));
  EXPECT_EQ(screen.Width(), 480);
  EXPECT_EQ(screen.Height(), 900);
  EXPECT_EQ(screen.Orientation(), ScreenOrientation::Portrait);
  SDL_SetWindowSize(window, w0, h0);
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

// The category menu in the window: a click on a dimmed category does
// nothing, a click on the dinosaurs opens their book through the loading
// scene.
TEST_F(InputTest, TheCategoryMenuAnswersClicksOnItsButtons) {
  Global::SetContentPaths(ContentPaths::Under(std::string(QUANDELLE_SOURCE_DIR) + "/demo"));
  InitializeResource::LoadingDabaBaseNane = "other";
  engine->RegisterScene("UIScene", BuildUIScene);
  engine->RegisterScene("LoadingScene", [](Scene&) {});
  engine->StartWith("UIScene");
  Step();
  const Vec3 aircraft = engine->Find("Aircraft_btn")->WorldPosition();
  const Vec3 dinosaurs = engine->Find("KongLong_btn")->WorldPosition();
  Mouse(SDL_MOUSEBUTTONDOWN, int(aircraft.x), int(aircraft.y));
  Mouse(SDL_MOUSEBUTTONUP, int(aircraft.x), int(aircraft.y));
  Step();
  Step();
  EXPECT_EQ(engine->ActiveScene()->Name(), "UIScene");
  Mouse(SDL_MOUSEBUTTONDOWN, int(dinosaurs.x) + 50, int(dinosaurs.y) - 20);
  Mouse(SDL_MOUSEBUTTONUP, int(dinosaurs.x) + 50, int(dinosaurs.y) - 20);
  Step();
  Step();
  EXPECT_EQ(InitializeResource::LoadingDabaBaseNane, "Akonglong");
  EXPECT_EQ(engine->ActiveScene()->Name(), "LoadingScene");
  Global::ApplyDefaults();
  InitializeResource::ResetForTests();
}

// The demo's AR scene with Rex on his page, used through the window's
// events as a child uses it: a panel button, then the model.
class DemoSceneInputTest : public InputTest {
 protected:
  DemoSceneInputTest() {
    const std::string demo = std::string(QUANDELLE_SOURCE_DIR) + "/demo";
    std::filesystem::create_directories(data);
    Platform::Configure({PlatformKind::DesktopEditor, data.string(), demo, ""});
    Preferences::SetString("show_manual", "no");
    InitializeResource::LoadingDabaBaseNane = "Akonglong";
    Global::SetContentPaths(ContentPaths::Under(demo));
    Global::ModelPrePath = "file:///";
    Screen::Of(*engine).SetResolution(W, H);
    Tracker::Of(*engine).Init();
    RegisterScenes(*engine, {});
    engine->StartWith("ARTarget");
    Frames(10);
    Tracker::Of(*engine).QueueStatus("Rex_0", TargetStatus::TRACKED);
    for (int i = 0; i < 30 && !(ARStage::MainActor && ARStage::MainActor->MainModel); ++i) Frames(1);
  }
  ~DemoSceneInputTest() override {
    engine.reset();
    ARStage::ResetForTests();
    SetLoader::ResetForTests();
    StaticHelper::ResetForTesting();
    InitializeResource::ResetForTests();
    Global::ApplyDefaults();
    Preferences::ResetForTests();
    Platform::ResetForTests();
    std::filesystem::remove_all(data);
  }

  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      BackgroundWork::WaitIdle();
      Step();
    }
  }
  SceneObject* Model() const { return ARStage::MainActor ? ARStage::MainActor->MainModel.Get() : nullptr; }
  // A screen point beside the panel whose ray meets a tap zone of the model.
  std::optional<ScreenVector> PointOnModel() const {
    const Camera* camera = Camera::Main(*engine);
    for (int y = 100; y < 620; y += 6)
      for (int x = 150; x < 1090; x += 6) {
        RaycastHit hit;
        if (camera && Physics::Raycast(*engine, camera->ScreenPointToRay(float(x), float(y)), hit) &&
            ARStage::getPartName(hit.object->Name()) != PartOfBody::NULL_)
          return ScreenVector{float(x), float(y)};
      }
    return std::nullopt;
  }
  // A click on the English button at its place on the screen.
  void ClickEnglish() {
    const Vec3 at = engine->Find("EnglishButton")->WorldPosition();
    Mouse(SDL_MOUSEBUTTONDOWN, int(at.x), int(at.y));
    Mouse(SDL_MOUSEBUTTONUP, int(at.x), int(at.y));
    Frames(1);
  }

  const std::filesystem::path data = UniqueTempPath("demo_input");
};

TEST_F(DemoSceneInputTest, AfterAPanelButtonTheNextTapDragAndWheelActOnTheModel) {
  ASSERT_NE(Model(), nullptr) << "Rex was not placed";
  // Button, then a tap on the model: the model acts.
  ClickEnglish();
  EXPECT_TRUE(ARStage::allowTouch) << "the button's own touch opened the gate again";
  const auto point = PointOnModel();
  ASSERT_TRUE(point.has_value());
  Mouse(SDL_MOUSEBUTTONDOWN, int(point->x), int(point->y));
  Mouse(SDL_MOUSEBUTTONUP, int(point->x), int(point->y));
  Frames(1);
  EXPECT_NE(ARStage::MainActor->acting, ACTION::STANDBY) << "the tap played no tap rule";

  // Button, then a drag: the model turns.
  ClickEnglish();
  const Quat before = Model()->LocalRotation();
  Mouse(SDL_MOUSEBUTTONDOWN, 600, 300);
  for (int x = 620; x <= 700; x += 20) {
    Mouse(SDL_MOUSEMOTION, x, 300);
    Frames(1);
  }
  Mouse(SDL_MOUSEBUTTONUP, 700, 300);
  Frames(1);
  const Quat after = Model()->LocalRotation();
  EXPECT_FALSE(before.x == after.x && before.y == after.y && before.z == after.z && before.w == after.w)
      << "the drag did not turn the model";

  // Button, then the wheel: the model scales.
  ClickEnglish();
  const float scale = Model()->LocalScale().x;
  Wheel(2);
  Frames(1);
  EXPECT_GT(Model()->LocalScale().x, scale) << "the wheel did not scale the model";
}

TEST_F(DemoSceneInputTest, TheWheelScalesTheModelInFineStepsWithinTheFloorAndCeiling) {
  ASSERT_NE(Model(), nullptr) << "Rex was not placed";
  ASSERT_TRUE(ARStage::allowTouch);
  const float start = Model()->LocalScale().x;
  Wheel(1);
  Frames(1);
  const float step = Model()->LocalScale().x - start;
  EXPECT_GT(step, 0) << "a notch did not scale the model";
  EXPECT_LE(step, 0.1f * start) << "a notch is a coarse step";
  float previous = Model()->LocalScale().x;
  for (int i = 0; i < 80; ++i) {
    Wheel(1);
    Frames(1);
    EXPECT_GE(Model()->LocalScale().x, previous);
    previous = Model()->LocalScale().x;
  }
  EXPECT_NEAR(Model()->LocalScale().x, ARStage::kMaxPinchGrowth, 1e-4f) << "the ceiling was not reached or passed";
  for (int i = 0; i < 80; ++i) {
    Wheel(-1);
    Frames(1);
    EXPECT_GE(Model()->LocalScale().y, ARStage::kMinPinchScale);
  }
  EXPECT_NEAR(Model()->LocalScale().x, ARStage::kMinPinchScale, 1e-4f) << "the floor was not reached";
}

}  // namespace
}  // namespace quandelle::testing
