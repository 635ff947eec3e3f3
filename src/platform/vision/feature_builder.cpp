#include "platform/vision/feature_builder.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

namespace quandelle::vision {
namespace {

constexpr int kMaxFeatures = 1000;
constexpr int kMaxTrackPoints = 160;
// Two pages' cells, compared: flat below this deviation (grey levels), of a
// shade within kShade, alike when their pictures correlate by
// kAlikeCorrelation.
constexpr double kFlat = 4;
constexpr double kShade = 12;
constexpr double kAlikeCorrelation = 0.8;

// A view of the page as a camera would see it: the page turned by `tiltX`
// degrees about its horizontal axis and `tiltY` about its vertical one,
// `scale` times the reference size. Returns the homography from reference
// pixels to the view's pixels and sets the view's size.
cv::Matx33d ViewHomography(cv::Size ref, double tiltX, double tiltY, double scale, cv::Size& viewSize) {
  const double f = 1.5 * ref.width;
  const double cx = ref.width / 2.0, cy = ref.height / 2.0;
  cv::Matx33d rx(1, 0, 0, 0, std::cos(tiltX * CV_PI / 180), -std::sin(tiltX * CV_PI / 180), 0,
                 std::sin(tiltX * CV_PI / 180), std::cos(tiltX * CV_PI / 180));
  cv::Matx33d ry(std::cos(tiltY * CV_PI / 180), 0, std::sin(tiltY * CV_PI / 180), 0, 1, 0,
                 -std::sin(tiltY * CV_PI / 180), 0, std::cos(tiltY * CV_PI / 180));
  cv::Matx33d r = ry * rx;
  std::vector<cv::Point2f> src{{0, 0}, {float(ref.width), 0}, {float(ref.width), float(ref.height)},
                               {0, float(ref.height)}};
  std::vector<cv::Point2f> dst;
  for (const cv::Point2f& p : src) {
    cv::Vec3d q = r * cv::Vec3d(p.x - cx, p.y - cy, 0) + cv::Vec3d(0, 0, f);
    dst.emplace_back(float(scale * f * q[0] / q[2]), float(scale * f * q[1] / q[2]));
  }
  cv::Rect2f box = cv::boundingRect(dst);
  for (cv::Point2f& p : dst) p -= box.tl();
  viewSize = cv::Size(int(std::ceil(box.width)) + 1, int(std::ceil(box.height)) + 1);
  return cv::Matx33d(cv::getPerspectiveTransform(src, dst));
}

struct Candidate {
  cv::KeyPoint keypoint;  // in reference pixels
  int view;
  int row;  // in the merged descriptor matrix
};

double Distance(const cv::Point2f& a, const cv::Point2f& b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

TargetFeatures BuildTargetFeatures(const cv::Mat& picture, const std::string& name, float width, float height) {
  CV_Assert(!picture.empty());
  cv::Mat grey;
  if (picture.channels() == 1) grey = picture;
  else if (picture.channels() == 4) cv::cvtColor(picture, grey, cv::COLOR_BGRA2GRAY);
  else cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);

  TargetFeatures t;
  t.name = name;
  t.width = width;
  t.height = height;
  t.pictureWidth = picture.cols;
  t.pictureHeight = picture.rows;
  const int refHeight = std::max(1, int(std::lround(double(kReferenceWidth) * grey.rows / grey.cols)));
  cv::Mat reference;
  cv::resize(grey, reference, cv::Size(kReferenceWidth, refHeight), 0, 0, cv::INTER_AREA);
  const cv::Size refSize = reference.size();
  t.referenceSize = refSize;
  cv::resize(reference, t.reduced,
             cv::Size(std::max(1, refSize.width / kReduction), std::max(1, refSize.height / kReduction)), 0, 0,
             cv::INTER_AREA);

  // Features of the page seen straight on at four sizes (down to a fifth,
  // for a page far away), tilted four ways by 40 and by 60 degrees, by 50
  // degrees at the size a page has from half a metre away, and by 30 at a
  // third of the size (a page far away is seldom seen straight on), all
  // mapped back to reference pixels: a page seen at a slant is then still
  // matched by features taken at that slant.
  struct View {
    double tiltX, tiltY, scale;
  };
  const View views[] = {{0, 0, 1.0},   {0, 0, 0.55},  {40, 0, 0.9},  {-40, 0, 0.9},  {0, 40, 0.9},
                        {0, -40, 0.9}, {60, 0, 0.9},  {-60, 0, 0.9}, {0, 60, 0.9},   {0, -60, 0.9},
                        {50, 0, 0.6},  {-50, 0, 0.6}, {0, 50, 0.6},  {0, -50, 0.6}, {0, 0, 0.33}, {0, 0, 0.22},
                        {30, 0, 0.3},  {-30, 0, 0.3}, {0, 30, 0.3},  {0, -30, 0.3}};
  OrbSettings orbSettings;
  cv::Ptr<cv::ORB> orb = cv::ORB::create(orbSettings.features, orbSettings.scaleFactor, orbSettings.levels, 19, 0, 2,
                                         cv::ORB::HARRIS_SCORE, 31, orbSettings.fastThreshold);
  std::vector<Candidate> candidates;
  cv::Mat descriptors;
  for (int v = 0; v < int(std::size(views)); ++v) {
    cv::Size viewSize;
    cv::Matx33d h = ViewHomography(refSize, views[v].tiltX, views[v].tiltY, views[v].scale, viewSize);
    cv::Mat view, mask(refSize, CV_8U, cv::Scalar(255)), viewMask;
    cv::warpPerspective(reference, view, h, viewSize, cv::INTER_AREA, cv::BORDER_CONSTANT, cv::Scalar(128));
    cv::warpPerspective(mask, viewMask, h, viewSize, cv::INTER_NEAREST);
    cv::erode(viewMask, viewMask, cv::Mat(), cv::Point(-1, -1), 4);
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat viewDescriptors;
    orb->detectAndCompute(view, viewMask, keypoints, viewDescriptors);
    if (keypoints.empty()) continue;
    std::vector<cv::Point2f> at, back;
    for (const cv::KeyPoint& k : keypoints) at.push_back(k.pt);
    cv::perspectiveTransform(at, back, h.inv());
    for (size_t i = 0; i < keypoints.size(); ++i) {
      if (back[i].x < 0 || back[i].y < 0 || back[i].x >= refSize.width || back[i].y >= refSize.height) continue;
      cv::KeyPoint k = keypoints[i];
      k.pt = back[i];
      candidates.push_back({k, v, descriptors.rows});
      descriptors.push_back(viewDescriptors.row(int(i)));
    }
  }

  // How often each feature was seen again in the other views (how repeatable
  // it is) and whether a feature elsewhere on the page looks like it (then a
  // match to it would be ambiguous, and it is left out).
  std::vector<int> support(candidates.size(), 0);
  std::vector<bool> ambiguous(candidates.size(), false);
  if (!candidates.empty()) {
    cv::BFMatcher matcher(cv::NORM_HAMMING);
    std::vector<std::vector<cv::DMatch>> knn;
    matcher.knnMatch(descriptors, descriptors, knn, std::min<int>(10, int(candidates.size())));
    for (size_t i = 0; i < knn.size(); ++i)
      for (const cv::DMatch& m : knn[i]) {
        if (size_t(m.trainIdx) == i) continue;
        const Candidate &a = candidates[i], &b = candidates[size_t(m.trainIdx)];
        double d = Distance(a.keypoint.pt, b.keypoint.pt);
        if (d < 4 && a.view != b.view && m.distance < 64) ++support[i];
        if (d > 12 && m.distance < 40) ambiguous[i] = true;
      }
  }
  std::vector<size_t> order(candidates.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (support[a] != support[b]) return support[a] > support[b];
    return candidates[a].keypoint.response > candidates[b].keypoint.response;
  });

  // Keep the best, spread over a grid of cells, without near copies.
  const int gridX = 8, gridY = std::max(1, int(std::lround(8.0 * refSize.height / refSize.width)));
  const int perCell = std::max(4, 3 * kMaxFeatures / (gridX * gridY));
  std::vector<std::vector<size_t>> cells(size_t(gridX * gridY));
  for (size_t i : order) {
    if (int(t.keypoints.size()) >= kMaxFeatures) break;
    if (ambiguous[i]) continue;
    const Candidate& c = candidates[i];
    int cell = std::min(gridY - 1, int(c.keypoint.pt.y * gridY / refSize.height)) * gridX +
               std::min(gridX - 1, int(c.keypoint.pt.x * gridX / refSize.width));
    auto& chosen = cells[size_t(cell)];
    if (int(chosen.size()) >= perCell) continue;
    bool copy = std::any_of(chosen.begin(), chosen.end(), [&](size_t j) {
      return Distance(candidates[j].keypoint.pt, c.keypoint.pt) < 3 &&
             cv::norm(descriptors.row(c.row), descriptors.row(candidates[j].row), cv::NORM_HAMMING) < 24;
    });
    if (copy) continue;
    chosen.push_back(i);
    t.keypoints.push_back(c.keypoint);
    t.descriptors.push_back(descriptors.row(c.row));
  }
  if (t.keypoints.empty()) t.descriptors = cv::Mat(0, kDescriptorBytes, CV_8U);

  // Tracking points: corners spread over the page, each with the template
  // around it.
  std::vector<cv::Point2f> corners;
  cv::goodFeaturesToTrack(reference, corners, kMaxTrackPoints, 0.02, 16, cv::noArray(), 5);
  const float margin = kTemplateSize;
  for (const cv::Point2f& p : corners) {
    if (p.x < margin || p.y < margin || p.x > refSize.width - margin || p.y > refSize.height - margin) continue;
    TrackPoint point{p, {}};
    cv::getRectSubPix(reference, cv::Size(kTemplateSize, kTemplateSize), p, point.templ);
    cv::Scalar mean, deviation;
    cv::meanStdDev(point.templ, mean, deviation);
    if (deviation[0] < 8) continue;
    t.trackPoints.push_back(std::move(point));
  }

  // The score: how many corners the page has seen straight on (ORB's own
  // cap on features left aside), and how much of the page they cover: a
  // 6 x 8 grid, three corners to a covered cell. A page with a picture in
  // one corner and nothing elsewhere is found only when that corner is in
  // view, and its pose is poor.
  std::vector<cv::KeyPoint> corners2;
  cv::ORB::create(4000, orbSettings.scaleFactor, orbSettings.levels, 19, 0, 2, cv::ORB::HARRIS_SCORE, 31,
                  orbSettings.fastThreshold)
      ->detect(reference, corners2);
  const int scoreX = 6, scoreY = 8;
  std::vector<int> perScoreCell(size_t(scoreX * scoreY), 0);
  for (const cv::KeyPoint& k : corners2)
    ++perScoreCell[size_t(std::min(scoreY - 1, int(k.pt.y * scoreY / refSize.height)) * scoreX +
                          std::min(scoreX - 1, int(k.pt.x * scoreX / refSize.width)))];
  double covered = double(std::count_if(perScoreCell.begin(), perScoreCell.end(), [](int n) { return n >= 3; })) /
                   double(perScoreCell.size());
  double pointsFactor = std::min(1.0, t.trackPoints.size() / 40.0);
  double features = double(t.keypoints.size());
  t.score = float(100.0 * std::min(1.0, features / 200.0) * covered * pointsFactor);
  return t;
}

std::optional<cv::Rect2d> TooAlike(const TargetFeatures& a, const TargetFeatures& b) {
  if (a.reduced.size() != b.reduced.size() || a.reduced.empty()) return std::nullopt;
  // Cells of about a sixteenth of the page across: a cell is alike when
  // both are flat and of a shade, or their pictures correlate closely.
  const cv::Size size = a.reduced.size();
  const int cols = 8, rows = std::max(1, int(std::lround(8.0 * size.height / size.width)));
  cv::Mat pa, pb;
  cv::GaussianBlur(a.reduced, pa, cv::Size(3, 3), 0.8);
  cv::GaussianBlur(b.reduced, pb, cv::Size(3, 3), 0.8);
  int differing = 0;
  cv::Rect2d where;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const cv::Rect cell(x * size.width / cols, y * size.height / rows,
                          (x + 1) * size.width / cols - x * size.width / cols,
                          (y + 1) * size.height / rows - y * size.height / rows);
      cv::Scalar ma, sa, mb, sb;
      cv::meanStdDev(pa(cell), ma, sa);
      cv::meanStdDev(pb(cell), mb, sb);
      bool alike;
      if (sa[0] < kFlat && sb[0] < kFlat) {
        alike = std::fabs(ma[0] - mb[0]) < kShade;
      } else if (sa[0] < kFlat || sb[0] < kFlat) {
        alike = false;
      } else {
        cv::Mat da, db;
        pa(cell).convertTo(da, CV_32F, 1, -ma[0]);
        pb(cell).convertTo(db, CV_32F, 1, -mb[0]);
        alike = da.dot(db) / (double(cell.area()) * sa[0] * sb[0]) >= kAlikeCorrelation;
      }
      if (alike) continue;
      const cv::Rect2d share(double(x) / cols, double(y) / rows, 1.0 / cols, 1.0 / rows);
      where = differing++ ? (where | share) : share;
    }
  if (differing > kMaxAlikeShare * cols * rows) return std::nullopt;
  return where;
}

}  // namespace quandelle::vision
