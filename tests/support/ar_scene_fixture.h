// Test support for the AR scene's system classes (loader, tracking handler,
// presenter, stage, sound player): a fixture that owns one Engine with every
// process-wide state reset, a per-test temporary folder for content and
// persistent data, the log lines written during the test, and a frame step
// that first lets the background work of earlier frames (loader worker,
// local file requests) finish, as the headless scenario runner does.
//
// Main thread only; the log capture may be written from any thread.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "arscene/set_loader.h"
#include "content/static_helper.h"
#include "frame/global_settings.h"
#include "frame/initialize_resource.h"
#include "panel/button_event.h"
#include "platform/media/audio.h"
#include "platform/media/background.h"
#include "platform/view/camera.h"
#include "platform/core/engine.h"
#include "platform/view/gestures.h"
#include "platform/view/host.h"
#include "platform/view/input.h"
#include "platform/core/log.h"
#include "platform/core/platform_info.h"
#include "platform/core/preferences.h"
#include "platform/core/random.h"
#include "platform/track/tracker.h"
#include "platform/view/ui.h"
#include "stage/ar_stage.h"

#ifndef QUANDELLE_SOURCE_DIR
#error "QUANDELLE_SOURCE_DIR must name the source tree"
#endif

namespace quandelle::testing {

namespace fs = std::filesystem;

inline fs::path FixturePath(const std::string& relative) {
  return fs::path(QUANDELLE_SOURCE_DIR) / "tests" / "fixtures" / relative;
}

// The host of a test's engine: calls go to whichever host the test set last,
// or nowhere.
class HostSwitch : public HostActivity {
 public:
  std::string Call(const std::string& method, const std::vector<std::string>& args) override {
    return target ? target->Call(method, args) : "";
  }
  std::shared_ptr<HostActivity> target;
};

class ArSceneTest : public ::testing::Test {
 protected:
  ArSceneTest() {
    ResetProcessState();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    root = fs::temp_directory_path() / ("quandelle_ar_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(root);
    fs::create_directories(root / "persist");
    Platform::Configure({PlatformKind::DesktopEditor, (root / "persist").string(), root.string(), ""});
    Global::SDHomePath = (root / "Data").string() + "/";
    Global::DataSetsPath = (root / "Data" / "Datasets").string() + "/";
    Log::SetSink([this](bool error, std::string_view line) {
      std::lock_guard lock(logMutex_);
      (error ? errors_ : lines_).emplace_back(line);
    });
    engine = std::make_unique<Engine>(Backends{.host = hostSwitch_});
  }

  ~ArSceneTest() override {
    BackgroundWork::WaitIdle();
    engine.reset();
    BackgroundWork::WaitIdle();
    Log::Reset();
    ResetProcessState();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  static void ResetProcessState() {
    ARStage::ResetForTests();
    StaticHelper::ResetForTesting();
    Global::ApplyDefaults();
    SetLoader::ResetForTests();
    InitializeResource::ResetForTests();
    Preferences::ResetForTests();
    ScreenLog::ResetForTests();
    Platform::ResetForTests();
    ButtonEvent::mListener = nullptr;
    Random::Seed(7);
  }

  // The host the engine's calls reach from now on (nullptr: none).
  void SetHost(std::shared_ptr<HostActivity> host) { hostSwitch_->target = std::move(host); }

  // Ends the engine and makes a new one on `backends` (empty members: the
  // headless ones).
  void RestartEngine(Backends backends = {}) {
    BackgroundWork::WaitIdle();
    engine.reset();
    engine = std::make_unique<Engine>(std::move(backends));
  }

  // Builds `build` as the active scene "ARTarget".
  Scene& StartScene(Engine::SceneBuilder build = [](Scene&) {}) {
    if (!engine->HasScene("ARTarget")) engine->RegisterScene("ARTarget", std::move(build));
    engine->StartWith("ARTarget");
    return *engine->ActiveScene();
  }

  // One frame, after the work that earlier frames started has finished.
  void Frame(float dt = 0.1f) {
    BackgroundWork::WaitIdle();
    engine->RunFrame(dt);
  }
  void Frames(int n, float dt = 0.1f) {
    for (int i = 0; i < n; ++i) Frame(dt);
  }
  // Runs frames of `dt` until `seconds` more of engine time have passed.
  void RunFor(double seconds, float dt = 0.1f) {
    const double until = engine->Time() + seconds - 1e-4;
    while (engine->Time() < until) Frame(dt);
  }

  // Copies a fixture file to `to` (folders made as needed).
  static void CopyFixture(const std::string& fixture, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(FixturePath(fixture), to, fs::copy_options::overwrite_existing);
  }
  static void WriteFile(const fs::path& to, const std::string& content) {
    fs::create_directories(to.parent_path());
    std::ofstream(to, std::ios::binary | std::ios::trunc) << content;
  }

  std::vector<std::string> Lines() {
    std::lock_guard lock(logMutex_);
    return lines_;
  }
  std::vector<std::string> Errors() {
    std::lock_guard lock(logMutex_);
    return errors_;
  }
  // The ordinary lines that start with `prefix`, the prefix cut off.
  std::vector<std::string> LinesAfter(const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& line : Lines())
      if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
    return found;
  }
  size_t CountLines(const std::string& line) {
    auto all = Lines();
    return static_cast<size_t>(std::count(all.begin(), all.end(), line));
  }
  bool AnyErrorContains(const std::string& part) {
    for (const auto& e : Errors())
      if (e.find(part) != std::string::npos) return true;
    return false;
  }

  fs::path root;
  std::unique_ptr<Engine> engine;

 private:
  std::shared_ptr<HostSwitch> hostSwitch_ = std::make_shared<HostSwitch>();
  std::mutex logMutex_;  // guards lines_ and errors_
  std::vector<std::string> lines_;
  std::vector<std::string> errors_;
};

}  // namespace quandelle::testing
