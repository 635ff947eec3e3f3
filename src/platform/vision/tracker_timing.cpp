/*
 * Runs the tracker over given frames and collects wall-clock milliseconds per Process() call,
 * sorted into lists by what the tracker did in that frame. Stills share one tracker, while each
 * pass over the sequence gets a fresh one. Percentile() then condenses such a list into one
 * figure.
 */
#include "platform/vision/tracker_timing.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/vision/camera_coords.h"
#include "platform/vision/feature_tracker.h"

namespace quandelle::vision {

TrackerTimes TimeTracker(const std::vector<std::shared_ptr<const TargetFeatures>>& targets,
                         const std::vector<cv::Mat>& stills, const std::vector<cv::Mat>& sequence) {
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); };
  FeatureTracker tracker;
  for (const auto& t : targets) tracker.AddTarget(t);
  TrackerTimes times;
  for (const cv::Mat& frame : stills) {
    tracker.Reset();
    const auto start = Clock::now();
    std::vector<PageObservation> seen = tracker.Process(frame, 0, DefaultIntrinsics(frame.cols, frame.rows));
    times.detectionMs.push_back(ms(start));
    times.detectionsFound += std::any_of(seen.begin(), seen.end(), [](const PageObservation& o) {
      return o.status != TargetStatus::NO_POSE;
    });
  }
  for (int maxTracked : {1, FeatureTrackerSettings{}.maxTracked}) {
    FeatureTrackerSettings settings;
    settings.maxTracked = maxTracked;
    FeatureTracker follower(settings);
    for (const auto& t : targets) follower.AddTarget(t);
    for (size_t i = 0; i < sequence.size(); ++i) {
      const cv::Mat& frame = sequence[i];
      const auto start = Clock::now();
      follower.Process(frame, double(i) / 30, DefaultIntrinsics(frame.cols, frame.rows));
      const double took = ms(start);
      const FrameStatistics& last = follower.LastFrame();
      // The first frame drops out here, as nothing was followed before it, and so do frames with
      // two or more pages followed; the lists can be shorter than the sequence.
      if (last.followed != 1) continue;
      if (maxTracked == 1 && !last.detectionRan) times.followMs.push_back(took);
      if (maxTracked > 1) times.followAndDetectMs.push_back(took);
    }
  }
  times.sequenceFrames = int(sequence.size());
  return times;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  // Nearest rank, with no interpolation: for four values and p = 0.5, 0.5 * 3 + 0.5 = 2 picks the
  // third smallest. The minimum keeps the index in range should p exceed 1.
  return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

}  // namespace quandelle::vision
