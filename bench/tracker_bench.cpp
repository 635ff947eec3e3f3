// The feature tracker on camera-like frames (bench/camera_set.h), beside
// two baselines run on the same frames in the same run: OpenCV's SIFT with
// a FLANN matcher, and plain ORB with a brute-force matcher (both: each
// page's features taken straight on, Lowe's ratio test, a RANSAC
// homography). One core.
//
//   bench_tracker_bench [--quick] [--no-baselines] [--seed N] [--dump DIR] [--stills-only]
//
// --dump writes the first frames of every condition to DIR, to look at;
// --stills-only stops after the still frames, twins and negatives.
// Prints, per condition, the share of frames in which each finds the right
// page where it is (mean corner error under 5 px at 640 pixels across);
// then false accepts (bare tables, look-alike pages not loaded), twins,
// detection times with 20 and 100 pages, the time of a frame following one
// page, corner errors, the filter on a still and a shaking page, and how
// many frames a page that left the view is still reported.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <map>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/flann.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "camera_set.h"
#include "platform/vision/camera_coords.h"
#include "platform/vision/feature_builder.h"
#include "platform/vision/feature_tracker.h"

using namespace quandelle;
using namespace quandelle::vision;
namespace cs = quandelle::cameraset;

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point a) { return std::chrono::duration<double, std::milli>(Clock::now() - a).count(); }

// Compares corners pairwise by index, so both arrays must list them in the same order; a page
// reported turned by half comes out far off even where its outline fits. An outline shifted by (3,
// 4) gives 5.
double MeanError(const std::array<cv::Point2f, 4>& a, const std::array<cv::Point2f, 4>& b) {
  double s = 0;
  for (int i = 0; i < 4; ++i) s += cv::norm(a[size_t(i)] - b[size_t(i)]);
  return s / 4;
}

// Nearest rank, without interpolation. The vector is taken by value because it gets sorted, which
// leaves the caller's measurements in frame order. Ten values at q = 0.9 give 0.9 * 9 + 0.5 = 8.6,
// so index 8, the ninth smallest. An empty vector gives NaN, which is printed as such in the
// report.
double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))];
}

cv::Mat Grey(const cv::Mat& bgr) {
  cv::Mat g;
  cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
  return g;
}

// A page found in a frame: which one (its index among the loaded pages)
// and where.
struct Found {
  int page;
  std::array<cv::Point2f, 4> corners;
};

// The baselines: one detector over the frame, each page's descriptors of
// the page seen straight on at the reference size, the ratio test, RANSAC.
struct Baseline {
  // A page's matcher holds that page's descriptors alone, so a match needs no image index and the
  // ratio test compares two candidates within the same page.
  struct Page {
    cv::Size picture, reference;
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    cv::Ptr<cv::DescriptorMatcher> matcher;
  };
  std::string name;
  cv::Ptr<cv::Feature2D> detector;
  // Chooses the matcher in Add: Hamming distance by brute force for bit-string descriptors, a k-d
  // tree for float ones. It has to agree with what `detector` produces.
  bool binary;
  float ratio;
  int minInliers;
  std::vector<Page> pages;

  // Has to run for the loaded pages in their order, since Process reports a page by its position
  // in `pages` and judge reads that number as an index into set.loaded.
  void Add(const cv::Mat& picture) {
    Page p;
    p.picture = picture.size();
    cv::Mat reference;
    cv::resize(Grey(picture), reference, cv::Size(kReferenceWidth, kReferenceWidth * picture.rows / picture.cols), 0, 0,
               cv::INTER_AREA);
    p.reference = reference.size();
    detector->detectAndCompute(reference, cv::noArray(), p.keypoints, p.descriptors);
    if (binary) {
      p.matcher = cv::makePtr<cv::BFMatcher>(cv::NORM_HAMMING);
    } else {
      p.matcher = cv::makePtr<cv::FlannBasedMatcher>(cv::makePtr<cv::flann::KDTreeIndexParams>(4),
                                                     cv::makePtr<cv::flann::SearchParams>(32));
    }
    p.matcher->add(std::vector<cv::Mat>{p.descriptors});
    // Training here puts the building of the search index outside the timed Process calls.
    p.matcher->train();
    pages.push_back(std::move(p));
  }

  std::vector<Found> Process(const cv::Mat& grey) const {
    std::vector<cv::KeyPoint> kp;
    cv::Mat d;
    detector->detectAndCompute(grey, cv::noArray(), kp, d);
    std::vector<Found> found;
    // With so few keypoints no page could reach minInliers, and leaving here also keeps an empty
    // descriptor matrix away from the matchers.
    if (kp.size() < 10) return found;
    // The tolerance grows with the frame's width as the limit in judge does: 5 px at 640 across,
    // 10 px at 1280.
    const double threshold = 5.0 * grey.cols / 640;
    for (size_t i = 0; i < pages.size(); ++i) {
      const Page& p = pages[i];
      std::vector<std::vector<cv::DMatch>> knn;
      p.matcher->knnMatch(d, knn, 2);
      std::vector<cv::Point2f> a, b;
      // A list can be shorter than two when the page has fewer than two descriptors, so its size
      // is checked before m[1] is read. With a ratio of 0.75 and a second-best distance of 80, the
      // best has to be under 60.
      for (const auto& m : knn)
        if (m.size() == 2 && m[0].distance < ratio * m[1].distance) {
          a.push_back(p.keypoints[size_t(m[0].trainIdx)].pt);
          b.push_back(kp[size_t(m[0].queryIdx)].pt);
        }
      // Saves the RANSAC run where it could not succeed, and guarantees findHomography more than
      // the four point pairs it needs.
      if (int(a.size()) < minInliers) continue;
      std::vector<uint8_t> mask;
      cv::Mat h = cv::findHomography(a, b, cv::RANSAC, threshold, mask, 2000, 0.995);
      // The mask marks the pairs that agree with the homography with 1, so this asks for
      // minInliers consistent matches and not merely that many matches.
      if (h.empty() || std::count(mask.begin(), mask.end(), uint8_t(1)) < minInliers) continue;
      // Reference pixels -> frame, reported for the picture's corners.
      const double s = double(p.reference.width) / p.picture.width;
      // The rightmost factor applies first: picture pixels are scaled down to reference pixels,
      // then taken into the frame. For a picture twice as wide as its reference s is 0.5, and a
      // corner at x = 1000 enters the homography at 500.
      cv::Matx33d toFrame = cv::Matx33d(h) * cv::Matx33d(s, 0, 0, 0, s, 0, 0, 0, 1);
      found.push_back({int(i), cs::Corners(p.picture, toFrame)});
    }
    return found;
  }
};

// One way of finding pages, timed.
struct Method {
  std::string name;
  // Takes the colour frame, so a method's own conversion to grey counts in its time.
  std::function<std::vector<Found>(const cv::Mat& bgr)> find;
};

// `wrong` counts reported pages, not frames: two wrong pages in one frame add 2. `errors` also
// takes observations of the right page that lie too far off to count as found.
struct Tally {
  int frames = 0, found = 0, wrong = 0;
  std::vector<double> errors, ms;
};

// Without any frames the share is NaN, so that a condition that was not measured can't be read as
// 0 %.
double Share(int a, int b) { return b ? 100.0 * a / b : NAN; }

}  // namespace

// The order of the parts matters for repeatable figures: still frames, twins and negatives draw
// their seeds from one running counter, so adding or dropping a shot changes all later shots of
// those parts. The tables are printed at the end, after the sequences have been played.
int main(int argc, char** argv) {
  bool quick = false, baselines = true;
  uint64_t seed = 2027;
  std::string dump;
  bool stillsOnly = false;
  // Unknown arguments are passed over silently, as are --seed and --dump when no value follows
  // them. A seed that is not a number makes stoull throw and ends the run.
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--quick")) quick = true;
    else if (!std::strcmp(argv[i], "--no-baselines")) baselines = false;
    else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) seed = std::stoull(argv[++i]);
    else if (!std::strcmp(argv[i], "--dump") && i + 1 < argc) dump = argv[++i];
    else if (!std::strcmp(argv[i], "--stills-only")) stillsOnly = true;
  }
  // Holds OpenCV's own parallel loops to one thread, so the baselines and the tracker are timed on
  // equal terms.
  cv::setNumThreads(1);
  const std::string pagesDir = std::string(QUANDELLE_SOURCE_DIR) + "/demo/Data/Datasets/Akonglong/Pages/";
  const auto book = cs::ReadDemoPages(pagesDir);
  if (book.empty()) return 1;
  const cs::PageSet set = cs::MakePages(book, seed);
  const size_t pageCount = set.loaded.size();

  // targets[i] belongs to set.loaded[i]. The trackers made below share these objects, so the
  // features are built once and a pointer in an observation identifies the page through indexOf.
  std::vector<std::shared_ptr<const TargetFeatures>> targets;
  std::map<const TargetFeatures*, int> indexOf;
  for (const cs::Page& p : set.loaded) {
    targets.push_back(std::make_shared<const TargetFeatures>(BuildTargetFeatures(p.picture, p.name, 0.21f, 0.297f)));
    indexOf[targets.back().get()] = int(targets.size() - 1);
  }
  // Gives a new tracker with no memory of earlier frames, so that runs with different settings or
  // sequences can't influence one another.
  auto loadedTracker = [&](FeatureTrackerSettings settings = {}) {
    auto t = std::make_unique<FeatureTracker>(settings);
    for (const auto& target : targets) t->AddTarget(target);
    return t;
  };
  std::unique_ptr<FeatureTracker> ours = loadedTracker();
  auto oursFind = [&](const cv::Mat& bgr) {
    // Without the reset a page followed from the frame before could be carried over, while the
    // baselines begin each frame with nothing.
    ours->Reset();
    std::vector<Found> found;
    for (const PageObservation& o : ours->Process(bgr, 0, DefaultIntrinsics(bgr.cols, bgr.rows)))
      if (o.status != TargetStatus::NO_POSE) found.push_back({indexOf[o.target.get()], o.corners});
    return found;
  };
  // The tracker has to stay first: the clean corner errors are collected for k == 0, and single
  // figures are printed in the first column.
  std::vector<Method> methods{{"Quandelle", oursFind}};
  Baseline sift{"SIFT+FLANN", cv::SIFT::create(), false, 0.75f, 12, {}};
  Baseline orb{"ORB", cv::ORB::create(1000), true, 0.8f, 15, {}};
  if (baselines) {
    // The lambdas keep a pointer to `sift` or `orb`, so both must live as long as `methods`. Pages
    // are added before the method is used, outside the timing.
    for (Baseline* b : {&sift, &orb}) {
      for (const cs::Page& p : set.loaded) b->Add(p.picture);
      methods.push_back({b->name, [b](const cv::Mat& bgr) { return b->Process(Grey(bgr)); }});
    }
  }
  std::cout << pageCount << " pages loaded (" << set.unloaded.size() << " look-alikes not loaded); seed " << seed
            << "; one core\n";
  oursFind(cs::MakeEmpty({640, 480}, 1).frame);  // the index is built

  // Still frames, condition by condition; every third at 1280 x 720.
  const int perCondition = quick ? 10 : 36;
  // Indices into set.loaded, sorted by kind: text and low-contrast pages are shown under their own
  // condition, and all other conditions draw from `ordinary`.
  std::vector<size_t> ordinary, text, pale;
  for (size_t i = 0; i < pageCount; ++i) {
    const std::string& kind = set.loaded[i].kind;
    (kind == "text" ? text : kind == "low contrast" ? pale : ordinary).push_back(i);
  }
  const size_t m = methods.size();
  // Indexed by condition first, then by method in the order of `methods`.
  std::vector<std::vector<Tally>> byCondition(size_t(cs::Condition::kCount), std::vector<Tally>(m));
  std::vector<Tally> all(m), detect640(m), twinTally(m);
  std::vector<int> twinSwaps(m, 0);
  std::vector<double> oursCleanError;
  // Scores one frame for one method and returns whether the right page was found in place. Each
  // page in `found` must be a valid index into set.loaded, as it is used to look up twins. Pages
  // reported beside the right one count as wrong but don't undo a find.
  auto judge = [&](const std::vector<Found>& found, int page, const cs::Shot& shot, Tally& tally, int* swaps) {
    const double limit = 5.0 * shot.frame.cols / 640;
    bool ok = false, swapped = false;
    ++tally.frames;
    for (const Found& f : found) {
      if (f.page == page) {
        double e = MeanError(f.corners, shot.truth);
        tally.errors.push_back(e);
        ok = ok || e < limit;
      } else {
        ++tally.wrong;
        // The link between twins is stored as an index on one page of the pair, so it is looked
        // for from both sides.
        swapped = swapped || set.loaded[size_t(f.page)].twinOf == page || set.loaded[size_t(page)].twinOf == f.page;
      }
    }
    tally.found += ok;
    // Counts the frame once, however many twins were reported in it; callers that don't look at
    // twins pass null.
    if (swaps && swapped) ++*swaps;
    return ok;
  };
  // Incremented before each shot, so shots differ and the same options give the same pictures.
  // With seed 2027 the first shot uses 2027001. As --quick makes fewer shots, its twins and
  // negatives are other pictures than those of a full run.
  uint64_t shotSeed = seed * 1000;
  struct Clean {
    int page;
    cs::Shot shot;
  };
  std::vector<Clean> clean640;  // for 100 pages against 20
  for (int c = 0; c < int(cs::Condition::kCount); ++c) {
    const auto condition = cs::Condition(c);
    const std::vector<size_t>& pool =
        condition == cs::Condition::kText ? text : condition == cs::Condition::kLowContrast ? pale : ordinary;
    for (int i = 0; i < perCondition; ++i) {
      // Goes round the pool again when it holds fewer pages than there are frames.
      const size_t page = pool[size_t(i) % pool.size()];
      // Frames 2, 5, 8 and so on are large: 12 of 36 in a full run, 3 of 10 in a quick one.
      const cv::Size size = i % 3 == 2 ? cv::Size(1280, 720) : cv::Size(640, 480);
      const cs::Shot shot = cs::MakeShot(set.loaded[page].picture, condition, size, ++shotSeed);
      // Relies on the order of the enum: conditions up to kTilt30To45 count as clean. The shot is
      // copied because the run with 100 pages uses the same frames again.
      if (size.width == 640 && c <= int(cs::Condition::kTilt30To45)) clean640.push_back({int(page), shot});
      // Frames 0 to 2 include one of the large size. The folder must exist already, as imwrite
      // does not create it.
      if (!dump.empty() && i < 3) cv::imwrite(dump + "/" + std::to_string(c) + "_" + std::to_string(i) + ".png", shot.frame);
      for (size_t k = 0; k < m; ++k) {
        // The same frame goes to all methods in turn, and the clock covers the search alone, not
        // the making of the shot or the judging.
        auto t0 = Clock::now();
        std::vector<Found> found = methods[k].find(shot.frame);
        const double ms = Ms(t0);
        bool ok = judge(found, int(page), shot, byCondition[size_t(c)][k], nullptr);
        // judge has written to the condition's tally, so the totals are kept by hand here; `wrong`
        // is summed up after the loop.
        all[k].frames++;
        all[k].found += ok;
        if (size.width == 640) detect640[k].ms.push_back(ms);
        // `ok` means that judge has just stored an error for this page, so back() exists and
        // belongs to this frame.
        if (k == 0 && c <= int(cs::Condition::kTilt45To60) && size.width == 640 && ok)
          oursCleanError.push_back(byCondition[size_t(c)][k].errors.back());
      }
    }
  }
  for (size_t k = 0; k < m; ++k) {
    all[k].wrong = 0;
    for (const auto& row : byCondition) all[k].wrong += row[k].wrong;
  }

  // Twins both loaded: each side seen on its own.
  std::vector<size_t> twinPages;
  // One page of a pair carries the link, so both it and the page it points to are added; otherwise
  // half of the twins would never be shown.
  for (size_t i = 0; i < pageCount; ++i)
    if (set.loaded[i].twinOf >= 0) {
      twinPages.push_back(i);
      twinPages.push_back(size_t(set.loaded[i].twinOf));
    }
  const int twinFrames = quick ? 4 : 10;
  for (size_t page : twinPages)
    for (int i = 0; i < twinFrames; ++i) {
      // Alternates between the first two conditions, to measure the confusion of twins and not the
      // difficulty of the view.
      const cs::Shot shot = cs::MakeShot(set.loaded[page].picture, cs::Condition(i % 2), {640, 480}, ++shotSeed);
      for (size_t k = 0; k < m; ++k) judge(methods[k].find(shot.frame), int(page), shot, twinTally[k], &twinSwaps[k]);
    }

  // Negatives: bare tables, and look-alikes that are not loaded.
  const int empties = quick ? 16 : 40, alikes = quick ? 4 : 10;
  std::vector<int> emptyAccepts(m, 0), alikeAccepts(m, 0);
  for (int i = 0; i < empties; ++i) {
    const cs::Shot shot = cs::MakeEmpty(i % 3 == 2 ? cv::Size(1280, 720) : cv::Size(640, 480), ++shotSeed);
    // Any page at all is a false accept here, and a frame counts once however many pages are
    // reported in it.
    for (size_t k = 0; k < m; ++k) emptyAccepts[k] += !methods[k].find(shot.frame).empty();
  }
  for (const cs::Page& p : set.unloaded)
    for (int i = 0; i < alikes; ++i) {
      const cs::Shot shot = cs::MakeShot(p.picture, cs::Condition(i % 3), {640, 480}, ++shotSeed);
      for (size_t k = 0; k < m; ++k) alikeAccepts[k] += !methods[k].find(shot.frame).empty();
    }
  const int alikeFrames = alikes * int(set.unloaded.size());

  // Ends before the pair warnings, the 100 pages and the sequences, with a shorter report of its
  // own.
  if (stillsOnly) {
    std::cout << std::fixed << std::setprecision(1);
    for (int c = 0; c < int(cs::Condition::kCount); ++c) {
      std::cout << std::left << std::setw(42) << cs::ConditionName(cs::Condition(c)) << std::right;
      for (size_t k = 0; k < m; ++k) std::cout << std::setw(11) << Share(byCondition[size_t(c)][k].found, byCondition[size_t(c)][k].frames) << '%';
      std::cout << '\n';
    }
    for (size_t k = 0; k < m; ++k)
      std::cout << methods[k].name << ": all " << Share(all[k].found, all[k].frames) << "%, twins "
                << Share(twinTally[k].found, twinTally[k].frames) << "%, swaps " << twinSwaps[k] << ", wrong "
                << all[k].wrong << ", bare tables " << emptyAccepts[k] << ", look-alikes " << alikeAccepts[k]
                << ", detection ms median " << Percentile(detect640[k].ms, 0.5) << " p90 "
                << Percentile(detect640[k].ms, 0.9) << '\n';
    return 0;
  }

  // What `dataset build` says of the pairs: every twin pair (loaded or not)
  // should be warned of, no other pair of the loaded pages.
  int twinPairs = 0, twinsWarned = 0, otherPairs = 0, othersWarned = 0;
  // In both lists twinOf is an index into the loaded pages, which is why it can pick from
  // `targets`. The other side's features are built anew, since pages that are not loaded have none
  // there.
  for (const std::vector<cs::Page>* pages : {&set.loaded, &set.unloaded})
    for (const cs::Page& p : *pages)
      if (p.twinOf >= 0) {
        ++twinPairs;
        twinsWarned += TooAlike(BuildTargetFeatures(p.picture, p.name, 0.21f, 0.297f), *targets[size_t(p.twinOf)]).has_value();
      }
  // Takes each pair once with j > i and leaves out twins linked from either side; 20 pages make
  // 190 pairs less the twin pairs.
  for (size_t i = 0; i < pageCount; ++i)
    for (size_t j = i + 1; j < pageCount; ++j)
      if (set.loaded[i].twinOf != int(j) && set.loaded[j].twinOf != int(i)) {
        ++otherPairs;
        othersWarned += TooAlike(*targets[i], *targets[j]).has_value();
      }

  // 100 pages: the 20 and 80 illustrated pages more, on the clean frames,
  // found as often as with the 20 alone?
  std::vector<double> ms100;
  Tally found20, found100;
  {
    auto hundred = loadedTracker();
    std::vector<std::shared_ptr<const TargetFeatures>> more;
    // The i % 10 spreads the 80 pages over ten style seeds, eight pages to a style, while each
    // page has a seed of its own.
    for (int i = 0; i < 80; ++i) {
      more.push_back(std::make_shared<const TargetFeatures>(BuildTargetFeatures(
          cs::IllustratedPage(seed + 1000 + uint64_t(i), cs::Style{seed + 2000 + uint64_t(i % 10)}),
          "More" + std::to_string(i), 0.21f, 0.297f)));
      hundred->AddTarget(more.back());
    }
    // An untimed first frame, so that building the index over 100 pages does not show up in ms100.
    hundred->Process(clean640.front().shot.frame, 0, DefaultIntrinsics(640, 480));
    for (const Clean& c : clean640) {
      hundred->Reset();
      auto t0 = Clock::now();
      std::vector<PageObservation> seen = hundred->Process(c.shot.frame, 0, DefaultIntrinsics(640, 480));
      ms100.push_back(Ms(t0));
      std::vector<Found> found;
      for (const PageObservation& o : seen) {
        // Uses find and not [], because the 80 added pages are missing from indexOf and [] would
        // enter them as page 0. Their -1 never equals a real page, and this list is not passed to
        // judge, which would index with it.
        auto at = indexOf.find(o.target.get());
        found.push_back({at == indexOf.end() ? -1 : at->second, o.corners});
      }
      found100.frames++;
      found100.found += std::any_of(found.begin(), found.end(), [&](const Found& f) {
        return f.page == c.page && MeanError(f.corners, c.shot.truth) < 5;
      });
      // The same shot with 20 pages, so that the two shares differ by the number of loaded pages
      // and not by the pictures.
      judge(oursFind(c.shot.frame), c.page, c.shot, found20, nullptr);
    }
  }

  // Sequences, the tracker with and without its filter.
  const cv::Size vga(640, 480);
  const CameraIntrinsics k640 = DefaultIntrinsics(640, 480);
  // Three parallel vectors with one entry per frame of the sequence.
  struct Run {
    std::vector<std::vector<PageObservation>> frames;
    std::vector<double> ms;
    std::vector<bool> followOnly;
  };
  // Plays the frames in order through a new tracker, without resets, so that following and
  // filtering take effect. The timestamps advance by 1/30 s whatever the real processing time,
  // which keeps the filter's input independent of the machine's speed.
  auto play = [&](const std::vector<cs::SequenceFrame>& frames, bool filter, int maxTracked = 4) {
    FeatureTrackerSettings settings;
    settings.filter = filter;
    settings.maxTracked = maxTracked;
    auto tracker = loadedTracker(settings);
    Run run;
    for (size_t i = 0; i < frames.size(); ++i) {
      auto t0 = Clock::now();
      run.frames.push_back(tracker->Process(frames[i].frame, double(i) / 30, k640));
      run.ms.push_back(Ms(t0));
      // LastFrame is read before the next Process call, as it tells of the latest frame. Frames in
      // which detection ran too are not marked, so they stay out of the following times.
      run.followOnly.push_back(!tracker->LastFrame().detectionRan && tracker->LastFrame().followed == 1);
    }
    return run;
  };
  // Returns a pointer into `seen`, valid only while that vector lives unchanged, or null when the
  // page is absent or has no pose.
  auto reported = [&](const std::vector<PageObservation>& seen, int page) -> const PageObservation* {
    for (const PageObservation& o : seen)
      if (indexOf[o.target.get()] == page && o.status != TargetStatus::NO_POSE) return &o;
    return nullptr;
  };
  const int stillPage = int(ordinary[4 % ordinary.size()]);
  const cv::Mat* stillPicture = &set.loaded[size_t(stillPage)].picture;
  // Renders the still page n times with its pose and visibility given by frame number. The seed
  // `s` is the same for the whole sequence, while the last seed changes per frame: with s = 11 it
  // runs from 1100 upwards.
  auto sequence = [&](int n, const std::function<cs::Pose(int)>& poseAt, const std::function<bool(int)>& shown,
                      uint64_t s, double blur = 0) {
    std::vector<cs::SequenceFrame> frames;
    for (int i = 0; i < n; ++i)
      frames.push_back(cs::SequenceShot({stillPicture}, {poseAt(i)}, {shown(i)}, vga, s, s * 100 + uint64_t(i), blur));
    return frames;
  };
  const cs::Pose rest{520, 25, 100, 8, {10, -5}};
  // Still: jitter.
  auto still = sequence(90, [&](int) { return rest; }, [](int) { return true; }, 11);
  // Takes the standard deviation of each of the eight corner coordinates over time and returns the
  // largest. A coordinate alternating evenly between 100.0 and 100.2 gives 0.1. A constant offset
  // from the truth does not show here, since the spread is taken about the mean.
  auto jitter = [&](const Run& run) {
    double worst = 0;
    for (int c = 0; c < 4; ++c)
      for (int axis = 0; axis < 2; ++axis) {
        std::vector<double> v;
        // Leaves out the first half second at 30 frames a second, while the tracker finds the page
        // and the filter settles.
        for (size_t i = 15; i < run.frames.size(); ++i)
          if (const PageObservation* o = reported(run.frames[i], stillPage))
            v.push_back(axis ? o->corners[size_t(c)].y : o->corners[size_t(c)].x);
        double mean = 0, sq = 0;
        for (double x : v) mean += x / double(v.size());
        for (double x : v) sq += (x - mean) * (x - mean) / double(v.size());
        worst = std::max(worst, v.size() > 1 ? std::sqrt(sq) : NAN);
      }
    return worst;
  };
  // A shaking hand: 1.5 px of shake on a slow drift.
  cv::RNG shakeRng(seed + 5);
  // Drawn in advance, so that a pose depends on its frame number alone. It follows --seed, unlike
  // the fixed seeds given to `sequence`.
  std::vector<cv::Point2d> shake;
  for (int i = 0; i < 150; ++i) shake.emplace_back(shakeRng.gaussian(1.5), shakeRng.gaussian(1.5));
  auto shaking = sequence(
      150,
      [&](int i) {
        cs::Pose p = rest;
        p.shift += cv::Point2d(20 * std::sin(i * 0.06), 12 * std::cos(i * 0.045)) + shake[size_t(i)];
        p.spin += 0.1 * shake[size_t(i)].x;
        return p;
      },
      [](int) { return true; }, 12);
  // Usable for runs of `shaking` only, as it compares with that sequence's truth. The error is the
  // median distance from the true corners; the wobble is the rms of movement the page did not
  // make.
  auto shakeFigures = [&](const Run& run, double& error, double& wobble) {
    std::vector<double> e, w;
    for (size_t i = 10; i < run.frames.size(); ++i) {
      const PageObservation* o = reported(run.frames[i], stillPage);
      const PageObservation* before = reported(run.frames[i - 1], stillPage);
      // A frame without the page adds to neither figure; the first one after a gap adds an error
      // but no wobble, having no predecessor to compare with.
      if (!o) continue;
      e.push_back(MeanError(o->corners, shaking[i].truth[0]));
      if (!before) continue;
      double s = 0;
      // Subtracting the true step removes the hand's real motion: a corner reported 3 px further
      // along, where the truth moved 2 px the same way, adds 1.
      for (int c = 0; c < 4; ++c)
        s += cv::norm((o->corners[size_t(c)] - before->corners[size_t(c)]) -
                      (shaking[i].truth[0][size_t(c)] - shaking[i - 1].truth[0][size_t(c)]));
      w.push_back(s / 4);
    }
    error = Percentile(e, 0.5);
    double sq = 0;
    for (double x : w) sq += x * x / double(w.size());
    wobble = std::sqrt(sq);
  };
  // Pan in and out: the page comes in from the left, stays, leaves to the
  // right; then lifted away at once; then slid out of view and back.
  auto pan = sequence(
      120,
      [&](int i) {
        cs::Pose p = rest;
        // Runs from -700 at frame 0 to 0 at frame 30, rests until frame 60, then moves on at the
        // same speed and does not return.
        double x = i < 30 ? -700 + 700 * i / 30.0 : i < 60 ? 0 : 700 * (i - 60) / 30.0;
        p.shift.x += x;
        return p;
      },
      [](int) { return true; }, 13, 6);
  auto lifted = sequence(60, [&](int) { return rest; }, [](int i) { return i < 30; }, 14);
  auto away = sequence(
      120,
      [&](int i) {
        cs::Pose p = rest;
        // Rests for 30 frames, slides 30 a frame to 600, stays there for frames 50 to 69 and is
        // back at 0 from frame 90 on.
        double y = i < 30 ? 0 : i < 50 ? 30 * (i - 30) : i < 70 ? 600 : i < 90 ? 600 - 30 * (i - 70) : 0;
        p.shift.y -= y;
        return p;
      },
      [](int) { return true; }, 15);
  // Frames a page is reported after the first frame it is wholly out of
  // view (the worst over every such stretch); and frames before it is
  // reported again once wholly in view.
  auto lossDelay = [&](const Run& run, const std::vector<cs::SequenceFrame>& frames) {
    int worst = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
      // A NaN corner in the truth marks a page out of view. Counting starts at the first such
      // frame after a visible one, so a long absence is one stretch and not many.
      if (!std::isnan(frames[i].truth[0][0].x) || std::isnan(frames[i - 1].truth[0][0].x)) continue;
      int n = 0;
      // Stops at the first frame without a report or when the page returns. A page gone at frame
      // 30 and still reported in frames 30 and 31 gives 2.
      for (size_t j = i; j < frames.size() && std::isnan(frames[j].truth[0][0].x) && reported(run.frames[j], stillPage); ++j)
        ++n;
      worst = std::max(worst, n);
    }
    return worst;
  };
  auto findDelay = [&](const Run& run, const std::vector<cs::SequenceFrame>& frames) {
    int worst = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
      // The NaN test comes first, so InView is not asked about missing corners. The small margin
      // below 1 allows for rounding in the visible share.
      if (std::isnan(frames[i].truth[0][0].x) || cs::InView(frames[i].truth[0], vga) < 0.999) continue;
      // Skips frames where the page was already in view, so the count starts on arrival. A page in
      // view from frame 0 is no arrival, and for `away` the return alone is measured.
      if (!std::isnan(frames[i - 1].truth[0][0].x) && cs::InView(frames[i - 1].truth[0], vga) >= 0.999) continue;
      int n = 0;
      // Gives 0 when the page is reported in the very frame it arrives; a page that is never found
      // counts up to the end of the sequence.
      for (size_t j = i; j < frames.size() && !reported(run.frames[j], stillPage); ++j) ++n;
      worst = std::max(worst, n);
    }
    return worst;
  };
  // Two pages and four pages, drifting slowly.
  auto several = [&](int count, cv::Size size) {
    std::vector<const cv::Mat*> pictures;
    std::vector<int> pages;
    for (int i = 0; i < count; ++i) {
      pages.push_back(int(ordinary[size_t(i * 3 + 1) % ordinary.size()]));
      pictures.push_back(&set.loaded[size_t(pages.back())].picture);
    }
    std::vector<cs::SequenceFrame> frames;
    const double d = count == 2 ? 700 : 900;
    for (int f = 0; f < 60; ++f) {
      std::vector<cs::Pose> poses;
      for (int i = 0; i < count; ++i) {
        // Two pages stand side by side; four fill a 2 x 2 grid, where page 3 gets column 1 and row
        // 1.
        const int col = count == 2 ? i : i % 2, row = count == 2 ? 0 : i / 2;
        // The offset from the centre: (col - 0.5) * 2 * gapX puts two pages at 640 across at
        // -172.8 and +172.8, before the drift is added.
        const double gapX = size.width * (count == 2 ? 0.27 : 0.13), gapY = size.height * 0.26;
        poses.push_back({d, 10, 90, 3 * std::sin(f * 0.05),
                         {(col - (count == 2 ? 0.5 : 0.5)) * 2 * gapX + 15 * std::sin(f * 0.07),
                          (count == 2 ? 0 : (row - 0.5) * 2 * gapY) + 10 * std::cos(f * 0.05)}});
      }
      frames.push_back(cs::SequenceShot(pictures, poses, std::vector<bool>(size_t(count), true), size, 16 + uint64_t(count),
                                        uint64_t(f)));
    }
    FeatureTracker tracker;
    for (const auto& t : targets) tracker.AddTarget(t);
    int all = 0;
    for (size_t f = 0; f < frames.size(); ++f) {
      std::vector<PageObservation> seen = tracker.Process(frames[f].frame, double(f) / 30, DefaultIntrinsics(size.width, size.height));
      int ok = 0;
      for (int i = 0; i < count; ++i)
        if (const PageObservation* o = reported(seen, pages[size_t(i)]))
          ok += MeanError(o->corners, frames[f].truth[size_t(i)]) < 5.0 * size.width / 640;
      // Counts the frame only if no page is missing or misplaced; three good pages out of four add
      // nothing.
      all += ok == count;
    }
    return Share(all, int(frames.size()));
  };

  // Filtered and unfiltered runs get the same frames, so their figures differ by the filter alone.
  const Run stillOn = play(still, true), stillOff = play(still, false);
  const Run shakeOn = play(shaking, true), shakeOff = play(shaking, false);
  // The pan is held to one tracked page because its frames supply the times for following a single
  // page.
  const Run panRun = play(pan, true, 1), liftedRun = play(lifted, true), awayRun = play(away, true);
  double shakeErrOn, shakeWobOn, shakeErrOff, shakeWobOff;
  shakeFigures(shakeOn, shakeErrOn, shakeWobOn);
  shakeFigures(shakeOff, shakeErrOff, shakeWobOff);
  std::vector<double> followMs;
  for (size_t i = 0; i < panRun.ms.size(); ++i)
    if (panRun.followOnly[i]) followMs.push_back(panRun.ms[i]);
  const double two = several(2, vga), four = several(4, {1280, 720});

  // The report.
  std::cout << "\n" << std::left << std::setw(42) << "condition" << std::right << std::setw(7) << "frames";
  for (const Method& method : methods) std::cout << std::setw(12) << method.name;
  std::cout << '\n' << std::fixed << std::setprecision(1);
  // The frame count is taken from the first method and holds for the others, as all of them are
  // shown the same shots.
  auto conditionRow = [&](const std::string& name, const std::vector<Tally>& t) {
    std::cout << std::left << std::setw(42) << name << std::right << std::setw(7) << t[0].frames;
    for (size_t k = 0; k < m; ++k) std::cout << std::setw(11) << Share(t[k].found, t[k].frames) << '%';
    std::cout << '\n';
  };
  for (int c = 0; c < int(cs::Condition::kCount); ++c) conditionRow(cs::ConditionName(cs::Condition(c)), byCondition[size_t(c)]);
  conditionRow("all positives", all);
  conditionRow("twins, both loaded, the right one", twinTally);

  std::cout << "\n" << std::left << std::setw(50) << "figure" << std::setw(10) << "goal";
  for (const Method& method : methods) std::cout << std::right << std::setw(12) << method.name;
  std::cout << '\n';
  // Sets the precision for each row, because it stays on the stream and would otherwise carry
  // over. A vector with one value fills the first column only. The goal is printed text and is not
  // compared with the figures.
  auto row = [&](const std::string& what, const std::string& goal, const std::vector<double>& v, int precision = 2) {
    std::cout << std::left << std::setw(50) << what << std::setw(10) << goal << std::right << std::setprecision(precision);
    for (double x : v) std::cout << std::setw(12) << x;
    std::cout << '\n';
  };
  // Calls `f` in the order of `methods`, which keeps the values under the right names in the
  // heading.
  auto each = [&](const std::function<double(size_t)>& f) {
    std::vector<double> v;
    for (size_t k = 0; k < m; ++k) v.push_back(f(k));
    return v;
  };
  row("wrong page accepted, % of positive frames", "", each([&](size_t k) { return Share(all[k].wrong, all[k].frames); }));
  row("twins swapped (frames)", "", each([&](size_t k) { return double(twinSwaps[k]); }), 0);
  row("accepts on bare tables (frames of " + std::to_string(empties) + ")", "0",
      each([&](size_t k) { return double(emptyAccepts[k]); }), 0);
  row("accepts of look-alikes not loaded, % of " + std::to_string(alikeFrames), "<= 1",
      each([&](size_t k) { return Share(alikeAccepts[k], alikeFrames); }), 1);
  row("dataset build: look-alike pairs warned of, of " + std::to_string(twinPairs), "", {double(twinsWarned)}, 0);
  row("dataset build: other pairs warned of, of " + std::to_string(otherPairs), "0", {double(othersWarned)}, 0);
  row("detection 640x480, 20 pages, median ms", "<= 15", each([&](size_t k) { return Percentile(detect640[k].ms, 0.5); }));
  row("detection 640x480, 20 pages, p90 ms", "<= 20", each([&](size_t k) { return Percentile(detect640[k].ms, 0.9); }));
  row("corner error, clean 640x480 found, median px", "<= 0.5", {Percentile(oursCleanError, 0.5)});
  row("detection 640x480, 100 pages, p90 ms", "<= 25", {Percentile(ms100, 0.9)});
  row("detection 640x480, 100 pages, median ms", "", {Percentile(ms100, 0.5)});
  row("clean 0-45 deg 640x480 found with 20 pages, %", "", {Share(found20.found, found20.frames)}, 1);
  row("the same frames found with 100 pages, %", "", {Share(found100.found, found100.frames)}, 1);
  row("frame following one page, median ms", "<= 3", {Percentile(followMs, 0.5)});
  row("frame following one page, p90 ms", "", {Percentile(followMs, 0.9)});
  std::cout << "\n" << std::left << std::setw(50) << "the tracker's own" << std::setw(10) << "goal" << std::right
            << std::setw(12) << "filtered" << std::setw(12) << "unfiltered" << '\n';
  row("still page, corner jitter, worst std px", "<= 0.1", {jitter(stillOn), jitter(stillOff)});
  row("1.5 px shake, corner error, median px", "<= unf.", {shakeErrOn, shakeErrOff});
  row("1.5 px shake, frame-to-frame wobble, rms px", "<= unf.", {shakeWobOn, shakeWobOff});
  // The worst of the three ways of leaving: panned out, lifted away at once and slid out. The next
  // row leaves out `lifted`, where the page never comes back.
  row("frames still reported after leaving the view", "<= 2",
      {double(std::max({lossDelay(panRun, pan), lossDelay(liftedRun, lifted), lossDelay(awayRun, away)}))}, 0);
  row("frames before found again, once in view", "", {double(std::max(findDelay(panRun, pan), findDelay(awayRun, away)))}, 0);
  row("two pages, frames with both found, %", "", {two}, 1);
  row("four pages (1280x720), frames with all found, %", "", {four}, 1);
  // The exit code does not depend on the goals, so a script has to read the printed figures.
  return 0;
}
