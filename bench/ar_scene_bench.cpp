// The AR scene on the virtual clock: the cost of one frame with 200 equipped
// targets and 20 actors shown, the time from a found page to its placed
// model, and the demo's actors found and lost on many pages at once. Run
// beside a CPU load (bench/under-load) for what a busy machine makes of the
// frames' wall time.
//
// Main-thread figures are the time spent inside Engine::RunFrame, measured
// frame by frame; the time the main thread waits between frames for the
// workers (as the headless runner does) is not counted, since a real frame
// loop does not wait for them. The iteration time is the wall-clock time of
// those frames; the "cpu" counters are the main thread's own CPU time in
// them, which a machine busy with other work does not inflate.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/scenes.h"
#include "arscene/set_loader.h"
#include "frame/global_settings.h"
#include "frame/initialize_resource.h"
#include "platform/media/background.h"
#include "platform/core/clock.h"
#include "platform/core/log.h"
#include "platform/core/platform_info.h"
#include "platform/track/tracker.h"
#include "presentation/sai.h"
#include "stage/ar_stage.h"

namespace fs = std::filesystem;
using namespace quandelle;

namespace {

double ThreadCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

constexpr int kActors = 20;
constexpr int kTargetsPerActor = 10;
constexpr int kPagesAtOnce = 50;

const fs::path kDemoBook = QUANDELLE_SOURCE_DIR "/demo/Data/Datasets/Akonglong";

// A content root with one book `book` whose set file holds `actors` and
// whose two data sets hold `targets` (split between them).
fs::path MakeRoot(const std::string& book, const std::string& actors, const std::vector<std::string>& targets) {
  fs::path root = fs::temp_directory_path() / "quandelle-bench-ar";
  fs::remove_all(root);
  fs::path folder = root / "Data/Datasets" / book;
  fs::create_directories(folder);
  std::ofstream(folder / (book + "set.xml")) << "<actors>\n" << actors << "</actors>\n";
  std::ofstream sets[2] = {std::ofstream(folder / (InitializeResource::dataName[0] + ".xml")),
                           std::ofstream(folder / (InitializeResource::dataName[1] + ".xml"))};
  for (auto& s : sets) s << "<targets>\n";
  for (size_t t = 0; t < targets.size(); ++t)
    sets[t % 2] << "  <target name=\"" << targets[t] << "\" width=\"0.2\" height=\"0.3\"/>\n";
  for (auto& s : sets) s << "</targets>\n";
  for (const auto& n : InitializeResource::dataName) std::ofstream(folder / (n + ".dat")) << "QDAT";
  return root;
}

// A book of kActors actors with kTargetsPerActor pages each, all showing the
// small test model.
fs::path MakeBook() {
  std::string actors;
  std::vector<std::string> targets;
  fs::path root = MakeRoot("Bench", "", {});
  for (int a = 0; a < kActors; ++a) {
    std::string name = "Actor" + std::to_string(a);
    actors += "  <actor name=\"" + name + "\" mainModel=\"rex\"/>\n";
    for (int t = 0; t < kTargetsPerActor; ++t) targets.push_back(name + "_" + std::to_string(t));
  }
  root = MakeRoot("Bench", actors, targets);
  for (int a = 0; a < kActors; ++a) {
    fs::path folder = root / "Data/Datasets/Bench" / ("Actor" + std::to_string(a));
    fs::create_directories(folder);
    fs::copy_file(QUANDELLE_SOURCE_DIR "/tests/fixtures/models/rex.pak3d", folder / "rex.pak3d");
  }
  return root;
}

// A book with the demo's Rex (a tap-interaction animal with its sounds) and
// Story (a step story), kPagesAtOnce pages each, their folders copied from
// the demo book.
fs::path MakeDemoBook() {
  const std::string actors =
      "  <actor name=\"Rex\" interact=\"AND\" kind=\"ANIMAL\" offset0=\"left\" offset1=\"right\">\n"
      "    <class name=\"NormalAnimals\"><item name=\"HowlAudio\">true</item>"
      "<item name=\"ClawAudio\">true</item></class>\n"
      "    <button>ClawButton</button><button>HowlButton</button>\n"
      "    <finger action=\"SOUND\" type=\"TOUCH\" parts=\"HEAD\" sound=\"head.mp3\"/>\n"
      "    <finger action=\"JUMP\" type=\"TOUCH\" parts=\"BODY\" sound=\"body.mp3\"/>\n"
      "    <finger action=\"SEAT\" type=\"TOUCH\" parts=\"BUTT\" sound=\"butt.mp3\"/>\n"
      "    <finger action=\"FIGHT\" type=\"TOUCH\" parts=\"TAIL\" sound=\"tail.mp3\"/>\n"
      "  </actor>\n"
      "  <actor name=\"Story\" interact=\"STRING\" stateNum=\"3\">\n"
      "    <class name=\"Mechanics\"><item name=\"ParticleName\">Sparkles</item></class>\n"
      "  </actor>\n";
  std::vector<std::string> targets;
  for (const char* actor : {"Rex", "Story"})
    for (int t = 0; t < kPagesAtOnce; ++t) targets.push_back(std::string(actor) + "_" + std::to_string(t));
  fs::path root = MakeRoot("Demo", actors, targets);
  for (const char* actor : {"Rex", "Story"})
    fs::copy(kDemoBook / actor, root / "Data/Datasets/Demo" / actor, fs::copy_options::recursive);
  return root;
}

// The AR scene of the book, loaded and equipped.
struct ARScene {
  Engine engine;
  VirtualClock clock;

  ARScene(const fs::path& root, const std::string& book) {
    Log::SetSink([](bool, std::string_view) {});
    fs::create_directories(root / "persistent");
    Platform::Configure({PlatformKind::DesktopEditor, (root / "persistent").string(), root.string(), ""});
    Global::DataSetsPath = root.string() + "/Data/Datasets/";
    Global::ModelPrePath = "file://";
    InitializeResource::LoadingDabaBaseNane = book;
    Tracker::Of(engine).Init();
    RegisterScenes(engine, {});
    engine.StartWith("ARTarget");
    Frames(10);
  }
  ~ARScene() {
    Log::Reset();
    ARStage::ResetForTests();
    SetLoader::ResetForTests();
  }
  // Runs one frame after the work of the earlier ones has ended, as the
  // headless runner does; returns the frame's own time in seconds, and
  // leaves the main thread's CPU time in it in `frameCpu`.
  double Frame() {
    BackgroundWork::WaitIdle();
    const double cpu = ThreadCpuSeconds();
    auto start = std::chrono::steady_clock::now();
    engine.RunFrame(clock.NextDelta());
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    frameCpu = ThreadCpuSeconds() - cpu;
    return wall;
  }
  double frameCpu = 0;
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame();
    BackgroundWork::WaitIdle();
  }
};

// Empties the sound slots the presenter fills at show time, so that the
// next show loads the sounds again as the first one did.
void ForgetSounds(ARActor& actor) {
  actor.function = Function{};
  actor.stringStep = StringStep{};
  for (auto& fe : actor.fingerEvents) fe.sound.reset();
}

void BM_FrameWith200TargetsAnd20Shown(benchmark::State& state) {
  ARScene scene(MakeBook(), "Bench");
  if (Tracker::Of(scene.engine).KnownTargets().size() != kActors * kTargetsPerActor) {
    state.SkipWithError("targets were not equipped");
    return;
  }
  for (int a = 0; a < kActors; ++a)
    Tracker::Of(scene.engine).QueueStatus("Actor" + std::to_string(a) + "_0", TargetStatus::TRACKED);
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
  ARScene scene(MakeBook(), "Bench");
  ARActor* actor = ARStage::Actors.Find("Actor0");
  if (!actor) {
    state.SkipWithError("book not read");
    return;
  }
  for (auto _ : state) {
    Tracker::Of(scene.engine).QueueStatus("Actor0_0", TargetStatus::TRACKED);
    int frames = 0;
    while (!actor->MainModel && frames++ < 100) scene.Frames(1);
    state.PauseTiming();
    Tracker::Of(scene.engine).QueueStatus("Actor0_0", TargetStatus::NO_POSE);
    scene.Frames(3);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FoundToPlacedModel)->Unit(benchmark::kMillisecond);

// The demo's Rex found on one page until its model is placed: the main
// thread's time in the frames from the found report to the placed model.
// Arg 1: the sounds are loaded afresh as at the first show; 0: they are
// there already, as at every later show.
void BM_DemoRexFoundToPlacedMainThread(benchmark::State& state) {
  const bool firstShow = state.range(0) != 0;
  ARScene scene(MakeDemoBook(), "Demo");
  ARActor* rex = ARStage::Actors.Find("Rex");
  if (!rex) {
    state.SkipWithError("book not read");
    return;
  }
  double idle = 0;
  for (int i = 0; i < 20; ++i) idle += scene.Frame();
  if (!firstShow) {  // the sounds are loaded by a first show
    Tracker::Of(scene.engine).QueueStatus("Rex_0", TargetStatus::TRACKED);
    scene.Frames(5);
    Tracker::Of(scene.engine).QueueStatus("Rex_0", TargetStatus::NO_POSE);
    scene.Frames(3);
  }
  int frames = 0;
  double cpu = 0;
  for (auto _ : state) {
    if (firstShow) ForgetSounds(*rex);
    Tracker::Of(scene.engine).QueueStatus("Rex_0", TargetStatus::TRACKED);
    double mainThread = 0;
    for (int f = 0; !rex->MainModel && f < 100; ++f, ++frames) {
      mainThread += scene.Frame();
      cpu += scene.frameCpu;
    }
    state.SetIterationTime(mainThread);
    Tracker::Of(scene.engine).QueueStatus("Rex_0", TargetStatus::NO_POSE);
    scene.Frames(3);
    if (rex->MainModel) {
      state.SkipWithError("the model was not removed");
      return;
    }
  }
  state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
  state.counters["cpu_us"] = benchmark::Counter(cpu * 1e6, benchmark::Counter::kAvgIterations);
  state.counters["idle_frame_us"] = idle / 20 * 1e6;
}
BENCHMARK(BM_DemoRexFoundToPlacedMainThread)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// kPagesAtOnce pages of one demo actor found in the same frame: the longest
// frame until every page shows its model (the iteration's time) and the sum
// of those frames. Args: the actor (0: Rex, 1: Story); whether the sounds
// are loaded afresh as at the first show (1) or are there already (0).
void BM_DemoPagesFoundAtOnceLongestFrame(benchmark::State& state) {
  const std::string name = state.range(0) == 0 ? "Rex" : "Story";
  const bool firstShow = state.range(1) != 0;
  ARScene scene(MakeDemoBook(), "Demo");
  ARActor* actor = ARStage::Actors.Find(name);
  if (!actor) {
    state.SkipWithError("book not read");
    return;
  }
  std::vector<SAI*> presenters;
  for (const auto& known : Tracker::Of(scene.engine).KnownTargets())
    if (SceneObject* target = known.object.Get(); target && known.name.rfind(name + "_", 0) == 0)
      if (SAI* sai = target->GetComponent<SAI>()) presenters.push_back(sai);
  if (presenters.size() != kPagesAtOnce) {
    state.SkipWithError("a page has no presenter");
    return;
  }
  auto allShowing = [&] {
    return std::all_of(presenters.begin(), presenters.end(), [](SAI* s) { return s->IsShowing(); });
  };
  auto setAll = [&](TargetStatus status) {
    for (int t = 0; t < kPagesAtOnce; ++t)
      Tracker::Of(scene.engine).QueueStatus(name + "_" + std::to_string(t), status);
  };
  if (!firstShow) {  // the sounds are loaded by a first show
    setAll(TargetStatus::TRACKED);
    scene.Frames(5);
    setAll(TargetStatus::NO_POSE);
    scene.Frames(3);
  }
  double sum = 0, worstOfAll = 0, worstCpuOfAll = 0;
  for (auto _ : state) {
    if (firstShow) ForgetSounds(*actor);
    setAll(TargetStatus::TRACKED);
    double worst = 0;
    for (int f = 0; !allShowing() && f < 100; ++f) {
      double t = scene.Frame();
      worst = std::max(worst, t);
      worstCpuOfAll = std::max(worstCpuOfAll, scene.frameCpu);
      sum += t;
    }
    if (!allShowing()) {
      state.SkipWithError("not every page was placed");
      return;
    }
    state.SetIterationTime(worst);
    worstOfAll = std::max(worstOfAll, worst);
    setAll(TargetStatus::NO_POSE);
    scene.Frames(3);
  }
  state.counters["sum_of_frames_ms"] = benchmark::Counter(sum * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["worst_frame_ms"] = worstOfAll * 1e3;
  state.counters["worst_frame_cpu_ms"] = worstCpuOfAll * 1e3;
}
BENCHMARK(BM_DemoPagesFoundAtOnceLongestFrame)
    ->ArgNames({"story", "first_show"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// kPagesAtOnce pages of the demo's Rex lost in the same frame while each
// shows its model: the longest frame until every presenter has removed its
// model (the iteration's time).
void BM_DemoPagesLostAtOnceLongestFrame(benchmark::State& state) {
  ARScene scene(MakeDemoBook(), "Demo");
  std::vector<SAI*> presenters;
  for (const auto& known : Tracker::Of(scene.engine).KnownTargets())
    if (SceneObject* target = known.object.Get(); target && known.name.rfind("Rex_", 0) == 0)
      if (SAI* sai = target->GetComponent<SAI>()) presenters.push_back(sai);
  if (presenters.size() != kPagesAtOnce) {
    state.SkipWithError("a page has no presenter");
    return;
  }
  auto setAll = [&](TargetStatus status) {
    for (int t = 0; t < kPagesAtOnce; ++t) Tracker::Of(scene.engine).QueueStatus("Rex_" + std::to_string(t), status);
  };
  auto noneShowing = [&] {
    return std::none_of(presenters.begin(), presenters.end(), [](SAI* s) { return s->IsShowing(); });
  };
  double worstOfAll = 0, worstCpuOfAll = 0;
  for (auto _ : state) {
    state.PauseTiming();
    setAll(TargetStatus::TRACKED);
    scene.Frames(5);
    state.ResumeTiming();
    setAll(TargetStatus::NO_POSE);
    double worst = 0;
    for (int f = 0; !noneShowing() && f < 100; ++f) {
      worst = std::max(worst, scene.Frame());
      worstCpuOfAll = std::max(worstCpuOfAll, scene.frameCpu);
    }
    if (!noneShowing()) {
      state.SkipWithError("not every model was removed");
      return;
    }
    state.SetIterationTime(worst);
    worstOfAll = std::max(worstOfAll, worst);
  }
  state.counters["worst_frame_ms"] = worstOfAll * 1e3;
  state.counters["worst_frame_cpu_ms"] = worstCpuOfAll * 1e3;
}
BENCHMARK(BM_DemoPagesLostAtOnceLongestFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
