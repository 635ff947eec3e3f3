// `quandelle track --dataset DIR/NAME.xml FRAME...`: runs the feature
// tracker of `play` over pictures or a video and prints one JSON line per
// frame: {"frame":N,"ms":T,"targets":[{"name":..,"status":..,"corners":
// [[x,y],[x,y],[x,y],[x,y]]}]}, the corners being the page picture's
// top-left, top-right, bottom-right and bottom-left corners in frame pixels
// (origin at the top-left), for every page that has a pose. T is the time
// the tracker took for the frame, in milliseconds.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "app/cli/command.h"
#include "platform/tracker.h"
#include "platform/vision/camera_sources.h"
#include "platform/vision/feature_data.h"
#include "platform/vision/feature_tracker.h"

namespace quandelle::cli {
namespace {

struct TrackOptions {
  std::vector<std::string> datasets;
  std::vector<std::string> frames;
  std::string calibration;
  double fov = 60;
  double fps = 30;
  bool noFilter = false;
};

// Two decimals, printed as such.
double Round2(double v) { return std::round(v * 100) / 100; }

int Track(const TrackOptions& o) {
  using namespace quandelle::vision;
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  FeatureTrackerSettings settings;
  settings.filter = !o.noFilter;
  FeatureTracker tracker(settings);
  CameraOptions camera;
  camera.calibrationFile = o.calibration;
  camera.horizontalFov = o.fov;
  try {
    for (const std::string& list : o.datasets) {
      std::vector<TargetDefinition> targets;
      try {
        targets = ReadTargetList(list);
      } catch (const TrackerError& e) {
        throw TrackerError(list + ": " + e.what());
      }
      FeatureFile file = ReadFeatureFile(FeatureFilePath(list));
      try {
        CheckAgreement(file, targets);
      } catch (const TrackerError& e) {
        throw TrackerError(FeatureFilePath(list) + " does not match " + list + ": " + e.what());
      }
      for (TargetFeatures& t : file.targets) tracker.AddTarget(std::make_shared<const TargetFeatures>(std::move(t)));
    }
  } catch (const std::exception& e) {
    std::cerr << "quandelle track: " << e.what() << '\n';
    return 1;
  }

  long n = 0;
  auto process = [&](const cv::Mat& picture) {
    CameraIntrinsics k = IntrinsicsFor(camera, picture.size());
    auto start = std::chrono::steady_clock::now();
    std::vector<PageObservation> seen = tracker.Process(picture, double(n) / o.fps, k);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    nlohmann::json targets = nlohmann::json::array();
    for (const PageObservation& p : seen) {
      if (p.status == TargetStatus::NO_POSE) continue;
      nlohmann::json corners = nlohmann::json::array();
      for (const cv::Point2f& c : p.corners) corners.push_back({Round2(c.x), Round2(c.y)});
      targets.push_back({{"name", p.target->name}, {"status", TargetStatusName(p.status)}, {"corners", corners}});
    }
    std::cout << nlohmann::json{{"frame", n}, {"ms", Round2(ms)}, {"targets", targets}}.dump() << '\n';
    ++n;
  };
  try {
    for (const std::string& frame : o.frames) {
      cv::Mat picture = cv::imread(frame, cv::IMREAD_COLOR);
      if (!picture.empty()) {
        process(picture);
        continue;
      }
      // Not a picture: a video, every frame of it.
      cv::VideoCapture video(frame);
      if (!video.isOpened()) throw std::runtime_error("cannot read " + frame + " as a picture or a video");
      while (video.read(picture) && !picture.empty()) process(picture);
    }
  } catch (const std::exception& e) {
    std::cerr << "quandelle track: " << e.what() << '\n';
    return 1;
  }
  return 0;
}

const CommandRegistration registration{{
    "track",
    "Find and follow the pages of data sets in pictures or a video; one JSON line per frame",
    [](CLI::App& sub) -> std::function<int()> {
      auto o = std::make_shared<TrackOptions>();
      sub.add_option("--dataset", o->datasets, "A data set's NAME.xml (NAME.dat beside it); may be repeated")
          ->required()
          ->allow_extra_args(false);
      sub.add_option("FRAME", o->frames, "Pictures (one frame each) or videos, in order")->required();
      sub.add_option("--calibration", o->calibration, "Camera calibration file (OpenCV FileStorage with camera_matrix)");
      sub.add_option("--fov", o->fov, "Horizontal field of view in degrees when no calibration is given (default 60)");
      sub.add_option("--fps", o->fps, "Frames per second, for the filters' timing (default 30)");
      sub.add_flag("--no-filter", o->noFilter, "Report the raw corners, without the One-Euro filter");
      return [o] { return Track(*o); };
    }}};

}  // namespace
}  // namespace quandelle::cli
