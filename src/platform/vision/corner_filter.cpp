#include "platform/vision/corner_filter.h"

#include <algorithm>
#include <cmath>

namespace quandelle::vision {

std::array<cv::Point2f, 4> CornerFilter::Filter(const std::array<cv::Point2f, 4>& corners) {
  double moved = 0;
  for (size_t i = 0; i < 4; ++i) moved = std::max(moved, double(cv::norm(corners[i] - held_[i])));
  // The corners move together: a page whose one corner moved beyond the
  // noise moved as a whole.
  if (!started_ || !(moved <= settings_.noise)) {
    started_ = true;
    held_ = corners;
    return held_;
  }
  for (size_t i = 0; i < 4; ++i) held_[i] += float(settings_.blend) * (corners[i] - held_[i]);
  return held_;
}

}  // namespace quandelle::vision
