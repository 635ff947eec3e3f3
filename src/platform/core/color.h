// Colours of widgets and lights: red, green, blue and alpha, each from 0 to
// 1 (alpha 0 is fully transparent). Plain value type; any thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quandelle {

struct Color {
  float r = 1, g = 1, b = 1, a = 1;

  bool operator==(const Color&) const = default;

  // A channel as an 8-bit value (clamped, rounded to nearest).
  static uint8_t ToByte(float channel) {
    return static_cast<uint8_t>(std::lround(std::clamp(channel, 0.0f, 1.0f) * 255.0f));
  }
};

}  // namespace quandelle
