// The One-Euro filter: a low-pass filter whose cut-off rises with the speed
// of the signal, so that a still value stops jittering while a moving one
// lags little.
#pragma once

namespace quandelle::vision {

struct OneEuroSettings {
  double minCutoff = 1.0;         // Hz, at rest
  double beta = 0.0;              // cut-off added per unit of speed
  double derivativeCutoff = 1.0;  // Hz, for the speed estimate
};

class OneEuroFilter {
 public:
  explicit OneEuroFilter(OneEuroSettings settings = {}) : settings_(settings) {}
  // The filtered value of a sample taken at `timestamp` seconds. The first
  // sample after construction or Reset() passes unchanged; a timestamp that
  // does not advance counts as one thirtieth of a second.
  double Filter(double value, double timestamp);
  void Reset() { started_ = false; }

 private:
  OneEuroSettings settings_;
  bool started_ = false;
  double value_ = 0, derivative_ = 0, time_ = 0;
};

}  // namespace quandelle::vision
