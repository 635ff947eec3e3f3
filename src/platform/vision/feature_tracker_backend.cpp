#include "platform/vision/feature_tracker_backend.h"

#include <chrono>
#include <filesystem>

#include "platform/camera.h"
#include "platform/engine.h"
#include "platform/log.h"
#include "platform/vision/camera_coords.h"
#include "platform/vision/camera_sources.h"

namespace quandelle::vision {

FeatureTrackerBackend::FeatureTrackerBackend(std::shared_ptr<CameraSource> camera, FeatureTrackerOptions options)
    : camera_(std::move(camera)), options_(options), tracker_(options.settings) {
  if (!camera_) throw std::invalid_argument("the feature tracker needs a camera source");
}

FeatureTrackerBackend::~FeatureTrackerBackend() { Join(); }

bool FeatureTrackerBackend::DataSetExists(const std::string& xmlPath) const {
  std::error_code ec;
  return std::filesystem::is_regular_file(xmlPath, ec) && std::filesystem::is_regular_file(FeatureFilePath(xmlPath), ec);
}

void FeatureTrackerBackend::LoadDataSet(const DataSet& dataSet) {
  FeatureFile file = ReadFeatureFile(FeatureFilePath(dataSet.Path()));
  try {
    CheckAgreement(file, dataSet.Targets());
  } catch (const TrackerError& e) {
    throw TrackerError(FeatureFilePath(dataSet.Path()) + " does not match " + dataSet.Path() + ": " + e.what());
  }
  std::vector<std::shared_ptr<const TargetFeatures>> targets;
  for (TargetFeatures& t : file.targets) targets.push_back(std::make_shared<const TargetFeatures>(std::move(t)));
  loaded_[&dataSet] = std::move(targets);
}

void FeatureTrackerBackend::ActivateDataSet(const DataSet& dataSet) {
  auto it = loaded_.find(&dataSet);
  if (it == loaded_.end()) throw TrackerError("the feature tracker has not loaded this data set");
  std::lock_guard lock(mutex_);
  for (const auto& t : it->second) tracker_.AddTarget(t);
}

void FeatureTrackerBackend::DeactivateDataSet(const DataSet& dataSet) {
  auto it = loaded_.find(&dataSet);
  if (it == loaded_.end()) return;
  std::lock_guard lock(mutex_);
  for (const auto& t : it->second) tracker_.RemoveTarget(t.get());
}

void FeatureTrackerBackend::ForgetDataSet(const DataSet& dataSet) {
  DeactivateDataSet(dataSet);
  loaded_.erase(&dataSet);
}

void FeatureTrackerBackend::Start() {
  if (started_) return;
  started_ = true;
  if (options_.threaded) {
    std::lock_guard lock(mutex_);
    running_ = true;
    thread_ = std::thread([this] { Run(); });
  }
}

void FeatureTrackerBackend::Stop() {
  if (!started_) return;
  started_ = false;
  Join();
  std::lock_guard lock(mutex_);
  tracker_.Reset();
  found_.clear();
}

void FeatureTrackerBackend::Join() {
  {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  if (thread_.joinable()) thread_.join();
}

void FeatureTrackerBackend::Run() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (!running_) return;
    }
    std::optional<CameraFrame> frame;
    try {
      frame = camera_->NextFrame(0, 0);
    } catch (const std::exception& e) {
      Log::Error(std::string("camera ") + camera_->Name() + ": " + e.what());
      return;
    }
    if (!frame) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    cv::Mat picture = FrameToMat(*frame);
    std::lock_guard lock(mutex_);
    std::vector<PageObservation> seen = tracker_.Process(picture, frame->timestamp, frame->intrinsics);
    found_.insert(found_.end(), seen.begin(), seen.end());
  }
}

std::vector<TargetReport> FeatureTrackerBackend::Poll() {
  if (!started_) return {};
  std::vector<PageObservation> observations;
  if (options_.threaded) {
    std::lock_guard lock(mutex_);
    observations.swap(found_);
  } else {
    if (!Engine::Exists() || failed_) return {};
    const Engine& engine = Engine::Current();
    try {
      std::optional<CameraFrame> frame = camera_->NextFrame(engine.FrameCount(), engine.Time());
      if (!frame) return {};
      observations = tracker_.Process(FrameToMat(*frame), frame->timestamp, frame->intrinsics);
    } catch (const std::exception& e) {
      // A camera that fails stays failed: the cause is logged once.
      Log::Error(std::string("camera ") + camera_->Name() + ": " + e.what());
      failed_ = true;
      return {};
    }
  }
  return Reports(observations);
}

std::vector<TargetReport> FeatureTrackerBackend::Reports(const std::vector<PageObservation>& observations) const {
  WorldPose camera;
  if (quandelle::Camera* main = quandelle::Camera::Main())
    camera = {main->Object().WorldPosition(), main->Object().WorldRotation()};
  std::vector<TargetReport> reports;
  for (const PageObservation& o : observations) {
    TargetReport report{o.target->name, o.status, std::nullopt};
    if (o.status != TargetStatus::NO_POSE) {
      WorldPose world = ToWorld(camera, CameraLocalFromOpenCv(o.pose));
      report.pose = TargetPose{world.position, world.rotation};
    }
    reports.push_back(std::move(report));
  }
  return reports;
}

std::unique_ptr<FeatureTrackerBackend> MakeFeatureTracker(std::shared_ptr<CameraSource> camera,
                                                          FeatureTrackerOptions options) {
  return std::make_unique<FeatureTrackerBackend>(std::move(camera), options);
}

}  // namespace quandelle::vision
