/*
 * Draws integers from one Mersenne Twister, created on first use from random_device and restarted
 * by Seed to repeat a sequence.
 */
#include "platform/core/random.h"

#include <random>
#include <stdexcept>

namespace quandelle {
namespace {
std::mt19937& Generator() {
  static std::mt19937 generator(std::random_device{}());
  return generator;
}
}  // namespace

void Random::Seed(uint32_t seed) { Generator().seed(seed); }

int Random::Range(int min, int maxExclusive) {
  if (maxExclusive <= min) throw std::invalid_argument("empty random range");
  // The distribution includes both ends, so Range(0, 3) draws 0, 1 or 2.
  return std::uniform_int_distribution<int>(min, maxExclusive - 1)(Generator());
}

}  // namespace quandelle
