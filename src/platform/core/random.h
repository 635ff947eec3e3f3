// The engine's random numbers: one generator for the process, seeded once at
// start-up (a fixed seed in headless runs, so scenarios repeat exactly).
// Main thread.
#pragma once

#include <cstdint>

namespace quandelle {

class Random {
 public:
  static void Seed(uint32_t seed);
  // An integer in [min, maxExclusive).
  static int Range(int min, int maxExclusive);
};

}  // namespace quandelle
