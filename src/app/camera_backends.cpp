#include "app/camera_backends.h"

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
// The book the start scene opens when none is named.
constexpr const char* kDefaultBook = "Akonglong";
}  // namespace

void ApplyCameraOption(const CameraPlayOptions& options, Backends& backends) {
  namespace fs = std::filesystem;
  // OpenCV's own warnings (a device that answers slowly, a codec) would
  // stand between the log lines; failures reach the log through exceptions.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  ::setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);  // the video decoder's too (quiet), unless the user asks
  // In lockstep the frame waits for the tracker anyway; OpenCV's pool of
  // threads would only spin beside it (and share the machine with other
  // runs): one thread does the same work in the same time.
  if (!options.threaded) cv::setNumThreads(1);
  vision::CameraOptions camera;
  camera.calibrationFile = options.calibration;
  camera.seed = options.seed;
  // Read now, so that a calibration file that cannot be read stops the
  // start, not the first frame.
  if (!camera.calibrationFile.empty()) vision::IntrinsicsFor(camera, cv::Size(camera.width, camera.height));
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

}  // namespace quandelle
