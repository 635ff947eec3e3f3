// The benches' clock: a monotonic stopwatch and the milliseconds between two
// of its readings.
#pragma once

#include <chrono>

namespace quandelle::bench {

using Stopwatch = std::chrono::steady_clock;

inline double Ms(Stopwatch::time_point a, Stopwatch::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace quandelle::bench
