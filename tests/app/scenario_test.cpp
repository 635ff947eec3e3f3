// The scenario runner's numeric arguments: each word takes numbers only
// within its bounds, and a number outside them stops the run with exit code
// 2 and one line naming the file, the line and the bounds.
#include "app/scenario.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "../support/temp_path.h"
#include "app/driver.h"
#include "app/scenario_words.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/core/platform_info.h"

namespace quandelle {
namespace {

using ::testing::HasSubstr;

// Runs scripts from strings against a headless engine. The members depend on one another in
// declaration order: the driver refers to the engine and the runner to the driver, so reordering
// them would hand out references to objects not yet built.
class ScenarioArgumentTest : public ::testing::Test {
 protected:
  ScenarioArgumentTest() {
    std::filesystem::create_directories(data);
    Platform::Configure({PlatformKind::DesktopEditor, data.string(), "", ""});
    // Discards log lines, so none reach stderr through the sink while Run captures it.
    Log::SetSink([](bool, std::string_view) {});
    // The tap cases name this object as their target.
    engine.RegisterScene("Scene", [](Scene& scene) { scene.CreateObject("Cube"); });
    engine.StartWith("Scene");
    AddARSceneWords(runner);
  }
  ~ScenarioArgumentTest() override {
    Log::Reset();
    Platform::ResetForTests();
    // With an error code the removal cannot throw, which in a destructor would end the whole test
    // program.
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
  }

  // Runs `script`; the exit code, with what went to stderr in `err`.
  int Run(const std::string& script, std::string& err) {
    std::istringstream in(script);
    ::testing::internal::CaptureStderr();
    // The name is only a label for messages. The script comes from the string, and no such file is
    // opened.
    int rc = runner.Run(in, "bounds.scn");
    // This also ends the capture, so each call to Run leaves stderr as it found it.
    err = ::testing::internal::GetCapturedStderr();
    return rc;
  }

  // Where a preference that is saved goes.
  const std::filesystem::path data = testing::UniqueTempPath("scenario_data");
  Engine engine;
  HeadlessDriver driver{engine};
  ScenarioRunner runner{driver};
};

TEST_F(ScenarioArgumentTest, NumbersOutsideTheirBoundsStopTheRunAtTheirLine) {
  struct Case {
    const char* line;
    // Matched as a substring, so some rows stop at the bounds and others also check the quoted
    // word. The rows include values that parse but lie just outside, such as 10000.5, values too
    // large for their type, such as 1e39 for a float, and nan, which compares false with both
    // bounds.
    const char* says;
  } cases[] = {
      {"wait 1e300", "wait: SECONDS must be a number from 0 to 10000, not \"1e300\""},
      {"wait 10000.5", "wait: SECONDS must be a number from 0 to 10000"},
      {"wait -0.5", "wait: SECONDS must be a number from 0 to 10000"},
      {"wait nan", "wait: SECONDS must be a number from 0 to 10000, not \"nan\""},
      {"wait inf", "wait: SECONDS must be a number from 0 to 10000"},
      {"frames 1000001", "frames: N must be a whole number from 0 to 1000000, not \"1000001\""},
      {"frames -1", "frames: N must be a whole number from 0 to 1000000"},
      {"frames 99999999999999999999", "frames: N must be a whole number from 0 to 1000000"},
      {"frames 1.5", "frames: N must be a whole number from 0 to 1000000, not \"1.5\""},
      {"pinch update 1e39", "pinch update: DELTA must be a number from -100000 to 100000"},
      {"drag update -100001", "drag update: DX must be a number from -100000 to 100000"},
      {"tap Cube 0 1e300 0", "tap: Y must be a number from -1000000 to 1000000"},
      {"pref float Sound 1e39", "pref float: VALUE must be a number from -3.402823e+38 to 3.402823e+38"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string err;
    // The engine is shared by the cases and keeps counting, so each case measures from its own
    // start.
    const unsigned long before = engine.FrameCount();
    // The bad line is the second of three. One frame runs before it, and had the run gone on, the
    // count would have risen by 6 instead of 1.
    EXPECT_EQ(Run(std::string("frames 1\n") + c.line + "\nframes 5\n", err), 2);
    EXPECT_THAT(err, HasSubstr(std::string("bounds.scn:2: ") + c.says));
    EXPECT_EQ(engine.FrameCount(), before + 1) << "only the first line ran";
  }
}

TEST_F(ScenarioArgumentTest, NumbersAtTheirBoundsAreCarriedOut) {
  struct Case {
    const char* script;
    unsigned long frames;  // the frames it runs
  } cases[] = {
      {"frames 0", 0},
      {"wait 0", 0},
      {"wait 0.05", 3},
      {"pinch begin\npinch update 100000\npinch update -100000\npinch end", 4},
      {"drag begin\ndrag update -100000\ndrag end", 3},
      {"tap Cube -1000000 0 1000000", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::string err;
    const unsigned long before = engine.FrameCount();
    EXPECT_EQ(Run(c.script, err), 0) << err;
    EXPECT_EQ(engine.FrameCount(), before + c.frames);
  }
}

}  // namespace
}  // namespace quandelle
