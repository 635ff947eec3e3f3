// A scenario (docs/scenario.md) played in the page: ?script=URL names the
// script, fetched on a worker thread, then carried out by the same runner
// and words as `quandelle play --headless --script`, on the same virtual
// clock: one frame of the runner's fixed step per animation frame, and no
// frame while the background work of the frames before is under way (as
// the headless driver waits for it), so the page draws the native run's
// frames. ?record=N,M,... holds the frames with those numbers on the canvas
// until the page lets them go (quandelleScenarioGoOn()), logging
// "scenario: frame N shown" for each. Main thread.
#pragma once

#include <memory>
#include <string>

#include "platform/core/engine.h"

namespace quandelle {

class WebScenario {
 public:
  // The script at `address`, played on `engine` (whose clock is the
  // VirtualClock of `step` seconds); `held` the frame numbers to hold.
  WebScenario(Engine& engine, float step, const std::string& address, const std::string& held);
  ~WebScenario();

  // Called at each animation frame: carries out the script's lines up to
  // the next one that asks for a frame, and returns true when the engine is
  // to run a frame now. Logs "scenario: done" at the script's end and
  // "scenario: failed" when a line could not be carried out (the file and
  // line and why before it); from then on the engine stands still.
  bool FrameDue();
  // After the engine's frame: holds it when its number was asked for.
  void FrameRun();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quandelle
