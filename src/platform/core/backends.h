// The backends an engine is built with: the pieces that differ between a
// headless run (tests, CI, scripted runs) and the desktop player.
//
// A Backends value is filled once at start-up in app/ (or by a test) and
// handed to the Engine, which owns its backends from then on; callers never
// pick a backend themselves. Every member left empty gets its headless
// implementation, from the engine (a virtual clock at 60 frames per second,
// the system's wall time) or from the service that runs on it (the software
// screen renderer, the null audio device, no camera, the scripted tracker);
// without a host the bridge's calls go nowhere.
#pragma once

#include <chrono>
#include <memory>

namespace quandelle {

class Clock;
class ScreenRenderer;
class AudioDevice;
class CameraSource;
class TrackerBackend;
class HostActivity;

// Local calendar time, for names and stamps a user reads (the screenshot's
// file name).
class WallTime {
 public:
  virtual ~WallTime() = default;
  virtual std::chrono::system_clock::time_point Now() const = 0;
};

class SystemWallTime : public WallTime {
 public:
  std::chrono::system_clock::time_point Now() const override { return std::chrono::system_clock::now(); }
};

// A clock on the wall that stands still (tests, reproducible runs).
class FixedWallTime : public WallTime {
 public:
  explicit FixedWallTime(std::chrono::system_clock::time_point at) : at_(at) {}
  std::chrono::system_clock::time_point Now() const override { return at_; }

 private:
  std::chrono::system_clock::time_point at_;
};

struct Backends {
  std::shared_ptr<Clock> clock{};
  std::shared_ptr<ScreenRenderer> renderer{};
  std::shared_ptr<AudioDevice> audio{};
  std::shared_ptr<CameraSource> camera{};
  std::shared_ptr<TrackerBackend> tracker{};
  std::shared_ptr<HostActivity> host{};
  std::shared_ptr<WallTime> wallTime{};

};

}  // namespace quandelle
