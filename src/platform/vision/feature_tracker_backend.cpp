#include "platform/vision/feature_tracker_backend.h"

#include <chrono>
#include <filesystem>

#include "platform/view/camera.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"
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
  std::lock_guard lock(trackerMutex_);
  for (const auto& t : it->second) tracker_.AddTarget(t);
}

void FeatureTrackerBackend::DeactivateDataSet(const DataSet& dataSet) {
  auto it = loaded_.find(&dataSet);
  if (it == loaded_.end()) return;
  std::lock_guard lock(trackerMutex_);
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
  std::lock_guard trackerLock(trackerMutex_);
  tracker_.Reset();
  std::lock_guard lock(mutex_);
  found_.clear();
  latest_.reset();
  centre_.reset();
}

void FeatureTrackerBackend::Join() {
  {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  if (thread_.joinable()) thread_.join();
}

uint64_t FeatureTrackerBackend::FramesProcessed() const {
  std::lock_guard lock(mutex_);
  return processed_;
}

std::vector<PageObservation> FeatureTrackerBackend::Process(CameraFrame& frame) {
  // A source that knows nothing of its lens: the tracker's default, which
  // the main camera then follows too.
  if (!(frame.intrinsics.fx > 0) || !(frame.intrinsics.fy > 0))
    frame.intrinsics = DefaultIntrinsics(frame.width, frame.height);
  cv::Mat picture = FrameToMat(frame);
  std::vector<PageObservation> seen;
  {
    std::lock_guard lock(trackerMutex_);
    seen = tracker_.Process(picture, frame.timestamp, frame.intrinsics);
  }
  std::lock_guard lock(mutex_);
  ++processed_;
  return seen;
}

void FeatureTrackerBackend::Run() {
  const auto begun = std::chrono::steady_clock::now();
  unsigned long asked = 0;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (!running_) return;
    }
    std::optional<CameraFrame> frame;
    try {
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
      frame = camera_->NextFrame(asked++, seconds);
    } catch (const std::exception& e) {
      Log::Error(std::string("camera ") + camera_->Name() + ": " + e.what());
      return;
    }
    if (!frame) {
      // Nothing new yet: a live camera's next picture, or a headless
      // source's next time, is a few milliseconds away.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    std::vector<PageObservation> seen = Process(*frame);
    std::lock_guard lock(mutex_);
    found_.push_back(std::move(seen));
    latest_ = std::move(frame);
  }
}

std::vector<TargetReport> FeatureTrackerBackend::Poll() {
  if (!started_) return {};
  std::vector<std::vector<PageObservation>> observations;
  std::optional<CameraFrame> frame;
  if (options_.threaded) {
    std::lock_guard lock(mutex_);
    observations.swap(found_);
    frame.swap(latest_);
  } else {
    if (!Engine::Exists() || failed_) return {};
    const Engine& engine = Engine::Current();
    try {
      frame = camera_->NextFrame(engine.FrameCount(), engine.Time());
      if (frame) observations.push_back(Process(*frame));
    } catch (const std::exception& e) {
      // A camera that fails stays failed: the cause is logged once.
      Log::Error(std::string("camera ") + camera_->Name() + ": " + e.what());
      failed_ = true;
      return {};
    }
  }
  if (frame) {
    if (quandelle::Camera* main = quandelle::Camera::Main()) {
      const cv::Size size(frame->width, frame->height), screen(Screen::Width(), Screen::Height());
      main->fieldOfView = float(CoverFieldOfView(frame->intrinsics, size, screen));
      const cv::Point2d shift = CoverLensShift(frame->intrinsics, size, screen);
      main->lensShift = {float(shift.x), float(shift.y)};
    }
    if (observer_) observer_(*frame);
  }
  return Reports(observations);
}

std::vector<TargetReport> FeatureTrackerBackend::Reports(const std::vector<std::vector<PageObservation>>& frames) {
  auto objectOf = [](const std::string& name) -> SceneObject* {
    for (const Tracker::KnownTarget& t : Tracker::KnownTargets())
      if (t.name == name && t.object) return t.object.Get();
    return nullptr;
  };
  quandelle::Camera* main = quandelle::Camera::Main();
  std::vector<TargetReport> reports;
  for (const std::vector<PageObservation>& frame : frames) {
    // The page the world is centred on while it has a pose; else the first
    // page of this frame that has one.
    auto placed = [&](const PageObservation& o) { return o.status != TargetStatus::NO_POSE && objectOf(o.target->name); };
    const PageObservation* centre = nullptr;
    for (const PageObservation& o : frame)
      if (o.target == centre_ && placed(o)) centre = &o;
    if (!centre) {
      centre_.reset();
      for (const PageObservation& o : frame)
        if (placed(o)) {
          centre = &o;
          break;
        }
    }
    WorldPose camera;
    if (main && centre) {
      SceneObject* page = objectOf(centre->target->name);
      centre_ = centre->target;
      camera = CameraFromObject({page->WorldPosition(), page->WorldRotation()}, CameraLocalFromOpenCv(centre->pose));
      main->Object().SetWorldPosition(camera.position);
      main->Object().SetWorldRotation(camera.rotation);
    } else if (main) {
      camera = {main->Object().WorldPosition(), main->Object().WorldRotation()};
    }
    for (const PageObservation& o : frame) {
      TargetReport report{o.target->name, o.status, std::nullopt};
      // The centre stays where it is.
      if (o.status != TargetStatus::NO_POSE && !(main && &o == centre)) {
        WorldPose world = ToWorld(camera, CameraLocalFromOpenCv(o.pose));
        report.pose = TargetPose{world.position, world.rotation};
      }
      reports.push_back(std::move(report));
    }
  }
  return reports;
}

std::unique_ptr<FeatureTrackerBackend> MakeFeatureTracker(std::shared_ptr<CameraSource> camera,
                                                          FeatureTrackerOptions options) {
  return std::make_unique<FeatureTrackerBackend>(std::move(camera), options);
}

}  // namespace quandelle::vision
