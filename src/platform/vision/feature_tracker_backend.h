// The tracker backend that sees through a camera: frames of a CameraSource
// go through a FeatureTracker, and what it finds is reported to the
// engine's tracker as target statuses and poses.
//
// Lockstep (headless runs): in Poll() for engine frame k the source's frame
// for frame k is processed there and then, so a scripted run repeats
// exactly. Threaded (the desktop window): a thread of the backend's own,
// started by Start() and joined by Stop(), reads and processes frames as
// the source gives them (a headless source on the steady clock since
// Start()), and Poll() hands over what it found since the last call.
//
// Poses: the tracker finds a page relative to the camera. The world is
// centred on a page, as the scene expects a page to lie (the ground under
// it, the main camera looking at it): the first page followed keeps the
// pose its object has (a new target's object stands at the world's origin)
// and the main camera's object (Camera::Main()) moves to where it sees that
// page from; every other page followed at the same time is placed relative
// to the camera. When that page is lost, the first page still followed
// takes its place, from where it is; with none followed the camera stays.
// With no main camera, pages are placed relative to the world's origin.
// The main camera must also see as the device camera does: with every
// frame handed over, Poll() sets its field of view and lens shift from the
// frame's intrinsics, for the frame scaled to cover the screen
// (CoverFieldOfView, CoverLensShift), and hands the frame to the frame
// observer (the renderer's background), so that the picture and the poses
// of one Poll() come from the same frame.
#pragma once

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
  // Called on the main thread, in Poll(), with the frame whose pages that
  // Poll() reports.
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
  std::vector<TargetReport> Poll() override;

  CameraSource& Camera() { return *camera_; }
  bool Threaded() const { return options_.threaded; }
  void SetFrameObserver(FrameObserver observer) { observer_ = std::move(observer); }
  // Frames the tracker has processed since the backend was made.
  uint64_t FramesProcessed() const;

 private:
  // The page observations of one frame.
  std::vector<PageObservation> Process(CameraFrame& frame);
  // Moves the main camera and makes the reports, frame by frame.
  std::vector<TargetReport> Reports(const std::vector<std::vector<PageObservation>>& frames);
  void Run();
  void Join();

  std::shared_ptr<CameraSource> camera_;
  FeatureTrackerOptions options_;
  std::map<const DataSet*, std::vector<std::shared_ptr<const TargetFeatures>>> loaded_;
  FrameObserver observer_;
  std::shared_ptr<const TargetFeatures> centre_;  // the page the world is centred on
  bool started_ = false;
  bool failed_ = false;  // a camera failure was logged; not logged again

  // Shared with the thread: the tracker under its own lock (a frame is
  // processed under it), what it found under the other (Poll() never waits
  // for a frame being processed).
  std::mutex trackerMutex_;
  FeatureTracker tracker_;
  mutable std::mutex mutex_;
  std::vector<std::vector<PageObservation>> found_;  // per frame, since the last Poll()
  std::optional<CameraFrame> latest_;   // the last frame processed, not yet handed over
  uint64_t processed_ = 0;
  bool running_ = false;
  std::thread thread_;
};

// The feature tracker on `camera`, for Backends::tracker.
std::unique_ptr<FeatureTrackerBackend> MakeFeatureTracker(std::shared_ptr<CameraSource> camera,
                                                          FeatureTrackerOptions options = {});

}  // namespace quandelle::vision
