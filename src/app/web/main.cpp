// The player in the browser: the app's scenes on the engine, one engine frame
// per animation frame of the page. The books come from the content server
// through the loading scene's content update into the content root
// /content; the data folder is /data; both are kept in IndexedDB
// (platform/web/storage.h). The desktop's renderer draws
// every frame into the page's canvas with WebGL2, and SDL's browser port
// brings the canvas's mouse, touch and key events (translated as the desktop
// window's are) and plays the mixer's sound through Web Audio once the page
// was first touched.
//
// The page's address chooses what `quandelle play` takes on its command
// line (page_options.h), ?camera=auto|device|synthetic|none and
// ?calibration=URL the camera the feature tracker watches and its lens
// (web_camera.h); ?bench=tracker&set=URL runs the tracker's bench instead
// (tracker_bench_web.h); ?found= and ?manual=no stage pages without a
// camera (found_pages.h); ?script=URL plays a scenario on the virtual
// clock (web_scenario.h).
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/driver.h"
#include "app/scenes.h"
#include "app/web/found_pages.h"
#include "app/web/page_options.h"
#include "app/web/tracker_bench_web.h"
#include "app/web/web_scenario.h"
#include "app/web/web_camera.h"
#include "frame/global_settings.h"
#include "frame/settings.h"
#include "platform/core/clock.h"
#include "platform/desktop/audio_mixer.h"
#include "platform/desktop/event_translator.h"
#include "platform/desktop/gl_renderer.h"
#include "platform/desktop/window.h"
#include "platform/desktop/window_host.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/core/platform_info.h"
#include "platform/core/preferences.h"
#include "platform/core/random.h"
#include "platform/core/storage_sync.h"
#include "platform/view/screen.h"
#include "platform/web/animation_frame.h"
#include "platform/web/page.h"
#include "platform/web/storage.h"

namespace {

constexpr const char* kStorage = "/pictures";
// The empty download record database that rides in quandelle.data: a
// content root carries one (the record store never makes its table).
constexpr const char* kRecordsTemplate = "/quandelle/data.db3";

// The content root's download records, from the template the first time.
void PrepareRecords(const std::string& database) {
  std::error_code ec;
  if (std::filesystem::exists(database, ec)) return;
  std::filesystem::create_directories(std::filesystem::path(database).parent_path());
  std::filesystem::copy_file(kRecordsTemplate, database);
}

// The books' page picture folders, for the pages drawn without a camera.
std::vector<std::string> PageFolders(const std::string& dataSets) {
  std::vector<std::string> folders;
  std::error_code ec;
  for (const auto& book : std::filesystem::directory_iterator(dataSets, ec))
    if (std::filesystem::is_directory(book.path() / "Pages", ec)) folders.push_back((book.path() / "Pages").string());
  return folders;
}

}  // namespace

int main() {
  using namespace quandelle;
  try {
    // ?bench=tracker: the tracker's bench instead of the app.
    if (Page::Parameter("bench") == "tracker") {
      StartTrackerBench(Page::Absolute(Page::Parameter("set").empty() ? "tracker-set/" : Page::Parameter("set")));
      return 0;
    }
    // The UI's font, cut down to the characters the player shows, where the
    // build put it in the program's files.
    setenv("QUANDELLE_FONT", QUANDELLE_WEB_FONT, 0);
    PageOptions page = ReadPageOptions();
    page.settings.externalStorage = kStorage;
    Settings::Apply(page.settings);
    Log::Info("web: content server " + page.settings.server);

    const ContentPaths content = ContentPaths::Under(BrowserStorage::kContentRoot);
    PrepareRecords(content.database);
    std::filesystem::create_directories(kStorage);
    PlatformConfig platform;
    platform.appDataFolder = BrowserStorage::kDataFolder;
    platform.streamingContentPath = BrowserStorage::kContentRoot;
    Platform::Configure(platform);
    Preferences::Load();
    StorageSync::SetSaver(&BrowserStorage::Save);
    Random::Seed(page.seed);

    Window::Options options;
    options.width = Screen::kDefaultWidth;
    options.height = Screen::kDefaultHeight;
    // The canvas's window and its WebGL2 context; SDL takes its events from
    // here on.
    std::unique_ptr<Window> window = Window::Open(options);
    auto renderer = std::make_shared<GlRenderer>(*window);
    auto host = std::make_shared<WindowHost>(kStorage);
    renderer->SetWindowHost(host);
    Backends backends;
    // A scenario runs on the headless player's virtual clock.
    const std::string script = Page::Parameter("script");
    auto virtualClock = std::make_shared<VirtualClock>();
    if (script.empty()) backends.clock = std::make_shared<RealClock>();
    else backends.clock = virtualClock;
    backends.host = host;
    backends.renderer = renderer;
    bool hasSound = false;
    try {
      backends.audio = std::make_shared<SdlAudioDevice>();
      hasSound = true;
    } catch (const std::exception& e) {
      Log::Info(std::string("web: playing without sound (") + e.what() + ")");
    }
    // The pages are found in the camera's pictures, which are drawn behind
    // the scene (of the engine made below, which outlives main).
    auto shown = std::make_shared<Engine*>(nullptr);
    try {
      WebCameraOptions camera;
      if (!Page::Parameter("camera").empty()) camera.source = Page::Parameter("camera");
      camera.calibration = Page::Absolute(Page::Parameter("calibration"));
      camera.content = BrowserStorage::kContentRoot;
      camera.book = page.scenes.book;
      camera.onFrame = [shown](const CameraFrame& frame) {
        ScreenBuffer::Of(**shown).SetBackground({frame.width, frame.height, frame.channels, frame.pixels});
      };
      camera.notice = [](const std::string& line) { Page::ShowLine(line); };
      OpenWebCamera(camera, backends);
    } catch (const std::exception& e) {
      Log::Error(std::string("web: no camera: ") + e.what());
    }
    // The engine lives as long as the page: main returns, the frames go on.
    auto* engine = new Engine(std::move(backends));
    *shown = engine;
    // Its toasts count in the engine's time, its confirmed exit dialog quits.
    host->Attach(*engine);
    Screen& screen = Screen::Of(*engine);
    // A screenshot is the browser's to keep: a download or the share sheet.
    page.scenes.pictureSaved = Page::OfferPicture;
    // The manual's first page asks for the touch that starts the sound.
    if (hasSound) page.scenes.soundWaiting = Page::SoundWaiting;
    FindPagesOfAddress(*engine);
    RegisterScenes(*engine, page.scenes);
    engine->StartWith(kStartScene);
    WebScenario* scenario = nullptr;
    if (!script.empty())
      scenario = new WebScenario(*engine, virtualClock->Step(), Page::Absolute(script), Page::Parameter("record"));
    Log::Info("web: the player runs in the page");
    auto* events = new EventTranslator(*engine, host);
    // The browser's back button is the back key, as Escape is.
    Page::KeepBackInPage();
    AnimationFrames::Start([engine, events, scenario, &screen, win = window.release(), renderer, dataSets = content.dataSets,
                            shownScene = static_cast<Scene*>(nullptr)]() mutable {
      try {
        // The books the content root holds change with an update: their
        // pages are looked for again whenever a scene starts.
        if (engine->ActiveScene() != shownScene) {
          shownScene = engine->ActiveScene();
          screen.SetPagePictureFolders(PageFolders(dataSets));
        }
        BrowserStorage::SaveEvery();
        FitScreenToWindow(screen, win->Width(), win->Height());
        if (!events->PollEvents(screen.Width(), screen.Height())) engine->Quit();
        for (int presses = Page::TakeBackPresses(); presses > 0; --presses) events->BackKey();
        if (!scenario) {
          RunAppFrame(*engine);
        } else if (scenario->FrameDue()) {
          RunAppFrame(*engine);
          scenario->FrameRun();
        }
        // The canvas shows every frame; one that step 7 did not draw is
        // drawn now.
        if (!renderer->HasNewFrame())
          renderer->Render(ScreenBuffer::Of(*engine).CollectDrawList(), win->Width(), win->Height());
        renderer->Present();
      } catch (const std::exception& e) {
        Log::Error(std::string("web: the frame failed: ") + e.what());
        return false;
      }
      if (!engine->QuitRequested()) return true;
      Page::Leave();
      return false;
    });
  } catch (const std::exception& e) {
    std::cerr << "quandelle: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
