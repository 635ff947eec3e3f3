// The AR scene on the virtual clock: the cost of one frame with 200 equipped
// targets and 20 actors shown, and the time from a found page to its placed
// model.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "app/scenes.h"
#include "arscene/set_loader.h"
#include "frame/global_settings.h"
#include "frame/initialize_resource.h"
#include "platform/background.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/platform_info.h"
#include "platform/tracker.h"
#include "stage/ar_stage.h"

namespace fs = std::filesystem;
using namespace quandelle;

namespace {

constexpr int kActors = 20;
constexpr int kTargetsPerActor = 10;

// A book of kActors actors with kTargetsPerActor pages each, all showing the
// test model, split over the two data sets of a book.
fs::path MakeBook() {
  fs::path root = fs::temp_directory_path() / "quandelle-bench-ar";
  fs::remove_all(root);
  fs::path book = root / "Data/Datasets/Bench";
  fs::create_directories(book);
  std::ofstream set(book / "Benchset.xml");
  set << "<actors>\n";
  std::ofstream sets[2] = {std::ofstream(book / (InitializeResource::dataName[0] + ".xml")),
                           std::ofstream(book / (InitializeResource::dataName[1] + ".xml"))};
  for (auto& s : sets) s << "<targets>\n";
  for (int a = 0; a < kActors; ++a) {
    std::string name = "Actor" + std::to_string(a);
    set << "  <actor name=\"" << name << "\" mainModel=\"rex\"/>\n";
    fs::create_directories(book / name);
    fs::copy_file(QUANDELLE_SOURCE_DIR "/tests/fixtures/models/rex.pak3d", book / name / "rex.pak3d");
    for (int t = 0; t < kTargetsPerActor; ++t)
      sets[t % 2] << "  <target name=\"" << name << "_" << t << "\" width=\"0.2\" height=\"0.3\"/>\n";
  }
  set << "</actors>\n";
  for (auto& s : sets) s << "</targets>\n";
  for (const auto& n : InitializeResource::dataName) std::ofstream(book / (n + ".dat")) << "QDAT";
  return root;
}

// The AR scene of the book, loaded and equipped.
struct ARScene {
  Engine engine;
  VirtualClock clock;

  explicit ARScene(const fs::path& root) {
    Log::SetSink([](bool, std::string_view) {});
    fs::create_directories(root / "persistent");
    Platform::Configure({PlatformKind::DesktopEditor, (root / "persistent").string(), root.string(), ""});
    Global::DataSetsPath = root.string() + "/Data/Datasets/";
    Global::ModelPrePath = "file://";
    InitializeResource::LoadingDabaBaseNane = "Bench";
    Tracker::Init();
    RegisterScenes(engine, {});
    engine.StartWith("ARTarget");
    Frames(10);
  }
  ~ARScene() {
    Log::Reset();
    ARStage::ResetForTests();
    SetLoader::ResetForTests();
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      BackgroundWork::WaitIdle();
      engine.RunFrame(clock.NextDelta());
    }
    BackgroundWork::WaitIdle();
  }
};

void BM_FrameWith200TargetsAnd20Shown(benchmark::State& state) {
  ARScene scene(MakeBook());
  if (Tracker::KnownTargets().size() != kActors * kTargetsPerActor) {
    state.SkipWithError("targets were not equipped");
    return;
  }
  for (int a = 0; a < kActors; ++a) Tracker::QueueStatus("Actor" + std::to_string(a) + "_0", TargetStatus::TRACKED);
  scene.Frames(5);
  int shown = 0;
  for (ARActor* actor : ARStage::Actors.InOrder()) shown += actor->MainModel ? 1 : 0;
  if (shown != kActors) {
    state.SkipWithError("not every actor was shown");
    return;
  }
  for (auto _ : state) scene.engine.RunFrame(scene.clock.NextDelta());
  state.counters["shown"] = shown;
}
BENCHMARK(BM_FrameWith200TargetsAnd20Shown)->Unit(benchmark::kMicrosecond);

void BM_FoundToPlacedModel(benchmark::State& state) {
  ARScene scene(MakeBook());
  ARActor* actor = ARStage::Actors.Find("Actor0");
  if (!actor) {
    state.SkipWithError("book not read");
    return;
  }
  for (auto _ : state) {
    Tracker::QueueStatus("Actor0_0", TargetStatus::TRACKED);
    int frames = 0;
    while (!actor->MainModel && frames++ < 100) scene.Frames(1);
    state.PauseTiming();
    Tracker::QueueStatus("Actor0_0", TargetStatus::NO_POSE);
    scene.Frames(3);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FoundToPlacedModel)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
