/*
 * Two sides meet here at one mutex: the main thread, which starts, stops, activates and polls, and
 * whoever measures frames. Loaded pages wait in `loaded_` until activation queues them as changes;
 * Measure() applies the queue to the tracker, processes one frame and turns the observations into
 * a measurement. With a thread, Run() loops over this and leaves results in `found_` and `latest_`
 * for Poll() to take; in lockstep Poll() calls Measure() itself. A data set has to be loaded
 * before it is activated, and Poll() returns nothing before Start().
 */
#include "platform/vision/feature_tracker_backend.h"

#include <chrono>
#include <filesystem>

#include "platform/core/log.h"
#include "platform/vision/camera_coords.h"
#include "platform/vision/camera_sources.h"

namespace quandelle::vision {

FeatureTrackerBackend::FeatureTrackerBackend(std::shared_ptr<CameraSource> camera, FeatureTrackerOptions options)
    : camera_(std::move(camera)), options_(options), tracker_(options.settings) {
  if (!camera_) throw std::invalid_argument("the feature tracker needs a camera source");
}

FeatureTrackerBackend::~FeatureTrackerBackend() {
  {
    // The flag is set under the mutex so that the thread cannot test it, miss the notification and
    // then sleep for good. The lock is released before the join, since the thread needs it to wake
    // and return.
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool FeatureTrackerBackend::DataSetExists(const std::string& xmlPath) const {
  std::error_code ec;
  return std::filesystem::is_regular_file(xmlPath, ec) && std::filesystem::is_regular_file(FeatureFilePath(xmlPath), ec);
}

void FeatureTrackerBackend::LoadDataSet(const DataSet& dataSet) {
  FeatureFile file = ReadFeatureFile(FeatureFilePath(dataSet.Path()));
  try {
    // Checked before `loaded_` is touched: a mismatch throws and leaves an earlier entry for this
    // data set as it was.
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
  for (const auto& t : it->second) Queue({t});
}

void FeatureTrackerBackend::DeactivateDataSet(const DataSet& dataSet) {
  auto it = loaded_.find(&dataSet);
  if (it == loaded_.end()) return;
  for (const auto& t : it->second) Queue({nullptr, t.get()});
}

void FeatureTrackerBackend::ForgetDataSet(const DataSet& dataSet) {
  // Deactivation comes first because it finds the pages through the entry that is erased next.
  DeactivateDataSet(dataSet);
  loaded_.erase(&dataSet);
}

void FeatureTrackerBackend::Queue(Change change) {
  std::lock_guard lock(mutex_);
  changes_.push_back(std::move(change));
}

void FeatureTrackerBackend::MakeChanges() {
  std::vector<Change> changes;
  {
    std::lock_guard lock(mutex_);
    // Swapped out under the lock and applied after it, in the order queued, so the main thread can
    // queue more while the tracker works.
    changes.swap(changes_);
  }
  // A page is removed by identity: the tracker holds the pages it has, so
  // the one removed cannot have been freed and its address taken again.
  for (Change& c : changes) {
    // `reset` is tested first: Stop() queues a change with both pointers null, which would
    // otherwise fall through to RemoveTarget.
    if (c.reset) tracker_.Reset();
    else if (c.added) tracker_.AddTarget(std::move(c.added));
    else tracker_.RemoveTarget(c.removed);
  }
}

void FeatureTrackerBackend::Start() {
  if (started_) return;
  started_ = true;
  if (!options_.threaded) return;
  {
    std::lock_guard lock(mutex_);
    running_ = true;
    // Stop() leaves the thread waiting rather than ending it, so a later Start() finds it joinable
    // and only wakes it.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  wake_.notify_all();
}

void FeatureTrackerBackend::Stop() {
  if (!started_) return;
  started_ = false;
  std::lock_guard lock(mutex_);
  running_ = false;
  // A counter, because `running_` alone would miss a quick restart: a frame begun at count 3 sees
  // `running_` true again after Stop() and Start(), but the count is now 4 and Run() drops it.
  ++stops_;
  changes_.push_back({nullptr, nullptr, true});
  found_.clear();
  latest_.reset();
}

uint64_t FeatureTrackerBackend::FramesProcessed() const {
  std::lock_guard lock(mutex_);
  return processed_;
}

TrackerMeasurement FeatureTrackerBackend::Measure(CameraFrame& frame) {
  // A source that knows nothing of its lens: the tracker's default, which
  // the main camera then follows too.
  if (!(frame.intrinsics.fx > 0) || !(frame.intrinsics.fy > 0))
    frame.intrinsics = DefaultIntrinsics(frame.width, frame.height);
  MakeChanges();
  std::vector<PageObservation> seen = tracker_.Process(FrameToMat(frame), frame.timestamp, frame.intrinsics);
  TrackerMeasurement measured{MeasuredFrame{{frame.width, frame.height}, frame.intrinsics}, {}};
  for (const PageObservation& o : seen) {
    TargetReport report{o.target->name, o.status, std::nullopt};
    if (o.status != TargetStatus::NO_POSE) report.pose = CameraLocalFromOpenCv(o.pose);
    measured.targets.push_back(std::move(report));
  }
  // Taken only for the counter. Callers must not hold the mutex when they call Measure(), since
  // MakeChanges() locks it too and it is not recursive.
  std::lock_guard lock(mutex_);
  ++processed_;
  return measured;
}

void FeatureTrackerBackend::Run() {
  const auto begun = std::chrono::steady_clock::now();
  unsigned long asked = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return running_ || ending_; });
    if (ending_) return;
    const uint64_t stops = stops_;
    lock.unlock();
    std::optional<CameraFrame> frame;
    try {
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
      frame = camera_->NextFrame(asked++, seconds);
    } catch (const std::exception& e) {
      // A camera that fails stays failed: the thread ends.
      Log::Error(std::string("camera ") + camera_->Name() + ": " + e.what());
      return;
    }
    if (!frame) {
      // Nothing new yet: a live camera's next picture, or a headless
      // source's next time, is a few milliseconds away.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      lock.lock();
      continue;
    }
    TrackerMeasurement measured = Measure(*frame);
    lock.lock();
    if (stops != stops_) continue;
    // Both are set under one lock, so Poll() never takes a measurement without its picture. If
    // three frames finish between two polls, `found_` holds three measurements and `latest_` only
    // the third picture.
    found_.push_back(std::move(measured));
    latest_ = std::move(frame);
  }
}

std::vector<TrackerMeasurement> FeatureTrackerBackend::Poll(unsigned long engineFrame, double time) {
  if (!started_) return {};
  std::vector<TrackerMeasurement> measured;
  std::optional<CameraFrame> frame;
  if (options_.threaded) {
    std::lock_guard lock(mutex_);
    measured.swap(found_);
    frame.swap(latest_);
  } else {
    if (failed_) return {};
    try {
      frame = camera_->NextFrame(engineFrame, time);
      if (frame) measured.push_back(Measure(*frame));
    } catch (const std::exception& e) {
      // A camera that fails stays failed: the cause is logged once.
      Log::Error(std::string("camera ") + camera_->Name() + ": " + e.what());
      failed_ = true;
      return {};
    }
  }
  // Called with the mutex released, so an observer may call back into the backend without
  // deadlock.
  if (frame && observer_) observer_(*frame);
  return measured;
}

std::unique_ptr<FeatureTrackerBackend> MakeFeatureTracker(std::shared_ptr<CameraSource> camera,
                                                          FeatureTrackerOptions options) {
  return std::make_unique<FeatureTrackerBackend>(std::move(camera), options);
}

}  // namespace quandelle::vision
