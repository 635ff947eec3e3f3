// The desktop driver's pace: frames no faster than the display while the
// picture changes, ten a second once it has not changed for a few frames,
// and the display's pace again at the first change.
#include "app/driver.h"

#include <gtest/gtest.h>

#include <vector>

namespace quandelle {
namespace {

// A window whose frames change the picture as a list says, then quit.
class ScriptedWindow : public FrameHost {
 public:
  explicit ScriptedWindow(std::vector<bool> changes) : changes_(std::move(changes)) {}

  bool BeginFrame(Engine&) override { return true; }
  bool EndFrame(Engine& engine) override {
    const bool changed = changes_[frame_++];
    if (frame_ == changes_.size()) engine.Quit();
    return changed;
  }
  double FramePeriod() const override { return 1.0 / 50; }
  void WaitForInput(double seconds) override { waits.push_back(seconds); }

  std::vector<double> waits;  // one per frame but the last

 private:
  std::vector<bool> changes_;
  size_t frame_ = 0;
};

TEST(DesktopDriverTest, AnUnchangingPictureSlowsTheFramesAndAChangeBringsThePaceBack) {
  Engine engine;
  const bool C = true, U = false;
  ScriptedWindow window({C, C, U, U, U, U, U, C, U, C});
  DesktopDriver(engine, window).Run();
  ASSERT_EQ(window.waits.size(), 9u);
  // Each frame waits out its period less its own time: the display's, or
  // the idle one after three unchanged frames in a row.
  const double display = 1.0 / 50, idle = 1 / DesktopDriver::kIdleFramesPerSecond;
  const bool slow[] = {false, false, false, false, true, true, true, false, false};
  for (size_t i = 0; i < 9; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_LE(window.waits[i], slow[i] ? idle : display);
    if (slow[i]) {
      EXPECT_GT(window.waits[i], display);
    }
  }
}

}  // namespace
}  // namespace quandelle
