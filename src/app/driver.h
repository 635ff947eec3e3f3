// The app's frame and the two loops that run it.
//
// RunAppFrame is the one frame of the app: the engine's RunFrame with the
// delta of the clock the engine was built with. The headless driver runs it
// on a virtual clock as fast as it can, letting the background work of
// earlier frames (the loader worker, local file requests) finish before each
// frame, so that a run is the same on every machine; the scenario runner
// drives it. The desktop driver runs it on the real clock until the app
// quits or its window closes. Main thread.
#pragma once

#include "platform/core/clock.h"
#include "platform/core/engine.h"

namespace quandelle {

void RunAppFrame(Engine& engine);

class HeadlessDriver {
 public:
  // Throws std::logic_error when the engine's clock is not a VirtualClock.
  explicit HeadlessDriver(Engine& engine);

  Engine& GetEngine() const { return engine_; }
  // Seconds of one frame.
  float Step() const { return clock_.Step(); }
  // Runs frames; stops early when the app asked to quit.
  void RunFrames(long count);
  // Runs the frames whose steps add up to `seconds` of virtual time.
  void RunFor(double seconds);
  // The frames of `step` seconds whose steps add up to `seconds`.
  static long FramesFor(double seconds, float step);

 private:
  Engine& engine_;
  VirtualClock& clock_;
};

// What the desktop driver needs of a window: the events before a frame and
// the picture after it, the display's pace, and a wait that input ends.
class FrameHost {
 public:
  virtual ~FrameHost() = default;
  // Takes the window's events into the engine's input queues; false once
  // the window was closed (the app then quits).
  virtual bool BeginFrame(Engine& engine) = 0;
  // Shows what the frame drew; false when the frame would show nothing that
  // the window does not show already (it is then not drawn again).
  virtual bool EndFrame(Engine& engine) = 0;
  // Seconds between two refreshes of the display the window is on.
  virtual double FramePeriod() const { return 1.0 / 60; }
  // Waits up to `seconds`, less when input arrives (which stays queued for
  // the next BeginFrame).
  virtual void WaitForInput(double seconds) = 0;
};

// Runs frames on the real clock, no faster than the display refreshes, and
// while nothing on screen changes (no input, no moving picture or model) only
// kIdleFramesPerSecond a second, each wait ended early by input: an idle
// window leaves the processor to others.
class DesktopDriver {
 public:
  static constexpr double kIdleFramesPerSecond = 10;
  // Frames in a row that changed nothing before the driver slows down.
  static constexpr int kIdleAfterFrames = 3;

  DesktopDriver(Engine& engine, FrameHost& host) : engine_(engine), host_(host) {}
  // Runs frames until the app quits or the window closes.
  void Run();

 private:
  Engine& engine_;
  FrameHost& host_;
};

}  // namespace quandelle
