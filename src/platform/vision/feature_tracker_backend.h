// The tracker backend that sees through a camera: frames of a CameraSource
// go through a FeatureTracker, and what it finds is reported to the
// engine's tracker as target statuses and poses.
//
// Lockstep (headless runs): in Poll() for engine frame k the source's frame
// for frame k is processed there and then, so a scripted run repeats
// exactly. Threaded (a window, the browser): a thread of the backend's own,
// started by the first Start() and joined when the backend ends, reads and
// processes frames as the source gives them (a headless source on the
// steady clock since that Start()) while the tracker is started, and Poll()
// hands over what it found since the last call. The main thread never
// waits for that thread's work: pages activated or deactivated and a
// Stop() are handed to it as changes it makes before its next frame; a
// frame it had in hand when Stop() was called is dropped.
//
// Measurements only: per frame, the frame's size and intrinsics (a source
// that knows nothing of its lens gets the tracker's default) and each page's
// status and pose relative to the camera object; the engine's tracker
// places the main camera and the pages from them (tracker.h). Poll() also
// hands the frame of its last measurement to the frame observer (the
// renderer's background), so that the picture and the poses of one step
// come from the same frame.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/track/camera_source.h"
#include "platform/track/tracker.h"
#include "platform/vision/feature_tracker.h"

namespace quandelle::vision {

struct FeatureTrackerOptions {
  FeatureTrackerSettings settings;
  bool threaded = false;
};

class FeatureTrackerBackend : public TrackerBackend {
 public:
  // Called on the main thread, in Poll(), with the frame of the last
  // measurement that Poll() returns.
  using FrameObserver = std::function<void(const CameraFrame&)>;

  FeatureTrackerBackend(std::shared_ptr<CameraSource> camera, FeatureTrackerOptions options);
  ~FeatureTrackerBackend() override;

  const char* Name() const override { return "feature"; }
  // NAME.xml and NAME.dat are both regular files.
  bool DataSetExists(const std::string& xmlPath) const override;
  // Reads NAME.dat and checks it against the list read from NAME.xml.
  void LoadDataSet(const DataSet& dataSet) override;
  void ActivateDataSet(const DataSet& dataSet) override;
  void DeactivateDataSet(const DataSet& dataSet) override;
  void ForgetDataSet(const DataSet& dataSet) override;
  void Start() override;
  void Stop() override;
  std::vector<TrackerMeasurement> Poll(unsigned long engineFrame, double time) override;

  CameraSource& Camera() { return *camera_; }
  bool Threaded() const { return options_.threaded; }
  void SetFrameObserver(FrameObserver observer) { observer_ = std::move(observer); }
  // Frames the tracker has processed since the backend was made.
  uint64_t FramesProcessed() const;

 private:
  // A change of the tracker's pages, made by whoever processes the next
  // frame (Poll() in lockstep, the thread otherwise).
  struct Change {
    std::shared_ptr<const TargetFeatures> added;
    const TargetFeatures* removed = nullptr;
    bool reset = false;
  };
  void Queue(Change change);
  void MakeChanges();
  // What the tracker finds in one frame.
  TrackerMeasurement Measure(CameraFrame& frame);
  void Run();

  std::shared_ptr<CameraSource> camera_;
  FeatureTrackerOptions options_;
  std::map<const DataSet*, std::vector<std::shared_ptr<const TargetFeatures>>> loaded_;
  FrameObserver observer_;
  bool started_ = false;
  bool failed_ = false;  // a camera failure was logged; not logged again

  // Used by one thread only: the main thread in lockstep, the backend's own
  // thread otherwise.
  FeatureTracker tracker_;
  // Guards what the main thread and the thread share, never held while a
  // frame is read or processed.
  mutable std::mutex mutex_;
  std::condition_variable wake_;  // the thread waits on it while stopped
  std::vector<Change> changes_;
  std::vector<TrackerMeasurement> found_;  // per frame, since the last Poll()
  std::optional<CameraFrame> latest_;   // the last frame processed, not yet handed over
  uint64_t processed_ = 0;
  bool running_ = false;  // started: the thread reads frames
  bool ending_ = false;   // the backend ends: the thread returns
  uint64_t stops_ = 0;    // a frame begun before a Stop() is not handed over
  std::thread thread_;
};

// The feature tracker on `camera`, for Backends::tracker.
std::unique_ptr<FeatureTrackerBackend> MakeFeatureTracker(std::shared_ptr<CameraSource> camera,
                                                          FeatureTrackerOptions options = {});

}  // namespace quandelle::vision
