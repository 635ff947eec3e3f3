#include "platform/vision/corner_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>

namespace quandelle::vision {
namespace {

std::array<cv::Point2f, 4> Page(cv::Point2f at) {
  return {at, at + cv::Point2f(200, 0), at + cv::Point2f(200, 280), at + cv::Point2f(0, 280)};
}

double Worst(const std::array<cv::Point2f, 4>& a, const std::array<cv::Point2f, 4>& b) {
  double worst = 0;
  for (size_t i = 0; i < 4; ++i) worst = std::max(worst, double(cv::norm(a[i] - b[i])));
  return worst;
}

TEST(CornerFilterTest, SmoothsAStillPageAndNeverLagsAMovingOne) {
  const CornerFilterSettings settings;
  struct Case {
    const char* what;
    double noise;      // of each corner's measure, pixels per coordinate
    double shake;      // of the whole page (real motion), likewise
    cv::Point2f step;  // the page's steady motion per frame
    bool moving;     // then the filtered corners are the measured ones
    bool smoother;   // than the measured corners, frame to frame
  };
  // Still or drifting slowly, the filtered corners stay within the noise
  // level of the truth.
  const Case cases[] = {
      {"still, measured with noise", 0.06, 0, {0, 0}, false, true},
      {"drifting slower than the noise level", 0, 0, {0.05f, 0}, false, false},
      {"moving a few pixels a frame", 0.06, 0, {3, -2}, true, false},
      {"shaking by 1.5 px", 0, 1.5, {0, 0}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CornerFilter filter(settings);
    cv::RNG rng(7);
    double worst = 0, rawSpread = 0, filteredSpread = 0;
    std::array<cv::Point2f, 4> lastRaw{}, lastFiltered{};
    for (int i = 0; i < 60; ++i) {
      const std::array<cv::Point2f, 4> truth = Page(cv::Point2f(100, 50) + c.step * float(i));
      std::array<cv::Point2f, 4> raw = truth;
      const cv::Point2f shake(float(c.shake ? rng.gaussian(c.shake) : 0), float(c.shake ? rng.gaussian(c.shake) : 0));
      for (cv::Point2f& p : raw)
        p += shake + cv::Point2f(float(c.noise ? rng.gaussian(c.noise) : 0), float(c.noise ? rng.gaussian(c.noise) : 0));
      const std::array<cv::Point2f, 4> filtered = filter.Filter(raw);
      if (i == 0) {
        EXPECT_EQ(filtered, raw) << "the first frame passes unchanged";
      }
      if (i >= 10) {
        worst = std::max(worst, Worst(filtered, c.moving ? raw : truth));
        rawSpread += Worst(raw, lastRaw);
        filteredSpread += Worst(filtered, lastFiltered);
      }
      lastRaw = raw;
      lastFiltered = filtered;
    }
    EXPECT_LE(worst, c.moving ? 1e-4 : settings.noise);
    if (c.smoother) {
      EXPECT_LT(filteredSpread, 0.5 * rawSpread);
    }
  }
}

TEST(CornerFilterTest, ResetPassesTheNextCornersUnchanged) {
  CornerFilter filter;
  filter.Filter(Page({100, 100}));
  filter.Filter(Page({100.1f, 100}));
  filter.Reset();
  EXPECT_EQ(filter.Filter(Page({100.2f, 100})), Page({100.2f, 100}));
}

}  // namespace
}  // namespace quandelle::vision
