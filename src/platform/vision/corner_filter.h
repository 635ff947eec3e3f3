// The filter on a page's corners: it smooths them while they move no more
// than the measurement's own noise (a page held still stops trembling) and
// follows them at once when they move further (a page that really moves is
// never behind). The error it adds is at most the noise level.
#pragma once

#include <array>
#include <opencv2/core/types.hpp>

namespace quandelle::vision {

struct CornerFilterSettings {
  // Pixels: a corner that moved less than this since the filtered value is
  // taken to be still.
  double noise = 0.3;
  // The share of the way to the new corners a still page's filtered corners
  // go each frame.
  double blend = 0.2;
};

class CornerFilter {
 public:
  explicit CornerFilter(CornerFilterSettings settings = {}) : settings_(settings) {}
  // The filtered corners of one frame. The first after construction or
  // Reset() pass unchanged.
  std::array<cv::Point2f, 4> Filter(const std::array<cv::Point2f, 4>& corners);
  void Reset() { started_ = false; }

 private:
  CornerFilterSettings settings_;
  bool started_ = false;
  std::array<cv::Point2f, 4> held_{};
};

}  // namespace quandelle::vision
