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

 private:
  Engine& engine_;
  VirtualClock& clock_;
};

// What the desktop driver needs of a window: the events before a frame and
// the picture after it.
class FrameHost {
 public:
  virtual ~FrameHost() = default;
  // Takes the window's events into the engine's input queues; false once
  // the window was closed (the app then quits).
  virtual bool BeginFrame(Engine& engine) = 0;
  // Shows what the frame drew.
  virtual void EndFrame(Engine& engine) = 0;
};

class DesktopDriver {
 public:
  DesktopDriver(Engine& engine, FrameHost& host) : engine_(engine), host_(host) {}
  // Runs frames until the app quits or the window closes.
  void Run();

 private:
  Engine& engine_;
  FrameHost& host_;
};

}  // namespace quandelle
