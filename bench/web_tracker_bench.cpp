// The tracker's frames for the browser's bench, and the native figures on
// them: the 20 pages of tracker_bench (the demo book's nine and the pages
// drawn beside them, bench/camera_set.h), two still 640 x 480 frames of each
// condition (a page in view in each but the bare-table conditions, no page
// followed before: detection runs), and a shaking hand's 90 frames of one
// page (followed from frame to frame). One core.
//
//   bench_web_tracker_bench [--write DIR] [--seed N]
//
// --write keeps the set in DIR as bench/web-tracker serves it to the
// browser: pages.dat (the pages' features), still-NN.png, follow-NNN.png
// and frames.txt listing them. The figures are measured on the frames as
// written and read back, as the browser reads them.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <unistd.h>

#include "camera_set.h"
#include "platform/vision/feature_builder.h"
#include "platform/vision/feature_data.h"
#include "platform/vision/tracker_timing.h"

using namespace quandelle;
using namespace quandelle::vision;
namespace cs = quandelle::cameraset;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::string dir;
  uint64_t seed = 1;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--write") && i + 1 < argc) dir = argv[++i];
    else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) seed = std::stoull(argv[++i]);
  }
  const bool keep = !dir.empty();
  if (!keep) dir = (fs::temp_directory_path() / ("quandelle-web-tracker-" + std::to_string(::getpid()))).string();
  fs::create_directories(dir);
  cv::setNumThreads(1);

  const std::string pagesDir = std::string(QUANDELLE_SOURCE_DIR) + "/demo/Data/Datasets/Akonglong/Pages/";
  const auto book = cs::ReadDemoPages(pagesDir);
  if (book.empty()) return 1;
  const cs::PageSet set = cs::MakePages(book, seed);
  FeatureFile features;
  for (const cs::Page& p : set.loaded) features.targets.push_back(BuildTargetFeatures(p.picture, p.name, 0.21f, 0.297f));
  WriteFeatureFile(dir + "/pages.dat", features);

  std::ofstream list(dir + "/frames.txt");
  list << "pages.dat\n";
  uint64_t shot = seed * 1000;
  char name[32];
  int n = 0;
  for (int c = 0; c < int(cs::Condition::kCount); ++c)
    for (int i = 0; i < 2; ++i, ++n) {
      const cv::Mat& page = set.loaded[size_t(n) % set.loaded.size()].picture;
      std::snprintf(name, sizeof name, "still-%02d.png", n);
      cv::imwrite(dir + "/" + name, cs::MakeShot(page, cs::Condition(c), {640, 480}, ++shot).frame);
      list << name << '\n';
    }
  const cv::Mat* page = &set.loaded[6].picture;
  const cs::Pose rest{520, 25, 100, 8, {10, -5}};
  cv::RNG shake(seed + 5);
  for (int i = 0; i < 90; ++i) {
    cs::Pose p = rest;
    p.shift += cv::Point2d(20 * std::sin(i * 0.06) + shake.gaussian(1.5), 12 * std::cos(i * 0.045) + shake.gaussian(1.5));
    std::snprintf(name, sizeof name, "follow-%03d.png", i);
    cv::imwrite(dir + "/" + name, cs::SequenceShot({page}, {p}, {true}, {640, 480}, 12, 1200 + uint64_t(i)).frame);
    list << name << '\n';
  }
  list.close();

  // Read back as written.
  std::vector<std::shared_ptr<const TargetFeatures>> targets;
  for (TargetFeatures& t : ReadFeatureFile(dir + "/pages.dat").targets)
    targets.push_back(std::make_shared<const TargetFeatures>(std::move(t)));
  std::vector<cv::Mat> stills, follow;
  std::ifstream names(dir + "/frames.txt");
  for (std::string line; std::getline(names, line);)
    if (line.starts_with("still-")) stills.push_back(cv::imread(dir + "/" + line));
    else if (line.starts_with("follow-")) follow.push_back(cv::imread(dir + "/" + line));
  const TrackerTimes times = TimeTracker(targets, stills, follow);
  std::printf("native: detection 640x480, %zu pages: median %.1f ms, p90 %.1f ms (%zu frames, a page found in %d)\n",
              targets.size(), Percentile(times.detectionMs, 0.5), Percentile(times.detectionMs, 0.9),
              times.detectionMs.size(), times.detectionsFound);
  std::printf("native: followed frame 640x480: median %.1f ms, p90 %.1f ms (%zu of %d frames)\n",
              Percentile(times.followMs, 0.5), Percentile(times.followMs, 0.9), times.followMs.size(),
              times.sequenceFrames);
  std::printf("native: followed frame with detection beside it: median %.1f ms, p90 %.1f ms (%zu of %d frames)\n",
              Percentile(times.followAndDetectMs, 0.5), Percentile(times.followAndDetectMs, 0.9),
              times.followAndDetectMs.size(), times.sequenceFrames);
  if (!keep) fs::remove_all(dir);
  return 0;
}
