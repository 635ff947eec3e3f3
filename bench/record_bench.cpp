// Recording a played run: the demo's tour (demo/tour.scn) played headless on
// the desktop renderer at 1280 x 720 (Mesa llvmpipe, LP_NUM_THREADS=2 unless
// set), every frame written as a PNG file as `play --record` writes it.
// Reports the frames recorded a second of wall-clock time, the renderer's
// drawing per frame and the main thread's share of the recording per
// recorded frame (handing the picture over; with "stb", encoding and
// writing it on the main thread, as frames were recorded before).
//
//   bench_record_bench [stb]
//
// Goals: at least 30 frames a second, the main thread's share within 2 ms.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "stopwatch.h"

#include "app/driver.h"
#include "app/frame_recorder.h"
#include "app/scenario.h"
#include "app/scenario_words.h"
#include "app/scenes.h"
#include "platform/core/log.h"
#include "platform/core/platform_info.h"
#include "platform/core/preferences.h"
#include "platform/desktop/gl_renderer.h"
#include "platform/desktop/window.h"
#include "platform/media/background.h"
#include "platform/view/image_codec.h"
#include "platform/view/screen.h"

namespace fs = std::filesystem;
using namespace quandelle;
using quandelle::bench::Ms;
using quandelle::bench::Stopwatch;

int main(int argc, char** argv) {
  setenv("LP_NUM_THREADS", "2", 0);
  const bool onMainThread = argc > 1 && std::string(argv[1]) == "stb";
  Log::SetSink([](bool, std::string_view) {});
  const fs::path root = fs::temp_directory_path() / ("quandelle-bench-record-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "data");
  fs::create_directories(root / "frames");
  const fs::path content = fs::path(QUANDELLE_SOURCE_DIR) / "demo";
  Platform::Configure({PlatformKind::DesktopEditor, (root / "data").string(), content.string(), ""});
  Preferences::SetString("show_manual", "yes");

  Window::Options o;
  o.headless = true;
  auto window = Window::Open(o);
  auto renderer = std::make_shared<GlRenderer>(*window);
  long frames = 0;
  double drawMs = 0, mainMs = 0;
  auto start = Stopwatch::now();
  {
    FrameRecorder recorder((root / "frames").string());
    Backends backends;
    backends.renderer = renderer;
    Engine engine(std::move(backends));
    Screen::Of(engine).SetPagePictureFolders({(content / "Data/Datasets/Akonglong/Pages").string()});
    ScreenBuffer& buffer = ScreenBuffer::Of(engine);
    if (onMainThread) {
      engine.AddPhaseHandler(FramePhase::Input, [&] { buffer.RequestFrame(); });
      engine.AddPhaseHandler(FramePhase::Render, [&] {
        if (!buffer.DrawnThisFrame()) return;
        auto a = Stopwatch::now();
        char name[32];
        std::snprintf(name, sizeof name, "frame-%06lu.png", engine.FrameCount());
        auto png = ImageCodec::EncodeToPNG(buffer.Pixels());
        std::ofstream((root / "frames" / name), std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        mainMs += Ms(a, Stopwatch::now());
        ++frames;
      });
    } else {
      recorder.Attach(engine, 1);
    }
    engine.AddPhaseHandler(FramePhase::Render, [&] {
      if (!buffer.DrawnThisFrame()) return;
      const GlRenderer::Stats& s = renderer->LastStats();
      drawMs += s.sceneMs + s.uiMs + s.readbackMs;
    });
    RegisterScenes(engine, {});
    engine.StartWith(kStartScene);
    HeadlessDriver driver(engine);
    ScenarioRunner runner(driver);
    AddARSceneWords(runner);
    const std::string tour = (content / "tour.scn").string();
    std::ifstream script(tour);
    if (runner.Run(script, tour) != 0) {
      std::fprintf(stderr, "the tour did not run to its end\n");
      return 1;
    }
    BackgroundWork::WaitIdle();
    if (!onMainThread) {
      // The engine ends first, then the recorder writes what it still holds.
      mainMs = recorder.HandOverMs();
    }
  }
  const double seconds = Ms(start, Stopwatch::now()) / 1000;
  long files = 0;
  for (const auto& f : fs::directory_iterator(root / "frames")) files += f.path().extension() == ".png";
  if (!onMainThread) frames = files;
  std::printf("recording the tour at 1280x720, %s, LP_NUM_THREADS=%s, PNG %s\n", window->GlDescription().c_str(),
              std::getenv("LP_NUM_THREADS"), onMainThread ? "by stb on the main thread" : "by libpng on the recorder's threads");
  std::printf("  %ld frames in %.1f s: %.1f frames a second (goal >= 30)\n", files, seconds, files / seconds);
  std::printf("  drawing: %.2f ms a frame; the main thread's share of the recording: %.2f ms a frame (goal <= 2)\n",
              drawMs / std::max(frames, 1L), mainMs / std::max(frames, 1L));
  fs::remove_all(root);
  return 0;
}
