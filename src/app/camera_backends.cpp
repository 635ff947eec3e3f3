#include "app/camera_backends.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <opencv2/core/utils/logger.hpp>
#include <stdexcept>

#include "platform/core/log.h"
#include "platform/vision/camera_sources.h"
#include "platform/vision/feature_tracker_backend.h"

namespace quandelle {

namespace {

namespace fs = std::filesystem;

// The devices videoN of `folder`, in the order of N.
std::vector<std::string> CameraDevices(const std::string& folder) {
  std::vector<std::pair<unsigned long, std::string>> found;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= 5 || !name.starts_with("video") ||
        !std::all_of(name.begin() + 5, name.end(), [](unsigned char c) { return std::isdigit(c); }))
      continue;
    found.push_back({std::stoul(name.substr(5)), entry.path().string()});
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> devices;
  for (auto& [number, path] : found) devices.push_back(std::move(path));
  return devices;
}

// The camera options of `options`. Reads the calibration file now, so that
// one that cannot be read stops the start, not the first frame.
vision::CameraOptions CameraOptionsOf(const CameraPlayOptions& options) {
  vision::CameraOptions camera;
  camera.calibrationFile = options.calibration;
  camera.seed = options.seed;
  camera.fps = options.fps;
  if (!camera.calibrationFile.empty()) vision::IntrinsicsFor(camera, cv::Size(camera.width, camera.height));
  return camera;
}

void OpenSource(const CameraPlayOptions& options, Backends& backends) {
  // OpenCV's own warnings (a device that answers slowly, a codec) would
  // stand between the log lines; failures reach the log through exceptions.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  ::setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);  // the video decoder's too (quiet), unless the user asks
  // In lockstep the frame waits for the tracker anyway; OpenCV's pool of
  // threads would only spin beside it (and share the machine with other
  // runs): one thread does the same work in the same time.
  if (!options.threaded) cv::setNumThreads(1);
  vision::CameraOptions camera = CameraOptionsOf(options);
  std::string what = options.source;
  if (options.source == "synthetic") {
    const std::string book = options.book.empty() ? kDefaultBook : options.book;
    const fs::path folder = fs::path(options.content) / "Data" / "Datasets" / book;
    camera.pages = vision::PagesOfBook(folder.string(), (folder / "Pages").string());
    what += ", " + std::to_string(camera.pages.size()) + " pages of " + book;
  }
  std::shared_ptr<CameraSource> source = vision::OpenCameraSource(options.source, camera);
  vision::FeatureTrackerOptions tracking;
  tracking.threaded = options.threaded;
  std::shared_ptr<vision::FeatureTrackerBackend> tracker = vision::MakeFeatureTracker(source, tracking);
  if (options.onFrame) tracker->SetFrameObserver(options.onFrame);
  backends.camera = std::move(source);
  backends.tracker = std::move(tracker);
  Log::Info("camera: " + what + "; the feature tracker runs " +
            (options.threaded ? "on its own thread" : "in lockstep with the frames"));
}

}  // namespace

std::string ApplyCameraOption(const CameraPlayOptions& options, Backends& backends) {
  if (options.source != kAutoCamera) {
    OpenSource(options, backends);
    return "";
  }
  CameraOptionsOf(options);  // a calibration that cannot be read is no reason to try another source
  CameraPlayOptions chosen = options;
  for (const std::string& device : CameraDevices(options.deviceFolder)) {
    chosen.source = device;
    try {
      OpenSource(chosen, backends);
      return "";
    } catch (const std::exception& e) {
      Log::Info("camera " + device + " not used: " + e.what());
    }
  }
  const std::string book = options.book.empty() ? kDefaultBook : options.book;
  chosen.source = "synthetic";
  try {
    OpenSource(chosen, backends);
    return "No camera found: a virtual camera films the pages of " + book;
  } catch (const std::exception& e) {
    Log::Info("no synthetic camera either: " + std::string(e.what()));
    return "No camera found, and no page pictures of " + book + " to film: no page will be found";
  }
}

}  // namespace quandelle
