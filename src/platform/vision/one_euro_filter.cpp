/*
 * Low-passes a signal in two stages: its smoothed speed sets the cutoff that then smooths the
 * value.
 */
#include "platform/vision/one_euro_filter.h"

#include <cmath>
#include <numbers>

namespace quandelle::vision {
namespace {

// Weight of the new sample: cutoff 1 with dt 1/30 gives tau 0.159 and weight 0.17.
double Alpha(double cutoff, double dt) {
  double tau = 1.0 / (2 * std::numbers::pi * cutoff);
  return 1.0 / (1.0 + tau / dt);
}

}  // namespace

double OneEuroFilter::Filter(double value, double timestamp) {
  if (!started_) {
    started_ = true;
    value_ = value;
    derivative_ = 0;
    time_ = timestamp;
    return value;
  }
  double dt = timestamp - time_;
  // Negated so that a NaN dt also takes the fallback.
  if (!(dt > 0)) dt = 1.0 / 30;
  time_ = timestamp;
  double derivative = (value - value_) / dt;
  derivative_ += Alpha(settings_.derivativeCutoff, dt) * (derivative - derivative_);
  double cutoff = settings_.minCutoff + settings_.beta * std::fabs(derivative_);
  value_ += Alpha(cutoff, dt) * (value - value_);
  return value_;
}

}  // namespace quandelle::vision
