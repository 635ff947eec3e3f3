// The player in the browser: the app's scenes on the engine, one engine frame
// per animation frame of the page. The demo book is in the program's file
// system under /demo; the data folder is /data. The screen's picture is
// drawn by the engine's renderer and shown in the page's canvas. SDL's
// browser port brings the canvas's mouse, touch and key events (translated
// as the desktop window's are) and plays the mixer's sound through Web Audio
// once the page was first touched.
//
// The page's address chooses what `quandelle play` takes on its command
// line: ?book=NAME (the book to open), ?menu=1 (the category menu first),
// ?seed=N (the random numbers' seed).
#include <SDL2/SDL.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "app/driver.h"
#include "app/scenes.h"
#include "frame/settings.h"
#include "platform/core/clock.h"
#include "platform/desktop/audio_mixer.h"
#include "platform/desktop/event_translator.h"
#include "platform/desktop/window_host.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/core/platform_info.h"
#include "platform/core/preferences.h"
#include "platform/core/random.h"
#include "platform/view/camera.h"
#include "platform/view/host.h"
#include "platform/view/screen.h"
#include "platform/web/animation_frame.h"
#include "platform/web/canvas.h"
#include "platform/web/page.h"

namespace {

constexpr const char* kContentRoot = "/demo";
constexpr const char* kDataFolder = "/data";
constexpr const char* kStorage = "/pictures";

}  // namespace

int main() {
  using namespace quandelle;
  try {
    Settings settings = Settings::FromEnvironment();
    settings.externalStorage = kStorage;
    Settings::Apply(settings);

    std::filesystem::create_directories(kDataFolder);
    std::filesystem::create_directories(kStorage);
    PlatformConfig platform;
    platform.appDataFolder = kDataFolder;
    platform.streamingContentPath = kContentRoot;
    Platform::Configure(platform);
    Preferences::Load();
    const std::string seed = Page::Parameter("seed");
    Random::Seed(seed.empty() ? 1u : static_cast<uint32_t>(std::strtoul(seed.c_str(), nullptr, 10)));

    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
      throw std::runtime_error(std::string("SDL cannot start: ") + SDL_GetError());
    // The canvas's window: SDL takes its events from here on.
    if (!SDL_CreateWindow("Quandelle", 0, 0, Screen::kDefaultWidth, Screen::kDefaultHeight, 0))
      throw std::runtime_error(std::string("SDL cannot take the canvas: ") + SDL_GetError());
    Backends backends;
    backends.clock = std::make_shared<RealClock>();
    auto host = std::make_shared<WindowHost>(kStorage);
    backends.host = host;
    try {
      backends.audio = std::make_shared<SdlAudioDevice>();
    } catch (const std::exception& e) {
      Log::Info(std::string("web: playing without sound (") + e.what() + ")");
    }
    // The engine lives as long as the page: main returns, the frames go on.
    auto* engine = new Engine(std::move(backends));
    Screen& screen = Screen::Of(*engine);
    Canvas::SetSize(screen.Width(), screen.Height());
    // Each frame's picture is asked for in step 1 and shown once step 7
    // drew it.
    ScreenBuffer& buffer = screen.Buffer();
    engine->AddPhaseHandler(FramePhase::Input, [&buffer] { buffer.RequestFrame(); });
    engine->AddPhaseHandler(FramePhase::Render, [&buffer] {
      if (buffer.DrawnThisFrame()) Canvas::ShowPicture(buffer.Pixels());
    });
    RegisterScenes(*engine, SceneOptions{Page::Parameter("book"), Page::Parameter("menu") == "1"});
    engine->StartWith(kStartScene);
    Log::Info("web: the player runs in the page");
    auto* events = new EventTranslator(*engine, host);
    AnimationFrames::Start([engine, events, &screen] {
      try {
        if (!events->PollEvents(screen.Width(), screen.Height())) engine->Quit();
        RunAppFrame(*engine);
      } catch (const std::exception& e) {
        Log::Error(std::string("web: the frame failed: ") + e.what());
        return false;
      }
      return !engine->QuitRequested();
    });
  } catch (const std::exception& e) {
    std::cerr << "quandelle: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
