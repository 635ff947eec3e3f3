// The scenario reader on any script, with every word of a headless run, in
// a fresh engine per script whose scene holds a few named objects and a
// button: each line is carried out or stops the run with exit code 2, and
// Run answers nothing else. Dumps and the runner's messages go to /dev/null.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>

#include "app/driver.h"
#include "app/scenario.h"
#include "app/scenario_words.h"
#include "fuzz_support.h"
#include "platform/core/engine.h"
#include "platform/core/platform_info.h"
#include "platform/core/preferences.h"
#include "platform/view/ui.h"
#include "stage/ar_stage.h"

using namespace quandelle;

namespace {

void Setup() {
  fuzz::QuietLog();
  PlatformConfig config;
  config.appDataFolder = fuzz::ScratchFolder("scenario").string();
  Platform::Configure(config);
  // The runner prints dumps to stdout and its one error line to std::cerr.
  int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, STDOUT_FILENO);
  ::close(null);
  static std::ostringstream sink;
  std::cerr.rdbuf(sink.rdbuf());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (Setup(), true);
  (void)ready;
  ARStage::ResetForTests();
  Preferences::ResetForTests();

  Engine engine;
  engine.RegisterScene("Fuzz", [](Scene& scene) {
    SceneObject& cube = scene.CreateObject("Cube");
    cube.SetTag("Fuzz");
    cube.AddChild("Child");
    scene.CreateObject("Btn").AddComponent<Button>();
  });
  engine.StartWith("Fuzz");
  HeadlessDriver driver(engine);
  ScenarioRunner runner(driver);
  AddARSceneWords(runner);
  std::istringstream script(std::string(reinterpret_cast<const char*>(data), size));
  const int rc = runner.Run(script, "fuzz.scn");
  fuzz::Require(rc == 0 || rc == 2, "a run ends with 0 or 2");
  return 0;
}
