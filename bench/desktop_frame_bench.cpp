// The desktop renderer's frame at 1280 x 720 on Mesa llvmpipe with two
// threads (LP_NUM_THREADS=2 unless set): the AR scene of the demo book with
// three actors on their pages and the panel, drawn offscreen. Reports the
// first frame (uploads of meshes, page pictures and text included) and the
// mean of the following ones, with the engine's share (RunFrame) beside the
// renderer's (drawing, waited for to its end with glFinish).
//
// Goals: a frame within 16 ms, the first within 300 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "stopwatch.h"

#include "app/driver.h"
#include "app/scenes.h"
#include "frame/global_settings.h"
#include "frame/initialize_resource.h"
#include "platform/media/background.h"
#include "platform/desktop/gl_renderer.h"
#include "platform/desktop/window.h"
#include "platform/core/log.h"
#include "platform/core/platform_info.h"
#include "platform/core/preferences.h"
#include "platform/track/tracker.h"
#include "platform/view/screen.h"

namespace fs = std::filesystem;
using namespace quandelle;
using quandelle::bench::Ms;
using quandelle::bench::Stopwatch;

int main(int argc, char** argv) {
  setenv("LP_NUM_THREADS", "2", 0);
  int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 120;
  Log::SetSink([](bool, std::string_view) {});
  fs::path data = fs::temp_directory_path() / "quandelle-bench-desktop";
  fs::remove_all(data);
  fs::create_directories(data);
  const fs::path content = fs::path(QUANDELLE_SOURCE_DIR) / "demo";
  Platform::Configure({PlatformKind::DesktopEditor, data.string(), content.string(), ""});
  Preferences::SetString("show_manual", "no");

  Window::Options o;
  o.headless = true;
  auto window = Window::Open(o);
  auto renderer = std::make_shared<GlRenderer>(*window);
  renderer->SetFinishEachFrame(true);
  Backends backends;
  backends.renderer = renderer;
  Engine engine(std::move(backends));
  Screen::Of(engine).SetPagePictureFolders({(content / "Data/Datasets/Akonglong/Pages").string()});
  // A frame as the window draws it: the draw list collected, then drawn.
  auto render = [&] { renderer->Render(ScreenBuffer::Of(engine).CollectDrawList(), 1280, 720); };
  RegisterScenes(engine, {});
  engine.StartWith(kStartScene);
  HeadlessDriver driver(engine);
  driver.RunFor(2);  // the start scene, then the AR scene with the book's data sets
  for (const char* page : {"Rex_1", "Story", "Truck"}) {
    Tracker::Of(engine).QueueStatus(page, TargetStatus::TRACKED);
    driver.RunFor(1);
  }

  auto t0 = Stopwatch::now();
  render();
  double first = Ms(t0, Stopwatch::now());
  double engineMs = 0, renderMs = 0, worst = 0;
  for (int i = 0; i < frames; ++i) {
    auto a = Stopwatch::now();
    driver.RunFrames(1);
    auto b = Stopwatch::now();
    render();
    auto c = Stopwatch::now();
    engineMs += Ms(a, b);
    renderMs += Ms(b, c);
    worst = std::max(worst, Ms(a, c));
  }
  std::printf("desktop frame at 1280x720, %s, LP_NUM_THREADS=%s, %d frames\n", window->GlDescription().c_str(),
              std::getenv("LP_NUM_THREADS"), frames);
  std::printf("  first frame: %.1f ms (goal <= 300)\n", first);
  std::printf("  frame: %.2f ms mean (goal <= 16): engine %.2f ms, renderer %.2f ms; worst %.2f ms\n",
              (engineMs + renderMs) / frames, engineMs / frames, renderMs / frames, worst);
  renderer->SetFinishEachFrame(false);
  auto d0 = Stopwatch::now();
  for (int i = 0; i < frames; ++i) render();
  double submit = Ms(d0, Stopwatch::now()) / frames;
  std::printf("  renderer's main-thread share without waiting for the GPU: %.2f ms\n", submit);
  auto l0 = Stopwatch::now();
  size_t items = 0;
  for (int i = 0; i < frames; ++i) {
    const DrawList& list = ScreenBuffer::Of(engine).CollectDrawList();
    items = list.meshes.size() + list.pages.size() + list.ui.size();
  }
  std::printf("  of which collecting the draw list (%zu meshes, pages and UI items): %.3f ms\n", items,
              Ms(l0, Stopwatch::now()) / frames);
  std::printf("  draw calls: %d, meshes on the GPU: %zu\n", renderer->LastStats().drawCalls, renderer->CachedMeshes());
  fs::remove_all(data);
  return 0;
}
