// Times the feature tracker frame by frame: the benches that set the
// browser's tracker beside the native one run this on the same frames.
//
// Any thread; the tracker it makes is its own.
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "platform/vision/feature_data.h"

namespace quandelle::vision {

struct TrackerTimes {
  std::vector<double> detectionMs;  // per still frame
  int detectionsFound = 0;          // still frames in which a page was found
  std::vector<double> followMs;     // per frame of the sequence that only followed its page
  // Per frame of the sequence in which the page was followed, by a tracker
  // that also looks for more pages (the player's, maxTracked 4).
  std::vector<double> followAndDetectMs;
  int sequenceFrames = 0;
};

// A tracker with `targets` loaded processes each of `stills` on its own (it
// forgets what it followed before each, so that detection runs), then
// `sequence` in order twice: following one page at most (a frame in which
// the page was followed, no detection run, counts), and with the player's
// settings (a frame in which the page was followed counts, detection
// looking for more beside it). BGR or grey frames; intrinsics of a lens 60
// degrees across; 30 frames a second.
TrackerTimes TimeTracker(const std::vector<std::shared_ptr<const TargetFeatures>>& targets,
                         const std::vector<cv::Mat>& stills, const std::vector<cv::Mat>& sequence);

// The value below which a share `p` (0 to 1) of `values` lies; NaN for none.
double Percentile(std::vector<double> values, double p);

}  // namespace quandelle::vision
