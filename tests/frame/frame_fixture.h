// Test support for the application frame: an engine with the frame's
// process-wide state at its defaults, and a temporary folder that serves as
// the persistent data folder. Main thread only.
#pragma once

#include <filesystem>
#include <string>

#include "../platform/engine_fixture.h"
#include "frame/global_settings.h"
#include "frame/initialize_resource.h"
#include "frame/settings.h"
#include "platform/view/host.h"
#include "platform/core/platform_info.h"
#include "platform/track/tracker.h"
#include "platform/view/ui.h"
#include "../support/temp_path.h"

namespace quandelle::testing {

class FrameTest : public EngineTest {
 protected:
  FrameTest() : root(UniqueTempPath("quandelle_frame")) {
    ResetAll();
    std::filesystem::remove_all(root);
    persistent = root / "persistent";
    std::filesystem::create_directories(persistent);
  }
  ~FrameTest() override {
    engine.reset();
    ResetAll();
    std::filesystem::remove_all(root);
  }

  static void ResetAll() {
    Settings::Apply(Settings{});  // the defaults, whatever the environment says
    Platform::ResetForTests();
    InitializeResource::ResetForTests();
    ScreenLog::ResetForTests();
  }

  void Configure(PlatformKind kind, std::string applicationPath = "", std::string streaming = "") {
    Platform::Configure({kind, persistent.string(), std::move(streaming), std::move(applicationPath)});
  }

  std::filesystem::path root;
  std::filesystem::path persistent;
};

}  // namespace quandelle::testing
