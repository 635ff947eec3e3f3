// The feature tracker: finds the pages of the loaded data sets in camera
// pictures and follows them from frame to frame.
//
// Per frame (Process):
//  1. Tracking. Every page seen in the previous frame is followed: its
//     tracking points, placed by the last homography, are carried into the
//     new picture by optical flow, then re-locked on the page's own
//     templates (the point's neighbourhood sampled in page coordinates and
//     matched against the template), so that no drift builds up. A
//     homography is fitted to the re-locked points.
//  2. Detection, while fewer than `maxTracked` pages are followed. ORB
//     features of the picture, with the followed pages masked out, are
//     matched against every loaded page at once (one LSH index); each
//     page's matches pass a ratio test against that page's own second best.
//     The pages with most matches are verified: a RANSAC homography with a
//     capped number of iterations, enough inliers spread over the page, a
//     sound quadrilateral and a correlation of the picture, seen through
//     the homography, with the reduced reference picture (saturated pixels
//     left out), and no more than a few cells of the page where both the
//     page and the frame have texture and do not look alike; a page found
//     where its twin (a loaded page that shares its layout) may be is
//     compared with the twin where the two differ, and the better taken; of
//     pages found where they cover more than 30 % of each other, the best
//     correlated is taken. A followed page must still correlate with its
//     picture, by a lower bound.
//  3. Status and pose. A page found by detection is DETECTED; followed, it
//     is TRACKED, or EXTENDED_TRACKED while part of it is out of view or it
//     was missed in up to `maxMisses` frames (its last pose kept); after
//     that it is NO_POSE, reported once. A page missed twice whose last
//     place no longer looks like it has left the view: NO_POSE at once.
//     The corners come from the homography, filtered while the page is
//     still (CornerFilter); the pose from the corners and the printed size
//     (planar PnP).
//
// Not thread-safe: one thread at a time calls a tracker.
#pragma once

#include <array>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "platform/track/camera_source.h"
#include "platform/track/tracker.h"
#include "platform/vision/camera_coords.h"
#include "platform/vision/feature_data.h"
#include "platform/vision/corner_filter.h"

namespace quandelle::vision {

struct FeatureTrackerSettings {
  int maxTracked = 4;          // pages followed at once
  int frameFeatures = 2400;    // ORB features of a detection frame
  float ratio = 0.8f;          // best match against the page's second best
  int minMatches = 10;         // before a page is verified
  int minInliers = 10;
  int ransacIterations = 400;  // the cap
  double ransacThreshold = 5;  // pixels
  int maxCandidates = 3;       // pages verified per frame
  int minCellsCovered = 4;     // of a 4 x 4 grid over the page, by the inliers
  double minCorrelation = 0.5;
  int maxMisses = 10;  // frames a lost page keeps its pose
  bool filter = true;  // the corner filter (the pose follows the corners)
  CornerFilterSettings cornerFilter;
};

// What the tracker reports of one page in one frame.
struct PageObservation {
  std::shared_ptr<const TargetFeatures> target;
  TargetStatus status = TargetStatus::NO_POSE;
  // Top-left, top-right, bottom-right, bottom-left corner of the page, in
  // frame pixels (origin at the top-left).
  std::array<cv::Point2f, 4> corners;
  // The page in OpenCV's camera, millimetres; meaningless for NO_POSE.
  OpenCvPose pose;
};

// What the last frame cost.
struct FrameStatistics {
  bool detectionRan = false;
  int followed = 0;  // pages followed by step 1 with success
  double trackingMs = 0, detectionMs = 0;
};

class FeatureTracker {
 public:
  explicit FeatureTracker(FeatureTrackerSettings settings = {});
  ~FeatureTracker();
  FeatureTracker(const FeatureTracker&) = delete;
  FeatureTracker& operator=(const FeatureTracker&) = delete;

  // Pages are told apart by identity: the same name in two data sets is two
  // pages. Adding a page twice does nothing.
  void AddTarget(std::shared_ptr<const TargetFeatures> target);
  // A followed page that is removed is reported NO_POSE by the next frame.
  void RemoveTarget(const TargetFeatures* target);
  size_t TargetCount() const;

  // One frame: grey or BGR pixels. Returns every page that has a pose and
  // every page that lost it in this frame (NO_POSE), in the order the pages
  // were added.
  std::vector<PageObservation> Process(const cv::Mat& picture, double timestamp, const CameraIntrinsics& intrinsics);

  const FrameStatistics& LastFrame() const { return statistics_; }
  // Forgets what was followed (pages stay loaded).
  void Reset();

 private:
  struct Page;
  bool Follow(Page& page, const cv::Mat& grey);
  // Whether the picture, where the page was last seen, still looks like it.
  bool StillThere(const Page& page) const;
  void Detect(const cv::Mat& grey, int wanted);
  // Sets `homography` and the `correlation` of the page with the frame.
  bool Verify(Page& page, const std::vector<cv::Point2f>& reference, const std::vector<cv::Point2f>& frame,
              const cv::Mat& grey, cv::Matx33d& homography, double& correlation);
  // Re-locks the page's tracking points seen through `guess` on their
  // templates and fits `homography` to them; false when fewer than enough
  // lock, or they cover fewer than `minCells` cells of a 4 x 4 grid.
  bool Relock(const Page& page, const cv::Mat& grey, const cv::Matx33d& guess, cv::Matx33d& homography,
              int& locked, int minCells = 0) const;
  // The correlation of the frame seen through `homography` (reference ->
  // frame) with the page's reduced picture (or `picture`, of its size),
  // over the part of the page in view inside `region` (fractions of the
  // page), and the share of the page in view. 0 when too little is in view
  // or either side is flat. `disagreeing`, when given, counts the cells
  // where the page is printed otherwise than the frame shows
  // (DisagreeingCells).
  double Correlation(const TargetFeatures& target, const cv::Matx33d& homography, double& seenFraction,
                     int* disagreeing = nullptr, const cv::Mat& picture = {},
                     const cv::Rect2d& region = {0, 0, 1, 1}) const;
  void RebuildIndex();
  PageObservation Observe(Page& page, const CameraIntrinsics& intrinsics);

  FeatureTrackerSettings settings_;
  std::vector<std::unique_ptr<Page>> pages_;
  std::vector<std::shared_ptr<const TargetFeatures>> removedFollowed_;
  struct Index;
  std::unique_ptr<Index> index_;
  bool indexDirty_ = true;
  std::vector<cv::Mat> previousPyramid_;
  cv::Size previousSize_;
  FrameStatistics statistics_;
};

// The four corners of the page's reference picture (TL, TR, BR, BL).
std::array<cv::Point2f, 4> ReferenceCorners(const TargetFeatures& target);
// The page's pose from where its corners are seen (planar PnP with the
// printed size).
OpenCvPose PoseFromCorners(const TargetFeatures& target, const std::array<cv::Point2f, 4>& corners,
                           const CameraIntrinsics& intrinsics);

}  // namespace quandelle::vision
