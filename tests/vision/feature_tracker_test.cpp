#include "platform/vision/feature_tracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/vision/camera_coords.h"
#include "vision_fixtures.h"

namespace quandelle::vision {
namespace {

constexpr int kWidth = 640, kHeight = 480;

// Where a camera with the default intrinsics sees a page picture of
// `picture` pixels, printed 210 mm wide, `distance` mm in front of it,
// turned by `tiltX` and `tiltY` degrees and `spin` degrees in its plane,
// its centre moved by `shift` pixels.
cv::Matx33d PageHomography(cv::Size picture, double distance, double tiltX, double tiltY, double spin,
                           cv::Point2d shift = {}) {
  auto rad = [](double d) { return d * CV_PI / 180; };
  cv::Matx33d rx(1, 0, 0, 0, std::cos(rad(tiltX)), -std::sin(rad(tiltX)), 0, std::sin(rad(tiltX)), std::cos(rad(tiltX)));
  cv::Matx33d ry(std::cos(rad(tiltY)), 0, std::sin(rad(tiltY)), 0, 1, 0, -std::sin(rad(tiltY)), 0, std::cos(rad(tiltY)));
  cv::Matx33d rz(std::cos(rad(spin)), -std::sin(rad(spin)), 0, std::sin(rad(spin)), std::cos(rad(spin)), 0, 0, 0, 1);
  cv::Matx33d r = ry * rx * rz;
  const double mmPerPixel = 210.0 / picture.width;
  // Picture pixels -> page millimetres, centred.
  cv::Matx33d page(mmPerPixel, 0, -picture.width * mmPerPixel / 2, 0, mmPerPixel, -picture.height * mmPerPixel / 2, 0,
                   0, 1);
  cv::Matx33d extrinsic(r(0, 0), r(0, 1), 0, r(1, 0), r(1, 1), 0, r(2, 0), r(2, 1), distance);
  cv::Matx33d k = CameraMatrix(DefaultIntrinsics(kWidth, kHeight));
  cv::Matx33d move(1, 0, shift.x, 0, 1, shift.y, 0, 0, 1);
  return move * k * extrinsic * page;
}

// The page warped into a frame over `background`, blurred and noisy.
cv::Mat Frame(const cv::Mat& page, const cv::Matx33d& h, uint64_t noiseSeed, const cv::Mat& background = {}) {
  cv::Mat frame = background.empty() ? cv::Mat(kHeight, kWidth, CV_8UC3, cv::Scalar(100, 105, 110)) : background.clone();
  if (!page.empty()) cv::warpPerspective(page, frame, h, frame.size(), cv::INTER_AREA, cv::BORDER_TRANSPARENT);
  cv::GaussianBlur(frame, frame, cv::Size(0, 0), 0.8);
  cv::Mat noise(frame.size(), CV_16SC3);
  cv::RNG rng(noiseSeed);
  rng.fill(noise, cv::RNG::NORMAL, 0, 4);
  cv::Mat noisy;
  frame.convertTo(noisy, CV_16SC3);
  noisy += noise;
  noisy.convertTo(frame, CV_8UC3);
  return frame;
}

std::array<cv::Point2f, 4> TrueCorners(const cv::Mat& page, const cv::Matx33d& h) {
  std::vector<cv::Point2f> c{{0, 0}, {float(page.cols), 0}, {float(page.cols), float(page.rows)}, {0, float(page.rows)}},
      out;
  cv::perspectiveTransform(c, out, h);
  return {out[0], out[1], out[2], out[3]};
}

double CornerError(const std::array<cv::Point2f, 4>& a, const std::array<cv::Point2f, 4>& b) {
  double worst = 0;
  for (int i = 0; i < 4; ++i) worst = std::max(worst, double(cv::norm(a[size_t(i)] - b[size_t(i)])));
  return worst;
}

double MeanCornerError(const std::array<cv::Point2f, 4>& a, const std::array<cv::Point2f, 4>& b) {
  double sum = 0;
  for (int i = 0; i < 4; ++i) sum += cv::norm(a[size_t(i)] - b[size_t(i)]);
  return sum / 4;
}

class FeatureTrackerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (uint64_t seed : {1, 2, 3}) {
      pages_.push_back(testing::BusyPage(seed));
      targets_.push_back(std::make_shared<const TargetFeatures>(
          BuildTargetFeatures(pages_.back(), "Page" + std::to_string(seed), 0.21f, 0.297f)));
    }
  }
  static void TearDownTestSuite() {
    pages_.clear();
    targets_.clear();
  }
  static std::unique_ptr<FeatureTracker> Loaded(FeatureTrackerSettings settings = {}) {
    auto tracker = std::make_unique<FeatureTracker>(settings);
    for (const auto& t : targets_) tracker->AddTarget(t);
    return tracker;
  }
  static std::vector<cv::Mat> pages_;
  static std::vector<std::shared_ptr<const TargetFeatures>> targets_;
};
std::vector<cv::Mat> FeatureTrackerTest::pages_;
std::vector<std::shared_ptr<const TargetFeatures>> FeatureTrackerTest::targets_;

TEST_F(FeatureTrackerTest, FindsTheRightPageWhereItIs) {
  struct View {
    double distance, tiltX, tiltY, spin;
  };
  const View views[] = {{500, 0, 0, 0}, {450, 30, 0, 15}, {550, -40, 10, -30}, {480, 15, -45, 90}, {650, 50, 0, 180}};
  for (size_t p = 0; p < pages_.size(); ++p)
    for (const View& v : views) {
      SCOPED_TRACE("page " + std::to_string(p) + " tilt " + std::to_string(v.tiltX) + "/" + std::to_string(v.tiltY) +
                   " spin " + std::to_string(v.spin));
      cv::Matx33d h = PageHomography(pages_[p].size(), v.distance, v.tiltX, v.tiltY, v.spin);
      auto tracker = Loaded();
      std::vector<PageObservation> seen = tracker->Process(Frame(pages_[p], h, p), 0, {});
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].target, targets_[p]);
      EXPECT_EQ(seen[0].status, TargetStatus::DETECTED);
      // The far corner of a page tilted by 50 degrees is a few pixels wide.
      EXPECT_LT(MeanCornerError(seen[0].corners, TrueCorners(pages_[p], h)), 2.0);
      EXPECT_LT(CornerError(seen[0].corners, TrueCorners(pages_[p], h)), 3.5);
    }
}

TEST_F(FeatureTrackerTest, StatusGoesFromDetectedToTrackedToExtendedToNoPose) {
  FeatureTrackerSettings settings;
  auto tracker = Loaded(settings);
  const cv::Mat& page = pages_[1];
  std::vector<TargetStatus> statuses;
  int frame = 0;
  double worst = 0;
  auto step = [&](const cv::Mat& picture, const cv::Matx33d* truth) {
    std::vector<PageObservation> seen = tracker->Process(picture, frame++ / 30.0, {});
    EXPECT_LE(seen.size(), 1u);
    statuses.push_back(seen.empty() ? TargetStatus::LIMITED : seen[0].status);  // LIMITED: not reported
    if (!seen.empty()) {
      EXPECT_EQ(seen[0].target, targets_[1]);
    }
    if (truth && !seen.empty()) worst = std::max(worst, CornerError(seen[0].corners, TrueCorners(page, *truth)));
  };
  // Still, then sliding slowly to the right until a third of it is out of
  // view, then gone.
  for (int i = 0; i < 10; ++i) {
    cv::Matx33d h = PageHomography(page.size(), 520, 20, 0, 5, {0, 0});
    step(Frame(page, h, uint64_t(i)), &h);
  }
  for (int i = 1; i <= 20; ++i) {
    cv::Matx33d h = PageHomography(page.size(), 520, 20, 0, 5, {i * 14.0, 0});
    step(Frame(page, h, uint64_t(100 + i)), nullptr);
  }
  for (int i = 0; i < 4; ++i) step(Frame(cv::Mat(), {}, uint64_t(200 + i)), nullptr);

  EXPECT_EQ(statuses[0], TargetStatus::DETECTED);
  for (int i = 1; i < 10; ++i) EXPECT_EQ(statuses[size_t(i)], TargetStatus::TRACKED) << i;
  EXPECT_LT(worst, 2.0);
  // Partly out of view at the end of the slide: extended, still followed.
  EXPECT_EQ(statuses[29], TargetStatus::EXTENDED_TRACKED);
  // Gone: extended with the last pose in the first frame without it,
  // NO_POSE in the second, then not reported at all.
  EXPECT_EQ(statuses[30], TargetStatus::EXTENDED_TRACKED);
  EXPECT_EQ(statuses[31], TargetStatus::NO_POSE);
  EXPECT_EQ(statuses[32], TargetStatus::LIMITED);
  EXPECT_EQ(statuses[33], TargetStatus::LIMITED);
}

TEST_F(FeatureTrackerTest, AcceptsNothingInPicturesOfNoLoadedPage) {
  auto tracker = Loaded();
  int accepted = 0, frames = 0;
  // Other pages of the same kind, close and slanted, over a busy ground.
  for (uint64_t seed = 100; seed < 112; ++seed) {
    cv::Mat other = testing::BusyPage(seed);
    cv::Mat ground;
    cv::resize(testing::BusyPage(seed + 50), ground, cv::Size(kWidth, kHeight));
    cv::Matx33d h = PageHomography(other.size(), 420 + 10.0 * double(seed % 5), 10.0 * double(seed % 4), 0, 7.0 * double(seed));
    accepted += int(tracker->Process(Frame(other, h, seed, ground), frames++ / 30.0, {}).size());
  }
  // Noise and a plain table.
  for (uint64_t seed = 0; seed < 5; ++seed) {
    cv::Mat noise(kHeight, kWidth, CV_8UC3);
    cv::RNG(seed).fill(noise, cv::RNG::UNIFORM, 0, 256);
    accepted += int(tracker->Process(noise, frames++ / 30.0, {}).size());
    accepted += int(tracker->Process(Frame(cv::Mat(), {}, seed), frames++ / 30.0, {}).size());
  }
  EXPECT_EQ(accepted, 0);
}

TEST_F(FeatureTrackerTest, FiltersTheCornersOfAStillPage) {
  const cv::Mat& page = pages_[2];
  cv::Matx33d h = PageHomography(page.size(), 520, 25, 5, 10);
  auto spread = [&](bool filter) {
    FeatureTrackerSettings settings;
    settings.filter = filter;
    auto tracker = Loaded(settings);
    std::vector<double> xs;
    for (int i = 0; i < 40; ++i) {
      std::vector<PageObservation> seen = tracker->Process(Frame(page, h, uint64_t(i)), i / 30.0, {});
      if (seen.size() == 1 && i >= 10) xs.push_back(seen[0].corners[2].x);
    }
    EXPECT_EQ(xs.size(), 30u);
    double mean = 0, square = 0;
    for (double x : xs) mean += x / double(xs.size());
    for (double x : xs) square += (x - mean) * (x - mean) / double(xs.size());
    return std::sqrt(square);
  };
  double raw = spread(false), filtered = spread(true);
  EXPECT_LT(filtered, 0.5);
  EXPECT_LE(filtered, raw);
}

// Two loaded pages that share a layout, one with an inset (a thirty-second of
// the page) drawn otherwise: each is reported as itself wherever it is seen,
// never as its twin.
TEST_F(FeatureTrackerTest, TellsTwinsApartByWhereTheyDiffer) {
  const cv::Mat& page = pages_[0];
  cv::Mat twin = page.clone();
  const cv::Rect inset(page.cols / 2, page.rows / 2, page.cols / 4, page.rows / 8);
  cv::resize(testing::BusyPage(9)(cv::Rect(0, 0, inset.width * 2, inset.height * 2)), twin(inset), inset.size(), 0, 0,
             cv::INTER_AREA);
  auto twinTarget = std::make_shared<const TargetFeatures>(BuildTargetFeatures(twin, "Twin", 0.21f, 0.297f));
  auto tracker = Loaded();
  tracker->AddTarget(twinTarget);
  struct View {
    double distance, tiltX, tiltY, spin;
  };
  const View views[] = {{500, 0, 0, 0}, {450, 25, 0, 10}, {550, -30, 15, -20}, {600, 0, 35, 5}};
  int frame = 0;
  for (const cv::Mat* shown : {&page, static_cast<const cv::Mat*>(&twin)})
    for (const View& v : views) {
      SCOPED_TRACE((shown == &page ? "page" : "twin") + std::string(" tilt ") + std::to_string(v.tiltX) + "/" +
                   std::to_string(v.tiltY));
      tracker->Reset();
      cv::Matx33d h = PageHomography(shown->size(), v.distance, v.tiltX, v.tiltY, v.spin);
      std::vector<PageObservation> seen = tracker->Process(Frame(*shown, h, uint64_t(50 + frame++)), 0, {});
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].target, shown == &page ? targets_[0] : twinTarget);
    }
}

TEST_F(FeatureTrackerTest, ARemovedPageIsReportedLostOnce) {
  auto tracker = Loaded();
  cv::Matx33d h = PageHomography(pages_[0].size(), 500, 0, 0, 0);
  ASSERT_EQ(tracker->Process(Frame(pages_[0], h, 1), 0, {}).size(), 1u);
  tracker->RemoveTarget(targets_[0].get());
  std::vector<PageObservation> seen = tracker->Process(Frame(pages_[0], h, 2), 1 / 30.0, {});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].status, TargetStatus::NO_POSE);
  EXPECT_TRUE(tracker->Process(Frame(pages_[0], h, 3), 2 / 30.0, {}).empty());
}

TEST(CameraCoordsTest, APageStraightAheadFacesTheCamera) {
  OpenCvPose pose;  // page upright, facing the camera, 500 mm ahead
  pose.translation = {10, 20, 500};
  Pose local = CameraLocalFromOpenCv(pose);
  // OpenCV's y points down, the world's up.
  EXPECT_FLOAT_EQ(local.position.x, 10);
  EXPECT_FLOAT_EQ(local.position.y, -20);
  EXPECT_FLOAT_EQ(local.position.z, 500);
  // The page's normal (+Y of the target) points back at the camera (-Z),
  // and up the page (+Z of the target) is up (+Y).
  Vec3 normal = local.rotation * Vec3{0, 1, 0}, up = local.rotation * Vec3{0, 0, 1}, right = local.rotation * Vec3{1, 0, 0};
  EXPECT_NEAR(normal.z, -1, 1e-5);
  EXPECT_NEAR(up.y, 1, 1e-5);
  EXPECT_NEAR(right.x, 1, 1e-5);
}

TEST(CameraCoordsTest, ConversionsGoBothWays) {
  for (double angle : {0.0, 0.5, 1.5, 3.0}) {
    OpenCvPose pose;
    cv::Rodrigues(cv::Vec3d(0.3, -0.8, 0.5) * angle, pose.rotation);
    pose.translation = {-30, 45, 600};
    OpenCvPose back = OpenCvFromCameraLocal(CameraLocalFromOpenCv(pose));
    EXPECT_LT(cv::norm(back.rotation - pose.rotation, cv::NORM_INF), 1e-5) << angle;
    EXPECT_LT(cv::norm(back.translation - pose.translation), 1e-3) << angle;
  }
  // A camera turned to look along +X sees a page ahead of it there.
  Pose camera{{100, 0, 0}, Quat::Euler(0, 90, 0)};
  Pose world = ToWorld(camera, {{0, 0, 500}, Quat::Identity()});
  EXPECT_NEAR(world.position.x, 600, 1e-3);
  EXPECT_NEAR(world.position.z, 0, 1e-3);
}

}  // namespace
}  // namespace quandelle::vision
