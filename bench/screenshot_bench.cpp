// Saving a screenshot of a camera-like 1280 x 720 picture: the JPEG
// encoding alone, and the main thread's share of a whole save (the save
// sequence from its start to the written file, frame by frame). Goals: the
// encoding within 8 ms, no frame of the save longer than 1 ms on the main
// thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "platform/media/background.h"
#include "platform/view/camera.h"
#include "platform/core/engine.h"
#include "platform/view/host.h"
#include "platform/view/image_codec.h"
#include "platform/core/log.h"
#include "platform/core/platform_info.h"
#include "platform/view/screen.h"
#include "screenshot/shot_screen_controller.h"

namespace quandelle {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// What a camera sees of a page on a table: broad shading, a printed page
// with large shapes and fine detail, and sensor noise, so that the picture
// compresses as a photo does and not as a flat test card.
RgbImage CameraLikePicture() {
  std::vector<uint8_t> data(static_cast<size_t>(kWidth) * kHeight * 3);
  uint32_t noise = 12345;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      double shade = 0.75 + 0.25 * std::cos((x - 500.0) / 900.0) * std::cos((y - 300.0) / 700.0);
      bool onPage = x > 200 && x < 1080 && y > 60 && y < 680;
      double r = 120, g = 90, b = 60;  // the table
      if (onPage) {
        r = 235, g = 230, b = 215;
        double dx = x - 640.0, dy = y - 370.0;
        if (dx * dx / 90000.0 + dy * dy / 40000.0 < 1) {  // the drawing of an animal
          r = 70 + 40 * std::sin(x / 7.0), g = 140 + 30 * std::sin(y / 5.0), b = 60;
        }
        if ((y / 24) % 2 == 0 && y > 600 && x % 9 < 6) r = g = b = 40;  // lines of text
      } else {
        double grain = std::sin(x / 3.0 + std::sin(y / 11.0) * 4);  // wood grain
        r += 20 * grain, g += 15 * grain, b += 10 * grain;
      }
      size_t at = (static_cast<size_t>(y) * kWidth + x) * 3;
      double channel[3] = {r, g, b};
      for (int c = 0; c < 3; ++c) {
        noise = noise * 1664525u + 1013904223u;
        double value = channel[c] * shade + static_cast<int>(noise >> 28) - 8;
        data[at + c] = static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
      }
    }
  }
  return RgbImage::FromData(kWidth, kHeight, std::move(data));
}

void BM_EncodeJpeg(benchmark::State& state) {
  RgbImage picture = CameraLikePicture();
  size_t bytes = 0;
  for (auto _ : state) {
    std::vector<uint8_t> file = ImageCodec::EncodeToJPG(picture);
    bytes = file.size();
    benchmark::DoNotOptimize(file.data());
  }
  state.counters["file_KiB"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(BM_EncodeJpeg)->Unit(benchmark::kMillisecond);

// A headless engine with the screenshot controller of the AR scene on the
// desktop platform, saving into a scratch folder.
class SaveRig {
 public:
  SaveRig() : root_(fs::temp_directory_path() / ("quandelle_shot_bench_" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "persist");
    Platform::Configure({PlatformKind::DesktopEditor, (root_ / "persist").string(), root_.string(), ""});
    auto host = std::make_shared<RecordingHost>();
    host->answers["getExternalStoragetDirectory"] = (root_ / "sd").string();
    Log::SetSink([](bool, std::string_view) {});
    engine_ = std::make_unique<Engine>(Backends{.host = host});
    Screen::Of(*engine_).SetResolution(kWidth, kHeight);
    engine_->RegisterScene("ARTarget", [](Scene&) {});
    engine_->StartWith("ARTarget");
    shot_ = &engine_->ActiveScene()->CreateObject("ShotScreen").AddComponent<ShotScreenController>();
    engine_->RunFrame(1.0f / 60);
  }
  ~SaveRig() {
    engine_.reset();
    Log::Reset();
    Platform::ResetForTests();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Saves `picture` as the capture hands it over; returns the longest time
  // the main thread spent in one step of it (the start, then each frame up
  // to the one that wrote the file), and adds the steps' sum to `total`.
  double Save(const RgbImage& picture, double& total) {
    std::string before = shot_->LastSavedPath();
    double longest = 0;
    auto timed = [&](auto&& step) {
      auto start = Clock::now();
      step();
      double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      longest = std::max(longest, seconds);
      total += seconds;
    };
    RgbImage capture = picture;  // the capture moves its picture in
    timed([&] { shot_->StartSequence(shot_->SaveTex(std::move(capture))); });
    for (int frame = 0; frame < 100 && shot_->LastSavedPath() == before; ++frame) {
      // As the headless runner does; the time of a frame is what counts.
      BackgroundWork::WaitIdle();
      timed([&] { engine_->RunFrame(1.0f / 60); });
    }
    // Each save its own file, not numbered names piling up in one second.
    fs::remove(shot_->LastSavedPath());
    return longest;
  }

 private:
  fs::path root_;
  std::unique_ptr<Engine> engine_;
  ShotScreenController* shot_ = nullptr;
};

void BM_SaveMainThread(benchmark::State& state) {
  RgbImage picture = CameraLikePicture();
  SaveRig rig;
  double total = 0;
  for (auto _ : state) state.SetIterationTime(rig.Save(picture, total));
  state.counters["main_thread_ms_per_save"] =
      benchmark::Counter(total * 1000 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_SaveMainThread)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quandelle

BENCHMARK_MAIN();
