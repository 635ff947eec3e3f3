// The vision module's commands: `quandelle track`, `quandelle dataset build`
// and the check of a data set's features file; their command lines are
// parsed by the executable (cli/track.cpp, cli/dataset.cpp).
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <nlohmann/json.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/backend_modules.h"
#include "platform/core/text.h"
#include "platform/track/tracker.h"
#include "platform/vision/camera_sources.h"
#include "platform/vision/feature_builder.h"
#include "platform/vision/feature_data.h"
#include "platform/vision/feature_tracker.h"
#include "platform/vision/target_list.h"

namespace quandelle {
namespace {

// Two decimals, printed as such.
double Round2(double v) { return std::round(v * 100) / 100; }

int Track(const TrackOptions& o) {
  using namespace vision;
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
      // A picture of its own, or a video, starts with nothing followed.
      if (!o.sequence) tracker.Reset();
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

// What is wrong with the command line (exit code 2), not with a picture.
struct CommandLineError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

constexpr float kDefaultWidthMm = 210;
// Printed widths a page may plausibly have, the same range the book checker
// asks of a data set's sizes in metres.
constexpr double kMinWidthMm = 20, kMaxWidthMm = 2000;
// Narrower pictures hold too few features for the tracker to find the page
// at a reading distance.
constexpr int kMinPicturePixels = 1000;

struct PageArgument {
  std::string picture;
  std::string target;
  // Stays at the default when the argument has no ":WIDTH_MM" part.
  float widthMm = kDefaultWidthMm;
};

// "pages/rex.png=Rex_0:210" -> picture, target, width. The picture is
// everything before the last '='.
PageArgument ParsePage(const std::string& text) {
  size_t eq = text.rfind('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
    throw CommandLineError("\"" + text + "\" is not PICTURE=TARGET[:WIDTH_MM]");
  PageArgument page;
  page.picture = text.substr(0, eq);
  std::string rest = text.substr(eq + 1);
  if (size_t colon = rest.rfind(':'); colon != std::string::npos) {
    std::string width = rest.substr(colon + 1);
    rest = rest.substr(0, colon);
    const std::optional<double> v = WholeNumber(width);
    if (!v || !(*v > 0) || *v > 100000)
      throw CommandLineError("\"" + text + "\": the width \"" + width + "\" is not a number of millimetres");
    if (*v < kMinWidthMm || *v > kMaxWidthMm)
      throw CommandLineError("\"" + text + "\": the width " + width +
                                  " mm is no printed page's width (20 to 2000 mm; an A4 page is 210): widths are in "
                                  "millimetres");
    page.widthMm = static_cast<float>(*v);
  }
  if (rest.empty()) throw CommandLineError("\"" + text + "\" names no target");
  page.target = rest;
  return page;
}

// Pages of one book so alike that the tracker may take one for the other,
// each pair named with where they differ (in millimetres of the printed
// page, from its top-left corner).
void WarnOfLookAlikes(const vision::FeatureFile& file, const std::vector<TargetDefinition>& list) {
  for (size_t i = 0; i < file.targets.size(); ++i)
    for (size_t j = i + 1; j < file.targets.size(); ++j) {
      const std::optional<cv::Rect2d> where = vision::TooAlike(file.targets[i], file.targets[j]);
      if (!where) continue;
      std::cerr << "quandelle dataset: pages \"" << list[i].name << "\" and \"" << list[j].name
                << "\" are too alike to be told apart: ";
      if (where->empty()) {
        std::cerr << "they differ nowhere the tracker can see\n";
        continue;
      }
      const double w = list[i].width * 1000, h = list[i].height * 1000;
      std::cerr << std::fixed << std::setprecision(0) << "they differ only from " << where->x * w << " to "
                << (where->x + where->width) * w << " mm across and " << where->y * h << " to "
                << (where->y + where->height) * h << " mm down" << std::defaultfloat << std::setprecision(6) << '\n';
    }
}

int BuildDataSet(const std::string& name, const std::vector<std::string>& pages, const std::string& out) {
  namespace fs = std::filesystem;
  // Failures are reported here, with their cause, not by OpenCV's log.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  try {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
      throw CommandLineError("\"" + name + "\" is not a data set name");
    std::vector<PageArgument> arguments;
    std::set<std::string> names;
    for (const std::string& p : pages) {
      arguments.push_back(ParsePage(p));
      if (!names.insert(arguments.back().target).second)
        throw CommandLineError("target \"" + arguments.back().target + "\" is given twice");
    }
    std::error_code ec;
    if (!fs::is_directory(out, ec)) throw std::runtime_error("the output folder " + out + " does not exist");

    vision::FeatureFile file;
    std::vector<TargetDefinition> list;
    bool plain = false;
    for (const PageArgument& a : arguments) {
      cv::Mat picture = cv::imread(a.picture, cv::IMREAD_COLOR);
      if (picture.empty()) throw std::runtime_error("cannot read the picture " + a.picture);
      if (picture.cols < kMinPicturePixels)
        throw std::runtime_error("the picture " + a.picture + " is " + std::to_string(picture.cols) +
                                 " pixels across: a page needs at least " + std::to_string(kMinPicturePixels) +
                                 " to be tracked; give the picture as printed, at full size");
      TargetDefinition definition{a.target, a.widthMm / 1000.0f, a.widthMm * picture.rows / picture.cols / 1000.0f};
      vision::TargetFeatures t =
          vision::BuildTargetFeatures(picture, definition.name, definition.width, definition.height);
      std::cout << definition.name << ": " << a.picture << ", " << definition.width * 1000 << " x "
                << definition.height * 1000 << " mm, " << t.keypoints.size() << " features, " << t.trackPoints.size()
                << " tracking points, score " << std::fixed << std::setprecision(0) << t.score << std::defaultfloat
                << std::setprecision(6) << '\n';
      if (t.score < vision::kMinTrackableScore) {
        std::cerr << "quandelle dataset: page \"" << definition.name << "\" (" << a.picture
                  << ") is too plain to track: score " << std::fixed << std::setprecision(0) << t.score << " (at least "
                  << vision::kMinTrackableScore << " needed)" << std::defaultfloat << std::setprecision(6) << '\n';
        plain = true;
      }
      file.targets.push_back(std::move(t));
      list.push_back(definition);
    }
    WarnOfLookAlikes(file, list);
    if (plain) {
      std::cerr << "quandelle dataset: nothing written\n";
      return 1;
    }
    const std::string base = (fs::path(out) / name).string();
    vision::WriteFeatureFile(base + ".dat", file);
    vision::WriteTargetListFile(base + ".xml", list);
    std::cout << "wrote " << base << ".xml and " << base << ".dat\n";
    return 0;
  } catch (const CommandLineError& e) {
    std::cerr << "quandelle dataset: " << e.what() << '\n';
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "quandelle dataset: " << e.what() << '\n';
    return 1;
  }
}

// Returns nothing when the two agree, otherwise the rest of a sentence about the features file.
std::optional<std::string> CheckDataSet(const std::string& dat, const std::vector<TargetDefinition>& pages) {
  try {
    vision::CheckAgreement(vision::ReadFeatureFile(dat), pages);
  } catch (const std::exception& e) {
    std::string what = e.what();
    // Drops a leading path from the message, so "rex.dat: too short" becomes "too short" when dat
    // is "rex.dat".
    if (what.starts_with(dat + ": ")) what = what.substr(dat.size() + 2);
    return "does not hold the pages of its .xml: " + what;
  }
  return std::nullopt;
}

}  // namespace
}  // namespace quandelle

extern "C" const quandelle::VisionModule* quandelle_vision_module() {
  using namespace quandelle;
  // Filled by position, so the order must match the members of VisionModule. Being static, the
  // table stays valid after the function returns.
  static const VisionModule table{kBackendModuleVersion, Track, BuildDataSet, CheckDataSet, ApplyCameraOption};
  return &table;
}
