// Clocks that give the engine the length of each frame.
//
// VirtualClock: a fixed step (60 frames per second unless told otherwise), so
// a scripted run gives the same log on every machine. RealClock: the time
// that really passed since the previous frame. Owned by whoever runs the
// frame loop; main thread.
#pragma once

#include <chrono>

namespace quandelle {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since the previous call (the first call: one step or 0).
  virtual float NextDelta() = 0;
};

class VirtualClock : public Clock {
 public:
  explicit VirtualClock(float step = 1.0f / 60.0f) : step_(step) {}
  float NextDelta() override { return step_; }
  float Step() const { return step_; }

 private:
  float step_;
};

class RealClock : public Clock {
 public:
  float NextDelta() override {
    auto now = std::chrono::steady_clock::now();
    float dt = started_ ? std::chrono::duration<float>(now - last_).count() : 0.0f;
    started_ = true;
    last_ = now;
    return dt;
  }

 private:
  bool started_ = false;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace quandelle
