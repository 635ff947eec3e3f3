#include "platform/vision/feature_tracker.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "platform/vision/descriptor_index.h"
#include "platform/vision/feature_builder.h"

namespace quandelle::vision {
namespace {

constexpr int kNeighbours = 6;           // LSH neighbours per frame feature
constexpr int kMaxMatchDistance = 64;  // of 256 bits
// Neighbours farther than this cannot fail a best match's ratio test.
constexpr int kMaxSecondDistance = 96;
constexpr int kMaxFollowPoints = 80;     // tracking points per page and frame
constexpr int kMinFollowPoints = 8;
constexpr int kSearch = 3;               // re-lock search radius, reference pixels
constexpr double kMinTemplateScore = 0.6;
constexpr int kFlowWindow = 21;
constexpr int kFlowLevels = 3;
// Pages found in one frame overlap by at most this share of the smaller.
constexpr double kMaxOverlap = 0.3;
// While followed, the frame seen through the page's homography correlates
// with its reduced picture by at least this much (a page in view, blurred by
// a fast pan, by 0.5 and more; the bare table by about 0).
constexpr double kMinFollowCorrelation = 0.3;
// A lost page is still followed by optical flow from its last homography
// for this many missed frames (then only detection can find it again).
constexpr int kFollowAfterMisses = 2;
// A missed page whose last place in the picture no longer looks like it
// (it left the view, or was taken away) is lost at this miss; one that is
// still there (blurred, covered for a moment) keeps its last pose for
// `maxMisses` frames.
constexpr int kMissesBeforeGone = 2;
// Frame pixels this bright are saturated (glare, over-exposure).
constexpr int kSaturated = 250;
// DisagreeingCells: a cell is compared when this share of it is in view and
// both sides' contrast there is at least kCellTexture of their whole page's;
// it disagrees when they correlate by less than kCellAlike.
constexpr double kCellInView = 0.8;
constexpr double kCellTexture = 0.15;
constexpr double kCellAlike = 0.2;
// A page whose picture disagrees with the frame in this many cells is not
// the page in view (however many features matched): another page found at a
// homography that its features and templates happen to fit.
constexpr int kMaxDisagreeing = 6;
// The correlation with the frame enough for a page that no cell disagrees
// with (FeatureTrackerSettings::minCorrelation for the others).
constexpr double kMinUncontradictedCorrelation = 0.3;
// A twin is taken for the page found when it correlates better by this much
// where the two differ.
constexpr double kTwinMargin = 0.05;

using Clock = std::chrono::steady_clock;
double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

cv::Point2f Apply(const cv::Matx33d& h, const cv::Point2f& p) {
  cv::Vec3d q = h * cv::Vec3d(p.x, p.y, 1);
  return {float(q[0] / q[2]), float(q[1] / q[2])};
}

std::array<cv::Point2f, 4> Project(const cv::Matx33d& h, const std::array<cv::Point2f, 4>& corners) {
  std::array<cv::Point2f, 4> out;
  for (int i = 0; i < 4; ++i) out[size_t(i)] = Apply(h, corners[size_t(i)]);
  return out;
}

// Whether the homography maps the page to a convex quadrilateral of a
// plausible size, the same way round as the reference, with the whole page
// in front of the camera.
bool SoundQuadrilateral(const cv::Matx33d& h, const TargetFeatures& t, cv::Size frame) {
  std::array<cv::Point2f, 4> ref = ReferenceCorners(t);
  for (const cv::Point2f& p : ref) {
    double w = h(2, 0) * p.x + h(2, 1) * p.y + h(2, 2);
    if (!(w * h(2, 2) > 0)) return false;
  }
  std::array<cv::Point2f, 4> q = Project(h, ref);
  double area = 0;
  for (int i = 0; i < 4; ++i) {
    const cv::Point2f &a = q[size_t(i)], &b = q[size_t((i + 1) % 4)], &c = q[size_t((i + 2) % 4)];
    double cross = double(b.x - a.x) * (c.y - b.y) - double(b.y - a.y) * (c.x - b.x);
    if (!(cross > 0)) return false;
    area += double(a.x) * b.y - double(b.x) * a.y;
    if (std::hypot(b.x - a.x, b.y - a.y) < 12) return false;
  }
  area = std::fabs(area) / 2;
  return area >= 32 * 32 && area <= 25.0 * frame.area();
}

bool FullyInView(const std::array<cv::Point2f, 4>& corners, cv::Size frame) {
  return std::all_of(corners.begin(), corners.end(), [&](const cv::Point2f& p) {
    return p.x >= -2 && p.y >= -2 && p.x <= frame.width + 2 && p.y <= frame.height + 2;
  });
}

// The Jacobian of the homography at `p`.
cv::Matx22d Jacobian(const cv::Matx33d& h, const cv::Point2f& p) {
  double w = h(2, 0) * p.x + h(2, 1) * p.y + h(2, 2);
  double u = (h(0, 0) * p.x + h(0, 1) * p.y + h(0, 2)) / w;
  double v = (h(1, 0) * p.x + h(1, 1) * p.y + h(1, 2)) / w;
  return {(h(0, 0) - u * h(2, 0)) / w, (h(0, 1) - u * h(2, 1)) / w, (h(1, 0) - v * h(2, 0)) / w,
          (h(1, 1) - v * h(2, 1)) / w};
}

// The sub-pixel offset of a peak from its two neighbours.
float Parabola(float left, float centre, float right) {
  float d = left - 2 * centre + right;
  return std::fabs(d) > 1e-6f ? std::clamp(0.5f * (left - right) / d, -0.5f, 0.5f) : 0.f;
}

// The least-squares homography of the inliers of `mask`, or `fallback`.
cv::Matx33d Refit(const std::vector<cv::Point2f>& from, const std::vector<cv::Point2f>& to,
                  const std::vector<uint8_t>& mask, const cv::Matx33d& fallback) {
  std::vector<cv::Point2f> a, b;
  for (size_t i = 0; i < mask.size(); ++i)
    if (mask[i]) {
      a.push_back(from[i]);
      b.push_back(to[i]);
    }
  if (a.size() < 4) return fallback;
  cv::Mat h = cv::findHomography(a, b, 0);
  return h.empty() ? fallback : cv::Matx33d(h);
}

// How many cells of a 4 x 4 grid over the page hold one of `points`
// (reference pixels) whose `mask` entry is set.
int CellsCovered(const std::vector<cv::Point2f>& points, const std::vector<uint8_t>& mask, cv::Size reference) {
  std::array<bool, 16> cells{};
  for (size_t i = 0; i < mask.size(); ++i)
    if (mask[i]) {
      int cx = std::clamp(int(points[i].x * 4 / reference.width), 0, 3);
      int cy = std::clamp(int(points[i].y * 4 / reference.height), 0, 3);
      cells[size_t(cy * 4 + cx)] = true;
    }
  return int(std::count(cells.begin(), cells.end(), true));
}

// The cells of a grid about an eighth of the page across where the page's
// picture `b` has texture, so has the frame `a` seen through the
// homography, and the two do not look alike: there the page in view is
// printed otherwise (an inset changed, another picture in the same frame).
// A hand, a shadow, blur or glare over the page leave the frame plainer than
// the page where they are, and are not counted; nor is a cell mostly out of
// view or saturated. Texture is measured against the whole page's contrast
// in each, so that a dim or washed-out frame is judged as a bright one.
int DisagreeingCells(const cv::Mat& a, const cv::Mat& b, const cv::Mat& valid, double contrastA, double contrastB) {
  const int cols = 8, rows = std::max(1, int(std::lround(8.0 * a.rows / a.cols)));
  int count = 0;
  cv::Mat da, db;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const cv::Rect cell(x * a.cols / cols, y * a.rows / rows, (x + 1) * a.cols / cols - x * a.cols / cols,
                          (y + 1) * a.rows / rows - y * a.rows / rows);
      const cv::Mat in = valid(cell);
      const int n = cv::countNonZero(in);
      if (n < kCellInView * cell.area()) continue;
      cv::Scalar ma, sa, mb, sb;
      cv::meanStdDev(a(cell), ma, sa, in);
      cv::meanStdDev(b(cell), mb, sb, in);
      if (sb[0] < kCellTexture * contrastB || sa[0] < kCellTexture * contrastA) continue;
      // An edge of a hand or a glare crossing the cell leaves part of it
      // plain: each quarter of the frame's cell must have texture of its own.
      bool textured = true;
      for (int q = 0; q < 4 && textured; ++q) {
        const cv::Rect part(cell.x + (q % 2) * cell.width / 2, cell.y + (q / 2) * cell.height / 2, cell.width / 2,
                            cell.height / 2);
        cv::Scalar mq, sq;
        cv::meanStdDev(a(part), mq, sq, valid(part));
        textured = sq[0] >= kCellTexture * contrastA;
      }
      if (!textured) continue;
      a(cell).convertTo(da, CV_32F, 1, -ma[0]);
      b(cell).convertTo(db, CV_32F, 1, -mb[0]);
      cv::Mat product = da.mul(db);
      product.setTo(0, in == 0);
      if (cv::sum(product)[0] / (double(n) * sa[0] * sb[0]) < kCellAlike) ++count;
    }
  return count;
}

}  // namespace

std::array<cv::Point2f, 4> ReferenceCorners(const TargetFeatures& t) {
  float w = float(t.referenceSize.width), h = float(t.referenceSize.height);
  return {cv::Point2f{0, 0}, {w, 0}, {w, h}, {0, h}};
}

OpenCvPose PoseFromCorners(const TargetFeatures& t, const std::array<cv::Point2f, 4>& corners,
                           const CameraIntrinsics& intrinsics) {
  const float w = t.width * 1000, h = t.height * 1000;
  std::vector<cv::Point3f> object{{-w / 2, -h / 2, 0}, {w / 2, -h / 2, 0}, {w / 2, h / 2, 0}, {-w / 2, h / 2, 0}};
  std::vector<cv::Point2f> image(corners.begin(), corners.end());
  cv::Vec3d rvec, tvec;
  OpenCvPose pose;
  if (cv::solvePnP(object, image, CameraMatrix(intrinsics), cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_IPPE)) {
    cv::Rodrigues(rvec, pose.rotation);
    pose.translation = tvec;
  }
  return pose;
}

struct FeatureTracker::Page {
  std::shared_ptr<const TargetFeatures> target;
  TargetStatus status = TargetStatus::NO_POSE;
  cv::Matx33d homography;  // reference -> frame, where it was last seen
  bool seenLastFrame = false;
  bool seenNow = false;
  int misses = 0;
  CornerFilter cornerFilter;
  std::array<cv::Point2f, 4> corners;
  OpenCvPose pose;
  // The loaded pages so alike this one that the tracker may take one for
  // the other, and where (fractions of the page) they differ.
  std::vector<std::pair<Page*, cv::Rect2d>> twins;
};

struct FeatureTracker::Index {
  cv::Ptr<cv::ORB> orb;
  DescriptorIndex descriptors;
  std::vector<Page*> pageOfImage;
  // The current frame at full, half and quarter size.
  std::array<cv::Mat, 3> levels;
  std::vector<cv::Mat> pyramid;  // optical flow pyramid of the current frame
};

FeatureTracker::FeatureTracker(FeatureTrackerSettings settings)
    : settings_(settings), index_(std::make_unique<Index>()) {
  index_->orb = cv::ORB::create(settings_.frameFeatures, 1.2f, 6, 19, 0, 2, cv::ORB::HARRIS_SCORE, 31, 12);
}

FeatureTracker::~FeatureTracker() = default;

void FeatureTracker::AddTarget(std::shared_ptr<const TargetFeatures> target) {
  if (!target) return;
  for (const auto& p : pages_)
    if (p->target == target) return;
  auto page = std::make_unique<Page>();
  page->target = std::move(target);
  page->cornerFilter = CornerFilter(settings_.cornerFilter);
  pages_.push_back(std::move(page));
  indexDirty_ = true;
}

void FeatureTracker::RemoveTarget(const TargetFeatures* target) {
  auto it = std::find_if(pages_.begin(), pages_.end(), [&](const auto& p) { return p->target.get() == target; });
  if (it == pages_.end()) return;
  if ((*it)->status != TargetStatus::NO_POSE) removedFollowed_.push_back((*it)->target);
  pages_.erase(it);
  indexDirty_ = true;
}

size_t FeatureTracker::TargetCount() const { return pages_.size(); }

void FeatureTracker::Reset() {
  for (auto& p : pages_) {
    p->status = TargetStatus::NO_POSE;
    p->seenLastFrame = false;
    p->misses = 0;
  }
  removedFollowed_.clear();
  previousPyramid_.clear();
}

void FeatureTracker::RebuildIndex() {
  indexDirty_ = false;
  index_->pageOfImage.clear();
  std::vector<cv::Mat> descriptors;
  for (auto& p : pages_)
    if (p->target->descriptors.rows > 0) {
      descriptors.push_back(p->target->descriptors);
      index_->pageOfImage.push_back(p.get());
    }
  index_->descriptors.Build(descriptors);
  // Twins: pages whose reduced pictures correlate closely as a whole are
  // compared cell by cell.
  std::vector<cv::Mat> small(pages_.size());
  for (size_t i = 0; i < pages_.size(); ++i) {
    pages_[i]->twins.clear();
    const cv::Mat& reduced = pages_[i]->target->reduced;
    if (!reduced.empty())
      cv::resize(reduced, small[i], cv::Size(16, 16 * reduced.rows / reduced.cols + 1), 0, 0, cv::INTER_AREA);
  }
  cv::Mat score;
  for (size_t i = 0; i < pages_.size(); ++i)
    for (size_t j = i + 1; j < pages_.size(); ++j) {
      const TargetFeatures &a = *pages_[i]->target, &b = *pages_[j]->target;
      if (a.reduced.size() != b.reduced.size() || a.reduced.empty()) continue;
      cv::matchTemplate(small[i], small[j], score, cv::TM_CCOEFF_NORMED);
      if (!(score.at<float>(0, 0) >= 0.5f)) continue;
      std::optional<cv::Rect2d> where = TooAlike(a, b);
      if (!where || where->area() <= 0) continue;
      pages_[i]->twins.emplace_back(pages_[j].get(), *where);
      pages_[j]->twins.emplace_back(pages_[i].get(), *where);
    }
}

std::vector<PageObservation> FeatureTracker::Process(const cv::Mat& picture, double /*timestamp*/,
                                                     const CameraIntrinsics& given) {
  statistics_ = {};
  cv::Mat grey;
  if (picture.channels() == 3) cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
  else if (picture.channels() == 4) cv::cvtColor(picture, grey, cv::COLOR_BGRA2GRAY);
  else grey = picture;
  CameraIntrinsics intrinsics = given.fx > 0 ? given : DefaultIntrinsics(grey.cols, grey.rows);

  Index& index = *index_;
  index.levels[0] = grey;
  cv::pyrDown(grey, index.levels[1]);
  cv::pyrDown(index.levels[1], index.levels[2]);
  index.pyramid.clear();
  cv::buildOpticalFlowPyramid(grey, index.pyramid, cv::Size(kFlowWindow, kFlowWindow), kFlowLevels);
  if (previousSize_ != grey.size()) previousPyramid_.clear();

  auto start = Clock::now();
  int seen = 0;
  for (auto& p : pages_) {
    p->seenNow = false;
    if (p->status == TargetStatus::NO_POSE || p->misses > kFollowAfterMisses || previousPyramid_.empty()) continue;
    if (Follow(*p, grey)) {
      p->seenNow = true;
      ++seen;
    }
  }
  statistics_.followed = seen;
  statistics_.trackingMs = MillisecondsSince(start);
  if (seen < settings_.maxTracked) {
    start = Clock::now();
    statistics_.detectionRan = true;
    Detect(grey, settings_.maxTracked - seen);
    statistics_.detectionMs = MillisecondsSince(start);
  }

  std::vector<PageObservation> observations;
  for (const auto& removed : removedFollowed_) observations.push_back({removed, TargetStatus::NO_POSE, {}, {}});
  removedFollowed_.clear();
  for (auto& p : pages_) {
    TargetStatus before = p->status;
    if (p->seenNow) {
      p->misses = 0;
      if (before == TargetStatus::NO_POSE) {
        p->status = TargetStatus::DETECTED;
      } else {
        p->status = FullyInView(Project(p->homography, ReferenceCorners(*p->target)), grey.size())
                        ? TargetStatus::TRACKED
                        : TargetStatus::EXTENDED_TRACKED;
      }
    } else if (before != TargetStatus::NO_POSE) {
      ++p->misses;
      p->status = p->misses > settings_.maxMisses || (p->misses >= kMissesBeforeGone && !StillThere(*p))
                      ? TargetStatus::NO_POSE
                      : TargetStatus::EXTENDED_TRACKED;
    }
    p->seenLastFrame = p->seenNow;
    if (p->status == TargetStatus::NO_POSE) {
      if (before != TargetStatus::NO_POSE) observations.push_back({p->target, TargetStatus::NO_POSE, {}, {}});
      continue;
    }
    observations.push_back(Observe(*p, intrinsics));
  }
  previousPyramid_ = index.pyramid;
  previousSize_ = grey.size();
  return observations;
}

PageObservation FeatureTracker::Observe(Page& page, const CameraIntrinsics& intrinsics) {
  // A page missed in this frame keeps the corners and pose it had.
  if (page.seenNow) {
    std::array<cv::Point2f, 4> raw = Project(page.homography, ReferenceCorners(*page.target));
    if (page.status == TargetStatus::DETECTED || !settings_.filter) page.cornerFilter.Reset();
    page.corners = page.cornerFilter.Filter(raw);
    page.pose = PoseFromCorners(*page.target, page.corners, intrinsics);
  }
  return {page.target, page.status, page.corners, page.pose};
}

bool FeatureTracker::StillThere(const Page& page) const {
  double seenFraction = 0;
  return Correlation(*page.target, page.homography, seenFraction) >= kMinFollowCorrelation;
}

bool FeatureTracker::Follow(Page& page, const cv::Mat& grey) {
  const TargetFeatures& t = *page.target;
  const cv::Size size = grey.size();
  std::vector<cv::Point2f> reference, previous;
  for (const TrackPoint& point : t.trackPoints) {
    cv::Point2f q = Apply(page.homography, point.position);
    if (q.x < 4 || q.y < 4 || q.x > size.width - 5 || q.y > size.height - 5) continue;
    reference.push_back(point.position);
    previous.push_back(q);
  }
  if (int(reference.size()) < kMinFollowPoints) return false;
  if (int(reference.size()) > kMaxFollowPoints) {
    // An even choice over the page: the points are stored spread out.
    std::vector<cv::Point2f> r, p;
    double step = double(reference.size()) / kMaxFollowPoints;
    for (int i = 0; i < kMaxFollowPoints; ++i) {
      r.push_back(reference[size_t(i * step)]);
      p.push_back(previous[size_t(i * step)]);
    }
    reference.swap(r);
    previous.swap(p);
  }
  std::vector<cv::Point2f> current;
  std::vector<uint8_t> status;
  std::vector<float> error;
  cv::calcOpticalFlowPyrLK(previousPyramid_, index_->pyramid, previous, current, status, error,
                           cv::Size(kFlowWindow, kFlowWindow), kFlowLevels,
                           cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 0.03));
  std::vector<cv::Point2f> from, to;
  for (size_t i = 0; i < status.size(); ++i)
    if (status[i]) {
      from.push_back(reference[i]);
      to.push_back(current[i]);
    }
  if (int(from.size()) < kMinFollowPoints) return false;
  std::vector<uint8_t> mask;
  cv::Mat flow = cv::findHomography(from, to, cv::RANSAC, 3.0, mask, 200, 0.995);
  if (flow.empty()) return false;
  cv::Matx33d guess = Refit(from, to, mask, cv::Matx33d(flow));
  cv::Matx33d locked;
  int count = 0;
  if (!Relock(page, grey, guess, locked, count)) return false;
  if (!SoundQuadrilateral(locked, t, size)) return false;
  // What is seen there must still look like the page: a page that left the
  // view can leave a few templates that match the bare table (a smooth
  // shade) where the page was.
  double seenFraction = 0;
  if (Correlation(t, locked, seenFraction) < kMinFollowCorrelation) return false;
  page.homography = locked;
  return true;
}

bool FeatureTracker::Relock(const Page& page, const cv::Mat& grey, const cv::Matx33d& guess,
                            cv::Matx33d& homography, int& locked, int minCells) const {
  const TargetFeatures& t = *page.target;
  const cv::Size size = grey.size();
  constexpr int patchSide = kTemplateSize + 2 * kSearch;
  const double centre = (patchSide - 1) / 2.0;
  std::vector<const TrackPoint*> visible;
  for (const TrackPoint& point : t.trackPoints) {
    cv::Point2f q = Apply(guess, point.position);
    if (q.x >= 8 && q.y >= 8 && q.x <= size.width - 9 && q.y <= size.height - 9) visible.push_back(&point);
  }
  if (int(visible.size()) > kMaxFollowPoints) {
    std::vector<const TrackPoint*> chosen;
    double step = double(visible.size()) / kMaxFollowPoints;
    for (int i = 0; i < kMaxFollowPoints; ++i) chosen.push_back(visible[size_t(i * step)]);
    visible.swap(chosen);
  }
  std::vector<cv::Point2f> from, to;
  cv::Mat patch, blurred, result;
  for (const TrackPoint* point : visible) {
    const cv::Point2f p = point->position;
    cv::Matx22d j = Jacobian(guess, p);
    double scale = std::sqrt(std::fabs(j(0, 0) * j(1, 1) - j(0, 1) * j(1, 0)));
    if (!(scale > 0.05)) continue;
    // Sample from the level of the frame closest to the reference's
    // resolution, so that the sampling does not alias.
    int level = scale >= 3.5 ? 2 : scale >= 1.75 ? 1 : 0;
    double shrink = 1.0 / (1 << level);
    cv::Point2f q = Apply(guess, p);
    cv::Matx23d a(j(0, 0) * shrink, j(0, 1) * shrink, (q.x - (j(0, 0) + j(0, 1)) * centre) * shrink,
                  j(1, 0) * shrink, j(1, 1) * shrink, (q.y - (j(1, 0) + j(1, 1)) * centre) * shrink);
    // Pixel centres: level l's pixel x covers full-size pixels around
    // 2^l * x + (2^l - 1) / 2.
    a(0, 2) -= (1 - shrink) / 2;
    a(1, 2) -= (1 - shrink) / 2;
    cv::warpAffine(index_->levels[size_t(level)], patch, a, cv::Size(patchSide, patchSide),
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    const cv::Mat* templ = &point->templ;
    double frameScale = scale * shrink;  // frame pixels sampled per reference pixel
    if (frameScale < 0.8) {
      double sigma = 0.5 * std::sqrt(1.0 / (frameScale * frameScale) - 1.0);
      cv::GaussianBlur(point->templ, blurred, cv::Size(0, 0), sigma, sigma, cv::BORDER_REFLECT);
      templ = &blurred;
    }
    cv::matchTemplate(patch, *templ, result, cv::TM_CCOEFF_NORMED);
    double best;
    cv::Point at;
    cv::minMaxLoc(result, nullptr, &best, nullptr, &at);
    if (!(best >= kMinTemplateScore)) continue;
    float dx = 0, dy = 0;
    if (at.x > 0 && at.x < result.cols - 1)
      dx = Parabola(result.at<float>(at.y, at.x - 1), result.at<float>(at.y, at.x), result.at<float>(at.y, at.x + 1));
    if (at.y > 0 && at.y < result.rows - 1)
      dy = Parabola(result.at<float>(at.y - 1, at.x), result.at<float>(at.y, at.x), result.at<float>(at.y + 1, at.x));
    cv::Point2f offset(float(at.x) + dx - kSearch, float(at.y) + dy - kSearch);
    from.push_back(p);
    to.push_back(Apply(guess, p + offset));
  }
  if (int(from.size()) < kMinFollowPoints) return false;
  std::vector<uint8_t> mask;
  cv::Mat h = cv::findHomography(from, to, cv::RANSAC, 2.0, mask, 200, 0.995);
  if (h.empty()) return false;
  locked = int(std::count(mask.begin(), mask.end(), uint8_t(1)));
  if (locked < kMinFollowPoints || locked * 10 < int(from.size()) * 4) return false;
  if (CellsCovered(from, mask, t.referenceSize) < minCells) return false;
  homography = Refit(from, to, mask, cv::Matx33d(h));
  return true;
}

void FeatureTracker::Detect(const cv::Mat& grey, int wanted) {
  if (indexDirty_) RebuildIndex();
  Index& index = *index_;
  if (index.descriptors.Empty()) return;
  cv::Mat mask(grey.size(), CV_8U, cv::Scalar(255));
  for (const auto& p : pages_) {
    if (!p->seenNow) continue;
    std::array<cv::Point2f, 4> q = Project(p->homography, ReferenceCorners(*p->target));
    std::vector<cv::Point> polygon;
    for (const cv::Point2f& c : q) polygon.emplace_back(cvRound(c.x), cvRound(c.y));
    cv::fillConvexPoly(mask, polygon, cv::Scalar(0));
    cv::polylines(mask, polygon, true, cv::Scalar(0), 16);
  }
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat descriptors;
  index.orb->detectAndCompute(grey, mask, keypoints, descriptors);
  if (int(keypoints.size()) < settings_.minMatches) return;
  std::vector<std::vector<DescriptorIndex::Neighbour>> knn;
  index.descriptors.Search(descriptors, kNeighbours, kMaxSecondDistance, knn);

  // Per page: the matches whose best neighbour in that page beats the
  // page's second best (one at another place of the page) by the ratio.
  const size_t pageCount = index.pageOfImage.size();
  std::vector<std::vector<cv::Point2f>> fromRef(pageCount), toFrame(pageCount);
  std::vector<const DescriptorIndex::Neighbour*> best(pageCount), second(pageCount);
  for (size_t q = 0; q < knn.size(); ++q) {
    const auto& list = knn[q];
    if (list.empty()) continue;
    // A neighbour the index did not return is at least as far as the last
    // one it did; with fewer than asked for, nothing else was near.
    int beyond = int(list.size()) == kNeighbours ? list.back().distance : 256;
    std::vector<size_t> touched;
    for (const DescriptorIndex::Neighbour& m : list) {
      size_t page = size_t(m.page);
      if (page >= pageCount) continue;
      const auto& kp = index.pageOfImage[page]->target->keypoints;
      if (!best[page]) {
        best[page] = &m;
        touched.push_back(page);
      } else if (!second[page]) {
        cv::Point2f d = kp[size_t(m.feature)].pt - kp[size_t(best[page]->feature)].pt;
        if (d.dot(d) > 36) second[page] = &m;
      }
    }
    for (size_t page : touched) {
      int secondDistance = second[page] ? second[page]->distance : beyond;
      if (best[page]->distance <= kMaxMatchDistance && best[page]->distance < settings_.ratio * float(secondDistance)) {
        fromRef[page].push_back(index.pageOfImage[page]->target->keypoints[size_t(best[page]->feature)].pt);
        toFrame[page].push_back(keypoints[q].pt);
      }
      best[page] = second[page] = nullptr;
    }
  }

  std::vector<size_t> order;
  for (size_t i = 0; i < pageCount; ++i)
    if (!index.pageOfImage[i]->seenNow && int(fromRef[i].size()) >= settings_.minMatches) order.push_back(i);
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return fromRef[a].size() > fromRef[b].size(); });
  if (int(order.size()) > settings_.maxCandidates) order.resize(size_t(settings_.maxCandidates));
  // Two pages do not lie in the same place of the picture: of pages found
  // in the same place, the one whose picture correlates best with the frame
  // is taken, the others look like it (the same border, the same sky, a
  // twin with one inset changed) but are not there.
  struct Candidate {
    Page* page;
    cv::Matx33d homography;
    double correlation;
    std::vector<cv::Point2f> quad;
  };
  std::vector<Candidate> verified;
  for (size_t i : order) {
    Page& page = *index.pageOfImage[i];
    Candidate c{&page, {}, 0, {}};
    if (!Verify(page, fromRef[i], toFrame[i], grey, c.homography, c.correlation)) continue;
    std::array<cv::Point2f, 4> corners = Project(c.homography, ReferenceCorners(*page.target));
    c.quad.assign(corners.begin(), corners.end());
    verified.push_back(std::move(c));
  }
  // A page found where its twin may be: the one whose picture correlates
  // better with the frame where the two differ is there (the same
  // homography: they share the layout).
  for (Candidate& c : verified) {
    Page* chosen = c.page;
    double best = -2, seen = 0;
    for (const auto& [twin, where] : c.page->twins) {
      if (twin->seenNow) continue;
      if (best < -1) best = Correlation(*c.page->target, c.homography, seen, nullptr, {}, where);
      const double other = Correlation(*c.page->target, c.homography, seen, nullptr, twin->target->reduced, where);
      if (other > best + kTwinMargin) {
        best = other;
        chosen = twin;
      }
    }
    c.page = chosen;
  }
  std::stable_sort(verified.begin(), verified.end(),
                   [](const Candidate& a, const Candidate& b) { return a.correlation > b.correlation; });
  std::vector<const Candidate*> found;
  for (const Candidate& c : verified) {
    if (int(found.size()) >= wanted) break;
    if (c.page->seenNow) continue;
    const double area = cv::contourArea(c.quad);
    if (std::any_of(found.begin(), found.end(), [&](const Candidate* other) {
          std::vector<cv::Point2f> common;
          return cv::intersectConvexConvex(c.quad, other->quad, common) >
                 kMaxOverlap * std::min(area, cv::contourArea(other->quad));
        }))
      continue;
    found.push_back(&c);
    c.page->homography = c.homography;
    c.page->seenNow = true;
  }
}

double FeatureTracker::Correlation(const TargetFeatures& t, const cv::Matx33d& h, double& seenFraction,
                                   int* disagreeing, const cv::Mat& picture, const cv::Rect2d& region) const {
  seenFraction = 0;
  if (disagreeing) *disagreeing = 0;
  // Reduced pixel x covers reference pixels around kReduction * x +
  // (kReduction - 1) / 2.
  const cv::Mat& reduced = picture.empty() ? t.reduced : picture;
  const double r = double(t.referenceSize.width) / reduced.cols;
  cv::Matx33d toSmall = h * cv::Matx33d(r, 0, (r - 1) / 2, 0, r, (r - 1) / 2, 0, 0, 1);
  cv::Matx22d j = Jacobian(toSmall, {reduced.cols / 2.f, reduced.rows / 2.f});
  double scale = std::sqrt(std::fabs(cv::determinant(j)));
  int level = scale >= 3.5 ? 2 : scale >= 1.75 ? 1 : 0;
  double shrink = 1.0 / (1 << level);
  cv::Matx33d toLevel = cv::Matx33d(shrink, 0, -(1 - shrink) / 2, 0, shrink, -(1 - shrink) / 2, 0, 0, 1) * toSmall;
  const cv::Mat& source = index_->levels[size_t(level)];
  cv::Mat sampled, valid;
  cv::warpPerspective(source, sampled, toLevel, reduced.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                      cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::warpPerspective(cv::Mat(source.size(), CV_8U, cv::Scalar(255)), valid, toLevel, reduced.size(),
                      cv::INTER_NEAREST | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, cv::Scalar(0));
  seenFraction = double(cv::countNonZero(valid)) / double(valid.total());
  // Glare and over-exposure leave white where the page's picture was:
  // nothing to compare there.
  valid.setTo(0, sampled >= kSaturated);
  if (region != cv::Rect2d(0, 0, 1, 1)) {
    const cv::Rect inside(cvFloor(region.x * reduced.cols), cvFloor(region.y * reduced.rows),
                          cvCeil(region.width * reduced.cols), cvCeil(region.height * reduced.rows));
    cv::Mat kept(valid.size(), CV_8U, cv::Scalar(0));
    valid(inside & cv::Rect({}, valid.size())).copyTo(kept(inside & cv::Rect({}, valid.size())));
    valid = kept;
  }
  const int seen = cv::countNonZero(valid);
  if (seen < 16) return 0;
  cv::Mat a, b;
  cv::GaussianBlur(sampled, a, cv::Size(3, 3), 0.8);
  cv::GaussianBlur(reduced, b, cv::Size(3, 3), 0.8);
  cv::Scalar meanA, deviationA, meanB, deviationB;
  cv::meanStdDev(a, meanA, deviationA, valid);
  cv::meanStdDev(b, meanB, deviationB, valid);
  if (deviationA[0] < 1 || deviationB[0] < 1) return 0;
  if (disagreeing) *disagreeing = DisagreeingCells(a, b, valid, deviationA[0], deviationB[0]);
  cv::Mat da, db;
  a.convertTo(da, CV_32F, 1, -meanA[0]);
  b.convertTo(db, CV_32F, 1, -meanB[0]);
  cv::Mat product = da.mul(db);
  return cv::sum(product.setTo(0, valid == 0))[0] / (double(seen) * deviationA[0] * deviationB[0]);
}

bool FeatureTracker::Verify(Page& page, const std::vector<cv::Point2f>& reference,
                            const std::vector<cv::Point2f>& frame, const cv::Mat& grey, cv::Matx33d& homography,
                            double& correlation) {
  const TargetFeatures& t = *page.target;
  std::vector<uint8_t> mask;
  // The USAC framework's RANSAC rejects a model that is going to lose by
  // testing a few points (SPRT), ten times faster on the candidates that are
  // mostly wrong matches; its random numbers are seeded, so a run repeats.
  cv::Mat found = cv::findHomography(reference, frame, cv::USAC_DEFAULT, settings_.ransacThreshold, mask,
                                     settings_.ransacIterations, 0.995);
  if (found.empty()) return false;
  int inliers = int(std::count(mask.begin(), mask.end(), uint8_t(1)));
  if (inliers < settings_.minInliers) return false;
  // The inliers must be spread over the page, not gathered in one spot.
  if (CellsCovered(reference, mask, t.referenceSize) < settings_.minCellsCovered) return false;
  cv::Matx33d h = Refit(reference, frame, mask, cv::Matx33d(found));
  if (!SoundQuadrilateral(h, t, grey.size())) return false;
  // Sharpen the homography on the page's templates. When too few of them
  // lock, the homography is too far off to be trusted.
  cv::Matx33d locked;
  int count = 0;
  if (!Relock(page, grey, h, locked, count, settings_.minCellsCovered) || !SoundQuadrilateral(locked, t, grey.size()))
    return false;
  h = locked;
  // Once more from there: templates that were out of reach of the first
  // guess (the far side of a slanted page) lock now.
  if (Relock(page, grey, h, locked, count, settings_.minCellsCovered) && SoundQuadrilateral(locked, t, grey.size()))
    h = locked;

  // The picture seen through the homography must look like the page.
  double seenFraction = 0;
  int disagreeing = 0;
  correlation = Correlation(t, h, seenFraction, &disagreeing);
  if (seenFraction < 0.25) return false;
  // Where the page has a picture, the frame must show that picture (or
  // something plainer over it). A page that no cell contradicts may
  // correlate less as a whole: glare, over-exposure, a hand or a pale print
  // take contrast away from the frame without showing another page.
  if (disagreeing >= kMaxDisagreeing) return false;
  const double least = settings_.minCorrelation;
  if (correlation < (disagreeing == 0 ? std::min(least, kMinUncontradictedCorrelation) : least)) return false;
  homography = h;
  return true;
}

}  // namespace quandelle::vision
