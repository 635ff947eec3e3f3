/*
 * Runs engine frames in two loops that share RunAppFrame, which advances the engine by its own
 * clock's next delta. The headless loop counts out frames of virtual time, while the desktop loop
 * paces real ones between the host's events and its picture. Both end once the engine was asked to
 * quit.
 */
#include "app/driver.h"

#include <chrono>
#include <cmath>
#include <stdexcept>

#include "platform/media/background.h"

namespace quandelle {
namespace {

VirtualClock& VirtualClockOf(Engine& engine) {
  auto* clock = dynamic_cast<VirtualClock*>(engine.GetBackends().clock.get());
  if (!clock) throw std::logic_error("a headless run needs an engine on a virtual clock");
  return *clock;
}

}  // namespace

void RunAppFrame(Engine& engine) { engine.RunFrame(engine.GetBackends().clock->NextDelta()); }

HeadlessDriver::HeadlessDriver(Engine& engine) : engine_(engine), clock_(VirtualClockOf(engine)) {}

void HeadlessDriver::RunFrames(long count) {
  for (long i = 0; i < count && !engine_.QuitRequested(); ++i) {
    BackgroundWork::WaitIdle();
    RunAppFrame(engine_);
  }
  BackgroundWork::WaitIdle();
}

void HeadlessDriver::RunFor(double seconds) { RunFrames(FramesFor(seconds, clock_.Step())); }

// At a step of 0.04f one second divides to about 25.0000006, which would round up to 26 frames;
// less 1e-4 it gives 25.
long HeadlessDriver::FramesFor(double seconds, float step) {
  // Allowing for float noise.
  return static_cast<long>(std::ceil(seconds / step - 1e-4));
}

void DesktopDriver::Run() {
  using Clock = std::chrono::steady_clock;
  int unchanged = 0;
  while (!engine_.QuitRequested()) {
    const Clock::time_point start = Clock::now();
    if (!host_.BeginFrame(engine_)) {
      engine_.Quit();
      break;
    }
    RunAppFrame(engine_);
    unchanged = host_.EndFrame(engine_) ? 0 : unchanged + 1;
    // Three unchanged frames in a row stretch the period to 0.1 s; one changed frame resets the
    // count.
    const double period = unchanged >= kIdleAfterFrames ? 1 / kIdleFramesPerSecond : host_.FramePeriod();
    const double left = period - std::chrono::duration<double>(Clock::now() - start).count();
    if (left > 0 && !engine_.QuitRequested()) host_.WaitForInput(left);
  }
}

}  // namespace quandelle
