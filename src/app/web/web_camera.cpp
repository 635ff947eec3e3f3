#include "app/web/web_camera.h"

#include <filesystem>
#include <memory>
#include <opencv2/core/utils/logger.hpp>
#include <stdexcept>

#include "app/camera_backends.h"
#include "platform/core/log.h"
#include "platform/vision/camera_sources.h"
#include "platform/vision/feature_tracker_backend.h"

namespace quandelle {

void OpenWebCamera(const WebCameraOptions& options, Backends& backends) {
  namespace fs = std::filesystem;
  // OpenCV's own warnings would stand between the log lines; failures reach
  // the log through exceptions.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  if (options.source == "none") {
    Log::Info("camera: none; no page will be found");
    return;
  }
  if (options.source != "synthetic") throw std::runtime_error("no camera " + options.source + " (synthetic or none)");
  const std::string book = options.book.empty() ? kDefaultBook : options.book;
  const fs::path folder = fs::path(options.content) / "Data" / "Datasets" / book;
  vision::CameraOptions camera;
  camera.seed = options.seed;
  camera.pages = vision::PagesOfBook(folder.string(), (folder / "Pages").string());
  auto source = std::make_shared<vision::SyntheticCameraSource>(camera);
  vision::FeatureTrackerOptions tracking;
  tracking.threaded = true;
  std::shared_ptr<vision::FeatureTrackerBackend> tracker = vision::MakeFeatureTracker(source, tracking);
  if (options.onFrame) tracker->SetFrameObserver(options.onFrame);
  backends.camera = std::move(source);
  backends.tracker = std::move(tracker);
  Log::Info("camera: synthetic, " + std::to_string(camera.pages.size()) + " pages of " + book +
            "; the feature tracker runs on its own thread");
}

}  // namespace quandelle
