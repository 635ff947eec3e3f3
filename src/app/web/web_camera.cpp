#include "app/web/web_camera.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <opencv2/core/utils/logger.hpp>
#include <stdexcept>

#include "app/camera_backends.h"
#include "platform/core/log.h"
#include "platform/net/http_client.h"
#include "platform/vision/camera_sources.h"
#include "platform/vision/feature_tracker_backend.h"
#include "platform/web/media_camera.h"

namespace quandelle {
namespace {

namespace fs = std::filesystem;

std::string Number(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// The device's camera while the browser gives it (or is still asked), the
// synthetic camera once it refused.
class DeviceOrSyntheticSource : public CameraSource {
 public:
  DeviceOrSyntheticSource(std::shared_ptr<MediaCameraSource> device, std::shared_ptr<CameraSource> synthetic)
      : device_(std::move(device)), synthetic_(std::move(synthetic)) {}
  std::string Name() const override { return "auto"; }
  std::optional<CameraFrame> NextFrame(unsigned long engineFrame, double time) override {
    if (device_->CurrentState() == MediaCameraSource::State::Refused)
      return synthetic_->NextFrame(engineFrame, time);
    return device_->NextFrame(engineFrame, time);
  }

 private:
  std::shared_ptr<MediaCameraSource> device_;
  std::shared_ptr<CameraSource> synthetic_;
};

// The intrinsics of the device camera's frames: the calibration's at
// `address` (fetched once, on the tracker's thread, where a fetch may
// wait), else those of a lens kWebCameraFov degrees across. A calibration
// that cannot be had is logged and the field of view taken.
class DeviceIntrinsics {
 public:
  explicit DeviceIntrinsics(std::string address) : address_(std::move(address)) {}
  CameraIntrinsics operator()(int width, int height) {
    vision::CameraOptions lens;
    lens.horizontalFov = kWebCameraFov;
    const cv::Size size(width, height);
    if (address_.empty()) return vision::IntrinsicsFor(lens, size);
    try {
      lens.calibrationFile = File();
      const CameraIntrinsics k = vision::IntrinsicsFor(lens, size);
      Log::Info("camera: the calibration " + address_ + " gives fx " + Number(k.fx) + ", fy " + Number(k.fy) +
                " for " + std::to_string(width) + " x " + std::to_string(height));
      return k;
    } catch (const std::exception& e) {
      Log::Error("camera: the calibration " + address_ + " is not used: " + e.what());
      address_.clear();
      lens.calibrationFile.clear();
      return vision::IntrinsicsFor(lens, size);
    }
  }

 private:
  std::string File() {
    if (!file_.empty()) return file_;
    HttpRequest request;
    request.url = address_;
    request.maxBodyBytes = 1 << 20;
    const std::string body = HttpFetch(request).body;
    // FileStorage knows the format by the name's ending.
    std::string ending = fs::path(address_.substr(0, address_.find_first_of("?#"))).extension().string();
    if (ending != ".xml" && ending != ".json" && ending != ".yaml") ending = ".yml";
    const std::string file = "/tmp/calibration" + ending;
    fs::create_directories("/tmp");
    std::ofstream(file, std::ios::binary) << body;
    return file_ = file;
  }

  std::string address_;
  std::string file_;
};

// The synthetic camera over a book that the content root does not hold yet
// (the first use, before the content update fetched it): no picture until
// the book's pages are there, then the synthetic camera over them. Called
// on the tracker's thread only.
class LaterBookCamera : public CameraSource {
 public:
  LaterBookCamera(vision::CameraOptions camera, fs::path folder, std::string book)
      : camera_(std::move(camera)), folder_(std::move(folder)), book_(std::move(book)) {}
  std::string Name() const override { return "synthetic"; }
  std::optional<CameraFrame> NextFrame(unsigned long engineFrame, double time) override {
    if (!source_) {
      // The archive is unpacked within one frame of the main thread, so
      // pages that are there are all there.
      if (time < nextLook_) return std::nullopt;
      nextLook_ = time + 1;
      std::error_code ec;
      if (!fs::is_directory(folder_ / "Pages", ec)) return std::nullopt;
      try {
        camera_.pages = vision::PagesOfBook(folder_.string(), (folder_ / "Pages").string());
        source_ = std::make_shared<vision::SyntheticCameraSource>(camera_);
      } catch (const std::exception& e) {
        Log::Error("camera: the pages of " + book_ + " cannot be filmed: " + e.what());
        nextLook_ = std::numeric_limits<double>::infinity();
        return std::nullopt;
      }
      Log::Info("camera: synthetic, " + std::to_string(camera_.pages.size()) + " pages of " + book_ +
                ", now that the book is here");
    }
    return source_->NextFrame(engineFrame, time);
  }
  bool SetFocusMode(FocusMode mode) override { return source_ && source_->SetFocusMode(mode); }

 private:
  vision::CameraOptions camera_;
  const fs::path folder_;
  const std::string book_;
  double nextLook_ = 0;
  std::shared_ptr<CameraSource> source_;
};

// The synthetic camera over the book's pages, and a word on what it films;
// a book that is not there yet is filmed once the content update brought it.
std::shared_ptr<CameraSource> Synthetic(const WebCameraOptions& options, std::string& what) {
  const std::string book = options.book.empty() ? kDefaultBook : options.book;
  const fs::path folder = fs::path(options.content) / "Data" / "Datasets" / book;
  vision::CameraOptions camera;
  camera.seed = options.seed;
  std::error_code ec;
  if (!fs::is_directory(folder / "Pages", ec)) {
    what = "pages of " + book + ", once they are here";
    return std::make_shared<LaterBookCamera>(camera, folder, book);
  }
  camera.pages = vision::PagesOfBook(folder.string(), (folder / "Pages").string());
  what = std::to_string(camera.pages.size()) + " pages of " + book;
  return std::make_shared<vision::SyntheticCameraSource>(camera);
}

}  // namespace

void OpenWebCamera(const WebCameraOptions& options, Backends& backends) {
  // OpenCV's own warnings would stand between the log lines; failures reach
  // the log through exceptions.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  if (options.source == "none") {
    Log::Info("camera: none; no page will be found");
    return;
  }
  std::shared_ptr<CameraSource> source;
  std::string what;
  if (options.source == "synthetic") {
    source = Synthetic(options, what);
    what = "synthetic, " + what;
  } else if (options.source == "auto" || options.source == "device") {
    std::shared_ptr<CameraSource> fallback;
    std::string filmed;
    if (options.source == "auto") {
      try {
        fallback = Synthetic(options, filmed);
      } catch (const std::exception& e) {
        Log::Info("no synthetic camera either: " + std::string(e.what()));
      }
    }
    const std::string instead = fallback ? "a virtual camera films the " + filmed : "no page will be found";
    MediaCameraSource::Options device;
    device.intrinsics = DeviceIntrinsics(options.calibration);
    device.onRefused = [instead, notice = options.notice](const std::string& reason) {
      const bool refused = reason.starts_with("NotAllowedError") || reason.starts_with("SecurityError");
      const std::string line = (refused ? "The camera was not allowed (" : "No camera found (") + reason + "): " + instead;
      Log::Info(line);
      if (notice) notice(line);
    };
    auto camera = std::make_shared<MediaCameraSource>(device);
    source = fallback ? std::make_shared<DeviceOrSyntheticSource>(camera, fallback) : std::shared_ptr<CameraSource>(camera);
    what = options.source + ", the device's camera asked for " + std::to_string(device.width) + " x " +
           std::to_string(device.height) + (fallback ? ", else the " + filmed : "");
  } else {
    throw std::runtime_error("no camera " + options.source + " (auto, device, synthetic or none)");
  }
  vision::FeatureTrackerOptions tracking;
  tracking.threaded = true;
  std::shared_ptr<vision::FeatureTrackerBackend> tracker = vision::MakeFeatureTracker(source, tracking);
  if (options.onFrame) tracker->SetFrameObserver(options.onFrame);
  backends.camera = std::move(source);
  backends.tracker = std::move(tracker);
  Log::Info("camera: " + what + "; the feature tracker runs on its own thread");
}

}  // namespace quandelle
