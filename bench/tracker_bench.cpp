// The feature tracker against a plain baseline (ORB features of the page
// seen straight on, brute-force matching with a ratio test, a RANSAC
// homography with 15 inliers), on one core, 640 x 480 frames, 20 pages
// loaded: the book's nine and eleven made here.
//
//   bench_tracker_bench [--quick]
//
// Frames are page pictures warped by a pinhole camera at known poses, with
// blur and noise, over a grey table. Prints every figure for both.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/vision/camera_coords.h"
#include "platform/vision/feature_builder.h"
#include "platform/vision/feature_tracker.h"

using namespace quandelle;
using namespace quandelle::vision;

namespace {

// The camera matrix, the rendered frames and the pure noise frames all take their size from here,
// so they stay in agreement.
constexpr int kWidth = 640, kHeight = 480;
using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point a) { return std::chrono::duration<double, std::milli>(Clock::now() - a).count(); }

// Draws a page that depends on the seed alone, so every run sees the same pictures. At 630 by 891
// pixels it has the proportions of a 210 by 297 mm sheet, three pixels to the millimetre.
cv::Mat MadePage(uint64_t seed) {
  cv::RNG rng(seed);
  cv::Mat page(891, 630, CV_8UC3, cv::Scalar(225, 235, 240));
  auto colour = [&] { return cv::Scalar(rng.uniform(0, 255), rng.uniform(0, 255), rng.uniform(0, 255)); };
  for (int i = 0; i < 260; ++i) {
    cv::Point c(rng.uniform(0, 630), rng.uniform(0, 891));
    // The upper bound is exclusive, so sizes run from 4 to 34. Discs, rectangles and letters take
    // turns by index, and later shapes may cover earlier ones.
    int r = rng.uniform(4, 35);
    if (i % 3 == 0) cv::circle(page, c, r, colour(), cv::FILLED, cv::LINE_AA);
    else if (i % 3 == 1) cv::rectangle(page, c, c + cv::Point(r, r / 2 + 2), colour(), cv::FILLED);
    else cv::putText(page, std::string(1, char('A' + rng.uniform(0, 26))), c, cv::FONT_HERSHEY_SIMPLEX, r / 12.0 + 0.4,
                     colour(), 2, cv::LINE_AA);
  }
  return page;
}

// Picture pixels -> frame pixels for a page 210 mm wide seen `distance` mm
// away, tilted by `tilt` degrees toward `azimuth`, spun by `spin`.
cv::Matx33d View(cv::Size picture, double distance, double tilt, double azimuth, double spin, cv::Point2d shift = {}) {
  auto rad = [](double d) { return d * CV_PI / 180; };
  cv::Vec3d axis(std::cos(rad(azimuth)), std::sin(rad(azimuth)), 0);
  cv::Matx33d tiltR, spinR;
  cv::Rodrigues(axis * rad(tilt), tiltR);
  cv::Rodrigues(cv::Vec3d(0, 0, rad(spin)), spinR);
  // The spin acts first, within the page's own plane, and the tilt then leans the spun page.
  // Swapping the factors would turn the tilt axis along with the spin.
  cv::Matx33d r = tiltR * spinR;
  const double mm = 210.0 / picture.width;
  // Scales picture pixels to millimetres and puts the page's centre at the origin, so tilt and
  // spin turn about the middle. For a picture 630 pixels wide, mm is 1/3 and column 315 lands on
  // 0.
  cv::Matx33d page(mm, 0, -picture.width * mm / 2, 0, mm, -picture.height * mm / 2, 0, 0, 1);
  // Page points have no depth, so the rotation's third column drops out and the translation takes
  // its place. That makes the whole projection a 3 x 3 homography.
  cv::Matx33d ext(r(0, 0), r(0, 1), 0, r(1, 0), r(1, 1), 0, r(2, 0), r(2, 1), distance);
  // Leftmost in the product, so the shift is in frame pixels after projection and does not change
  // the perspective.
  cv::Matx33d move(1, 0, shift.x, 0, 1, shift.y, 0, 0, 1);
  return move * CameraMatrix(DefaultIntrinsics(kWidth, kHeight)) * ext * page;
}

// Blur comes before noise, as a lens blurs the scene but not the sensor's noise. In the other
// order the blur would smooth most of the noise away.
cv::Mat Render(const cv::Mat& page, const cv::Matx33d& h, uint64_t seed, double blur = 0.8) {
  cv::Mat frame(kHeight, kWidth, CV_8UC3, cv::Scalar(100, 105, 110));
  // The transparent border leaves pixels outside the page as they were, so the grey table stays
  // visible around it. An empty page skips the warp and gives a bare table.
  if (!page.empty()) cv::warpPerspective(page, frame, h, frame.size(), cv::INTER_AREA, cv::BORDER_TRANSPARENT);
  cv::GaussianBlur(frame, frame, cv::Size(0, 0), blur);
  // Signed 16-bit, because noise around zero is negative half the time and 8 bits would cut that
  // off. The conversion back to 8 bits saturates instead of wrapping.
  cv::Mat noise(frame.size(), CV_16SC3), out;
  cv::RNG(seed).fill(noise, cv::RNG::NORMAL, 0, 4);
  frame.convertTo(out, CV_16SC3);
  out += noise;
  out.convertTo(frame, CV_8UC3);
  cv::Mat grey;
  cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  return grey;
}

// Corners run top left, top right, bottom right, bottom left in picture order. The baseline lists
// its corners the same way.
std::array<cv::Point2f, 4> Truth(cv::Size picture, const cv::Matx33d& h) {
  std::vector<cv::Point2f> c{{0, 0}, {float(picture.width), 0}, {float(picture.width), float(picture.height)},
                             {0, float(picture.height)}}, o;
  cv::perspectiveTransform(c, o, h);
  return {o[0], o[1], o[2], o[3]};
}

// Compares corners index by index, so both arrays must use the same order. One corner off by 8
// pixels with the others exact gives 2.
double MeanError(const std::array<cv::Point2f, 4>& a, const std::array<cv::Point2f, 4>& b) {
  double s = 0;
  for (int i = 0; i < 4; ++i) s += cv::norm(a[size_t(i)] - b[size_t(i)]);
  return s / 4;
}

// The baseline: one ORB detector, brute force against each page's features
// taken straight on, Lowe's ratio test, RANSAC.
struct Baseline {
  // Keypoints are in pixels of the shrunken reference picture, not of the original. Row n of the
  // descriptors belongs to keypoint n.
  struct Page {
    std::string name;
    cv::Size reference;
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
  };
  // Results of Process point into this vector, so adding a page may leave earlier results
  // dangling. Add every page before the first frame.
  std::vector<Page> pages;
  cv::Ptr<cv::ORB> orb = cv::ORB::create(1000);
  // ORB descriptors are bit strings, so their distance is the number of differing bits.
  cv::BFMatcher matcher{cv::NORM_HAMMING};

  void Add(const std::string& name, const cv::Mat& picture) {
    Page p{name, {}, {}, {}};
    cv::Mat grey, reference;
    cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
    // Every page is brought to the same width with its proportions kept, the height rounded down
    // to whole pixels.
    cv::resize(grey, reference, cv::Size(kReferenceWidth, kReferenceWidth * grey.rows / grey.cols), 0, 0, cv::INTER_AREA);
    p.reference = reference.size();
    orb->detectAndCompute(reference, cv::noArray(), p.keypoints, p.descriptors);
    pages.push_back(std::move(p));
  }
  struct Found {
    const Page* page;
    std::array<cv::Point2f, 4> corners;
  };
  std::vector<Found> Process(const cv::Mat& grey) {
    std::vector<cv::KeyPoint> kp;
    cv::Mat d;
    orb->detectAndCompute(grey, cv::noArray(), kp, d);
    std::vector<Found> found;
    // A bare table yields few or no keypoints. Leaving early also keeps an empty descriptor matrix
    // away from the matcher.
    if (kp.size() < 10) return found;
    for (const Page& p : pages) {
      std::vector<std::vector<cv::DMatch>> knn;
      // The frame is the query side and the page the train side, which decides which index is
      // looked up in which keypoint list below.
      matcher.knnMatch(d, p.descriptors, knn, 2);
      std::vector<cv::Point2f> a, b;
      // A match counts only if it is clearly better than the runner-up. With a second distance of
      // 40 the limit is 32, so 30 passes; with 36 it is 28.8, so 30 fails. The size check covers
      // pages with fewer than two descriptors.
      for (const auto& m : knn)
        if (m.size() == 2 && m[0].distance < 0.8f * m[1].distance) {
          a.push_back(p.keypoints[size_t(m[0].trainIdx)].pt);
          b.push_back(kp[size_t(m[0].queryIdx)].pt);
        }
      if (a.size() < 15) continue;
      std::vector<uint8_t> mask;
      // Maps reference pixels to frame pixels, since page points come first. A pair is an inlier
      // within 5 pixels, and the mask marks inliers with 1.
      cv::Mat h = cv::findHomography(a, b, cv::RANSAC, 5, mask, 2000, 0.995);
      if (h.empty() || std::count(mask.begin(), mask.end(), uint8_t(1)) < 15) continue;
      std::vector<cv::Point2f> c{{0, 0}, {float(p.reference.width), 0},
                                 {float(p.reference.width), float(p.reference.height)}, {0, float(p.reference.height)}}, o;
      cv::perspectiveTransform(c, o, h);
      found.push_back({&p, {o[0], o[1], o[2], o[3]}});
    }
    return found;
  }
};

// Takes a copy because it sorts. Picks the nearest rank without interpolating: for four values and
// q 0.5, 0.5 * 3 + 0.5 is 2, the third smallest. No values give NaN.
double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))];
}

double Deviation(const std::vector<double>& v) {
  double m = 0, s = 0;
  for (double x : v) m += x / double(v.size());
  for (double x : v) s += (x - m) * (x - m) / double(v.size());
  return std::sqrt(s);
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  // Holds OpenCV to one thread, so that the times of both trackers are for one core.
  cv::setNumThreads(1);
  const std::string pagesDir = std::string(QUANDELLE_SOURCE_DIR) + "/demo/Data/Datasets/Akonglong/Pages/";
  std::vector<std::string> names{"Rex_0", "Rex_1", "Story", "Herd", "Garden", "Stone", "Truck", "Plane", "Cover"};
  std::vector<cv::Mat> pictures;
  for (const std::string& n : names) pictures.push_back(cv::imread(pagesDir + n + ".png"));
  for (int i = 0; i < 11; ++i) {
    // Names, pictures, targets and the baseline's pages are filled in the same order, so one index
    // means the same page in all of them.
    names.push_back("Made" + std::to_string(i));
    pictures.push_back(MadePage(uint64_t(1000 + i)));
  }
  FeatureTracker ours;
  Baseline base;
  std::vector<std::shared_ptr<const TargetFeatures>> targets;
  for (size_t i = 0; i < names.size(); ++i) {
    if (pictures[i].empty()) {
      std::cerr << "cannot read the page pictures in " << pagesDir << '\n';
      return 1;
    }
    // The same sheet size in metres that View assumes in millimetres.
    targets.push_back(std::make_shared<const TargetFeatures>(BuildTargetFeatures(pictures[i], names[i], 0.21f, 0.297f)));
    ours.AddTarget(targets.back());
    base.Add(names[i], pictures[i]);
  }
  std::cout << "20 pages loaded; 640 x 480 frames; one core\n";
  // Warm up the index.
  ours.Process(Render(cv::Mat(), {}, 0), 0, {});

  // Recognition: each page from several directions, tilts and spins, each
  // frame on its own (the tracker forgets between frames).
  struct Bucket {
    const char* name;
    std::vector<double> tilts;
    int oursFound = 0, baseFound = 0, frames = 0;
  };
  // The second group starts at 50, so a tilt of 45 counts in the first only. With 20 pages and
  // four azimuths the groups hold 320 and 240 frames, half that in a quick run.
  std::vector<Bucket> buckets{{"0-45 deg", {0, 15, 30, 45}}, {"45-60 deg", {50, 55, 60}}};
  std::vector<double> oursDetect, baseDetect, oursError, baseError;
  int oursWrong = 0, baseWrong = 0, pageFrames = 0;
  cv::RNG rng(7);
  const int azimuths = quick ? 2 : 4;
  for (Bucket& b : buckets)
    for (double tilt : b.tilts)
      for (size_t p = 0; p < names.size(); ++p)
        for (int a = 0; a < azimuths; ++a) {
          double distance = rng.uniform(430.0, 620.0), spin = rng.uniform(-40.0, 40.0);
          cv::Matx33d h = View(pictures[p].size(), distance, tilt, 90.0 * a + rng.uniform(-20.0, 20.0), spin);
          cv::Mat frame = Render(pictures[p], h, uint64_t(rng.next()), rng.uniform(0.5, 1.2));
          std::array<cv::Point2f, 4> truth = Truth(pictures[p].size(), h);
          ++b.frames;
          ++pageFrames;
          ours.Reset();
          // The frame is already rendered, so only the tracker's work is timed.
          auto t0 = Clock::now();
          std::vector<PageObservation> seen = ours.Process(frame, 0, {});
          oursDetect.push_back(Ms(t0));
          bool ok = false;
          for (const PageObservation& o : seen) {
            // Pages are told apart by the shared pointer handed to AddTarget, not by name.
            if (o.target == targets[p]) {
              double e = MeanError(o.corners, truth);
              // A page counts as recognised only with a mean corner error under 5 pixels, while
              // the error is recorded either way.
              if (e < 5) ok = true;
              oursError.push_back(e);
            } else {
              ++oursWrong;
            }
          }
          b.oursFound += ok;
          t0 = Clock::now();
          std::vector<Baseline::Found> found = base.Process(frame);
          baseDetect.push_back(Ms(t0));
          ok = false;
          for (const Baseline::Found& f : found) {
            if (f.page == &base.pages[p]) {
              double e = MeanError(f.corners, truth);
              if (e < 5) ok = true;
              baseError.push_back(e);
            } else {
              ++baseWrong;
            }
          }
          b.baseFound += ok;
        }

  // False accepts: pictures of no loaded page (other pages, noise, a bare
  // table), counted with the wrong pages accepted above.
  int noPageFrames = 0, oursFalse = 0, baseFalse = 0;
  // Of every four frames two show unloaded made pages, one a bare table and one pure noise: 100,
  // 50 and 50 in a full run. Page seeds start at 5000, clear of the loaded pages' 1000 to 1010.
  for (int i = 0; i < (quick ? 60 : 200); ++i) {
    cv::Mat frame;
    if (i % 4 == 3) {
      cv::Mat noise(kHeight, kWidth, CV_8U);
      rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
      frame = noise;
    } else {
      cv::Mat other = MadePage(uint64_t(5000 + i));
      frame = Render(i % 4 == 2 ? cv::Mat() : other,
                     View(other.size(), rng.uniform(400.0, 600.0), rng.uniform(0.0, 50.0), rng.uniform(0.0, 360.0),
                          rng.uniform(-90.0, 90.0)),
                     uint64_t(i));
    }
    ++noPageFrames;
    ours.Reset();
    oursFalse += int(ours.Process(frame, 0, {}).size());
    baseFalse += int(base.Process(frame).size());
  }

  // Tracking: one page moving slowly for 90 frames; the tracker's own time
  // for the pages it followed (detection is left out by following up to one
  // page); the baseline detects every frame.
  FeatureTrackerSettings one;
  one.maxTracked = 1;
  FeatureTracker follower(one);
  for (const auto& t : targets) follower.AddTarget(t);
  std::vector<double> followMs, baseFollowMs, oursMovingError;
  for (int i = 0; i < 90; ++i) {
    // Distance swings between 480 and 560 mm and tilt between 15 and 35 degrees, in small steps
    // from frame to frame.
    cv::Matx33d h = View(pictures[2].size(), 520 + 40 * std::sin(i * 0.05), 25 + 10 * std::sin(i * 0.07), 80,
                         5 * std::sin(i * 0.03), {60 * std::sin(i * 0.04), 20 * std::cos(i * 0.05)});
    cv::Mat frame = Render(pictures[2], h, uint64_t(i + 77));
    std::vector<PageObservation> seen = follower.Process(frame, i / 30.0, {});
    // Frames in which no page was followed are left out, so the median is the cost of following
    // one page.
    if (follower.LastFrame().followed == 1) followMs.push_back(follower.LastFrame().trackingMs);
    if (seen.size() == 1) oursMovingError.push_back(MeanError(seen[0].corners, Truth(pictures[2].size(), h)));
    auto t0 = Clock::now();
    base.Process(frame);
    baseFollowMs.push_back(Ms(t0));
  }

  // Jitter: a still page, 90 frames of fresh noise.
  cv::Matx33d still = View(pictures[4].size(), 520, 30, 100, 8);
  FeatureTracker stillTracker(one);
  for (const auto& t : targets) stillTracker.AddTarget(t);
  // Eight series, one per coordinate: corner c has its x at 2c and its y at 2c + 1.
  std::array<std::vector<double>, 8> oursCorners, baseCorners;
  for (int i = 0; i < 90; ++i) {
    cv::Mat frame = Render(pictures[4], still, uint64_t(9000 + i));
    std::vector<PageObservation> seen = stillTracker.Process(frame, i / 30.0, {});
    // The first 15 frames are left out for both trackers, leaving at most 75 samples a series.
    if (i >= 15 && seen.size() == 1)
      for (int c = 0; c < 4; ++c) {
        oursCorners[size_t(2 * c)].push_back(seen[0].corners[size_t(c)].x);
        oursCorners[size_t(2 * c + 1)].push_back(seen[0].corners[size_t(c)].y);
      }
    std::vector<Baseline::Found> found = base.Process(frame);
    for (const auto& f : found)
      if (f.page == &base.pages[4] && i >= 15)
        for (int c = 0; c < 4; ++c) {
          baseCorners[size_t(2 * c)].push_back(f.corners[size_t(c)].x);
          baseCorners[size_t(2 * c + 1)].push_back(f.corners[size_t(c)].y);
        }
  }
  auto jitter = [](const std::array<std::vector<double>, 8>& v) {
    double worst = 0;
    for (const auto& c : v) worst = std::max(worst, c.size() > 1 ? Deviation(c) : NAN);
    return worst;
  };

  auto row = [](const std::string& what, const std::string& goal, double a, double b, int precision = 2) {
    std::cout << std::left << std::setw(44) << what << std::setw(12) << goal << std::right << std::fixed
              << std::setprecision(precision) << std::setw(10) << a << std::setw(12) << b << '\n';
  };
  std::cout << std::left << std::setw(44) << "figure" << std::setw(12) << "goal" << std::right << std::setw(10)
            << "tracker" << std::setw(12) << "baseline" << '\n';
  row("detection frame, median ms", "<= 20", Percentile(oursDetect, 0.5), Percentile(baseDetect, 0.5));
  row("detection frame, p90 ms", "<= 30", Percentile(oursDetect, 0.9), Percentile(baseDetect, 0.9));
  row("per followed page, median ms (baseline: frame)", "<= 3", Percentile(followMs, 0.5),
      Percentile(baseFollowMs, 0.5));
  // The goal is chosen by the first character of the group's name, so renaming a group can change
  // the goal printed beside it.
  for (const Bucket& b : buckets)
    row(std::string("recognised, ") + b.name + " tilt, %", b.name[0] == '0' ? ">= 95" : ">= 75",
        100.0 * b.oursFound / b.frames, 100.0 * b.baseFound / b.frames, 1);
  // A full run has 200 + 560 = 760 frames, so three false accepts (0.39 %) meet the goal and four
  // (0.53 %) do not. Accepts are counted per page reported, so one frame can add several.
  row("false accepts, % of frames", "<= 0.5", 100.0 * (oursFalse + oursWrong) / (noPageFrames + pageFrames),
      100.0 * (baseFalse + baseWrong) / (noPageFrames + pageFrames));
  row("  accepts on pictures of no page (count)", "", oursFalse, baseFalse, 0);
  row("  wrong page accepted (count)", "", oursWrong, baseWrong, 0);
  row("corner error, median px (recognised)", "<= 2", Percentile(oursError, 0.5), Percentile(baseError, 0.5));
  // NaN fills the baseline's column because its corners are not compared in the moving sequence.
  row("corner error while followed, median px", "", Percentile(oursMovingError, 0.5), NAN);
  row("corner jitter, still page, worst std px", "<= 0.5", jitter(oursCorners), jitter(baseCorners));
  return 0;
}
