// The image-target tracker: initialisation, the image tracker and its data
// sets, the known targets with their objects and statuses, and the camera's
// focus modes.
//
// The engine's: the tracker, its data sets and its target objects belong to
// the tracker, not to a scene. Activating a data set creates one object per
// target in the engine's persistent scene, named "New Game Object" (the
// loader renames it) and carrying a TargetBehaviour, with a child "Preview"
// that holds the target's preview geometry (a Renderer the size of the
// page). The object is scaled by the page's printed width in world units
// (millimetres), so a model placed on it is measured in page widths.
// DestroyAllDataSets() destroys the data sets and those objects.
//
// What the camera sees comes from the TrackerBackend the engine was built
// with (Backends::tracker): the scripted backend (default; status changes queued by a scenario
// or a test with Tracker::QueueStatus) or a feature tracker that recognises
// the pages in camera frames. A backend only measures; the tracker places.
// In frame step 4 (FramePhase::Tracker) the started tracker takes the
// backend's measurements in the order they were made and applies them: a
// report that changes a target's status runs that target's status
// handlers, in registration order. A stopped tracker reports nothing: what
// the backend observed while stopped is dropped.
//
// Placing: a backend measures a page relative to the camera. The world is
// centred on a page, as the scene expects a page to lie (the ground under
// it, the main camera looking at it): the first page followed keeps the
// pose its object has (a new target's object stands at the world's origin)
// and the main camera's object (Camera::Main(engine)) moves to where it sees that
// page from; every other page followed at the same time is placed relative
// to the camera. When that page is lost, the first page still followed
// takes its place, from where it is; with none followed the camera stays.
// With no main camera, pages are placed relative to the world's origin.
// The main camera also sees as the device camera does: a measurement made
// in a camera frame sets its field of view and lens shift from the frame's
// intrinsics, for the frame scaled to cover the screen (CoverFieldOfView,
// CoverLensShift).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/behaviour.h"
#include "platform/core/engine_service.h"
#include "platform/core/math.h"
#include "platform/core/scene_object.h"
#include "platform/track/camera_placement.h"
#include "platform/track/camera_source.h"

namespace quandelle {

class Engine;

enum class FocusMode { ContinuousAuto, TriggerAuto };

enum class TargetStatus : int32_t { NO_POSE = 0, LIMITED = 1, DETECTED = 2, TRACKED = 3, EXTENDED_TRACKED = 4 };

// "NO_POSE", "TRACKED", ...
const char* TargetStatusName(TargetStatus status);
// The status named exactly so, or nothing.
std::optional<TargetStatus> TargetStatusFromName(std::string_view name);

// A failure inside the tracker or a backend; the message names the file or
// target concerned and the cause.
class TrackerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One target of a data set file: its name and its printed size in metres.
struct TargetDefinition {
  std::string name;
  float width = 0;
  float height = 0;
};

// Reads the target list NAME.xml at `path` (the format DataSet::Load reads,
// below), as the player and the tools read it. Throws TrackerError with the
// cause; the message does not name the file.
std::vector<TargetDefinition> ReadTargetList(const std::string& path);

// What a backend saw of one target.
struct TargetReport {
  std::string targetName;
  TargetStatus status = TargetStatus::NO_POSE;
  // Where the target's object is relative to the camera object (world
  // axes); the tracker places the object from it (see Tracker).
  std::optional<Pose> pose;
};

// The camera frame a measurement was made in: its size and the intrinsics
// of the lens that took it.
struct MeasuredFrame {
  PixelSize size;
  CameraIntrinsics intrinsics;
};

// What a backend measured at one moment: one camera frame's targets, or a
// scripted change.
struct TrackerMeasurement {
  std::optional<MeasuredFrame> frame;  // none: not measured through a camera
  std::vector<TargetReport> targets;
};

class DataSet;
class Tracker;

// The source of what the tracker sees. Every call is made on the main
// thread; a backend that works on threads of its own hands its results over
// in Poll().
class TrackerBackend {
 public:
  virtual ~TrackerBackend() = default;
  virtual const char* Name() const = 0;
  // Whether the files this backend needs exist for the data set listed at
  // `xmlPath` (default: that NAME.xml is a regular file).
  virtual bool DataSetExists(const std::string& xmlPath) const;
  // Prepares a data set whose list has been read (a feature tracker reads
  // NAME.dat here). Throws TrackerError with the cause on failure.
  virtual void LoadDataSet(const DataSet& dataSet);
  // The data set's targets are to be looked for, or no longer. Activation
  // throws TrackerError with the cause on failure.
  virtual void ActivateDataSet(const DataSet& dataSet);
  virtual void DeactivateDataSet(const DataSet& dataSet);
  // The data set is gone for good.
  virtual void ForgetDataSet(const DataSet& dataSet);
  // Throws TrackerError with the cause when the camera cannot start.
  virtual void Start();
  virtual void Stop();
  // Frame step 4 of engine frame `engineFrame` at engine time `time`: what
  // was measured since the previous call, in order.
  virtual std::vector<TrackerMeasurement> Poll(unsigned long engineFrame, double time) = 0;
};

// Status changes come from a scenario or a test.
class ScriptedTrackerBackend : public TrackerBackend {
 public:
  const char* Name() const override { return "scripted"; }
  void Queue(TargetReport report) { queued_.push_back(std::move(report)); }
  // Everything queued since the previous call, as one measurement.
  std::vector<TrackerMeasurement> Poll(unsigned long engineFrame, double time) override;

 private:
  std::vector<TargetReport> queued_;
};

// A set of targets read from one NAME.xml:
//   <targets><target name="Rex_0" width="0.21" height="0.297"/></targets>
// Created by ImageTracker::CreateDataSet(); shared with the caller, who may
// keep it after the tracker destroyed it or its engine ended (it then reads
// as destroyed and every operation on it fails).
class DataSet {
 public:
  DataSet(const DataSet&) = delete;
  DataSet& operator=(const DataSet&) = delete;

  // Reads the target list at `absolutePath` (pugixml) and hands the set to
  // the backend. The root holds <target> elements and nothing else; each
  // needs a name unique in the set and a positive width and height; the
  // list needs at least one target. Returns false,
  // after an error line with the path and the cause, when the path is not
  // absolute, the file is missing or not such a list, the backend refuses,
  // the set is destroyed or was loaded before.
  bool Load(const std::string& absolutePath);

  bool IsLoaded() const { return loaded_; }
  bool IsActive() const { return active_; }
  bool IsDestroyed() const { return destroyed_; }
  const std::string& Path() const { return path_; }
  const std::vector<TargetDefinition>& Targets() const { return targets_; }

 private:
  friend class ImageTracker;
  friend class Tracker;
  explicit DataSet(TrackerBackend& backend) : backend_(&backend) {}

  TrackerBackend* backend_;  // the tracker's; not used once destroyed
  std::string path_;
  std::vector<TargetDefinition> targets_;
  bool loaded_ = false;
  bool active_ = false;
  bool destroyed_ = false;
};

class ImageTracker {
 public:
  ImageTracker(const ImageTracker&) = delete;
  ImageTracker& operator=(const ImageTracker&) = delete;

  // Whether a data set can be loaded from `absolutePath` (its NAME.xml, and
  // what else the backend needs). False for a relative path.
  bool DataSetExists(const std::string& absolutePath) const;
  // A new, empty data set of this tracker.
  std::shared_ptr<DataSet> CreateDataSet();
  // Starts looking for the set's targets. The first activation of a target
  // creates its object (see the top of this file); a target whose object
  // still exists keeps it. True when active afterwards (also when it
  // already was); false, after an error line with the cause, for a set that
  // is not loaded, is destroyed or that the backend refuses.
  bool ActivateDataSet(DataSet& dataSet);
  // Stops looking for the set's targets; their objects stay. Targets that
  // were not NO_POSE change to NO_POSE in the next step 4 (their handlers
  // run then). False, after an error line, for a set that is not active.
  bool DeactivateDataSet(DataSet& dataSet);
  // Deactivates and destroys every data set, and destroys their targets'
  // objects (deferred to the end of the frame; their ObjectRefs read empty
  // at once).
  void DestroyAllDataSets();
  // The live data sets, in creation order.
  const std::vector<std::shared_ptr<DataSet>>& DataSets() const { return dataSets_; }

  // Starts or stops the camera. Start() is false, after an error line with
  // the cause, when the backend cannot start; Stop() is always true. Both
  // are true when the tracker already is in that state.
  bool Start();
  bool Stop();
  bool IsStarted() const { return started_; }

 private:
  friend class Tracker;
  explicit ImageTracker(Tracker& tracker) : tracker_(tracker) {}

  Tracker& tracker_;
  std::vector<std::shared_ptr<DataSet>> dataSets_;
  bool started_ = false;
};

// The component on a target's object that holds the target's name and
// status and the handlers that hear of its status changes. Made by the
// tracker; the handlers run in frame step 4 (not for a change to the status
// the target already has), whether or not the object is active.
class TargetBehaviour : public Behaviour {
 public:
  using StatusHandler = std::function<void(TargetStatus previous, TargetStatus now)>;

  explicit TargetBehaviour(TargetDefinition definition) : definition_(std::move(definition)) {}

  const std::string& TargetName() const { return definition_.name; }
  const TargetDefinition& Definition() const { return definition_; }
  TargetStatus Status() const { return status_; }

  // Returns an id for UnregisterStatusHandler. A handler registered while
  // a change is being delivered is not called for that one. A handler
  // registered while the target has a pose hears of it at the end of the
  // next tracker step, as a change from NO_POSE, unless a change reached it
  // first: a camera that saw the page while the handler's object was being
  // set up (its status already past DETECTED and then steady) is not missed.
  int RegisterStatusHandler(StatusHandler handler);
  void UnregisterStatusHandler(int id);

 private:
  friend class Tracker;
  // Sets the status; runs the handlers when it changed.
  void ChangeStatus(TargetStatus now);
  // Runs each handler that has not heard the present status yet.
  void TellHandlersTheStatus();

  struct Registration {
    int id;
    StatusHandler handler;
    TargetStatus heard = TargetStatus::NO_POSE;  // the status last told to it
  };
  TargetDefinition definition_;
  TargetStatus status_ = TargetStatus::NO_POSE;
  std::vector<std::shared_ptr<Registration>> handlers_;
  int nextId_ = 1;
};

// Removes the target's preview geometry at run time: the loader adds it to
// a target's object, and when it starts it destroys the object's child
// "Preview" (nothing when there is none).
class TargetPreviewRemover : public Behaviour {
 protected:
  void OnStarted() override;
};

// The engine's tracker: the service in the tracker slot, one per engine,
// found with Tracker::Of(engine). It owns the image tracker and the target
// records, and takes frame step 4.
class Tracker : public EngineService {
 public:
  // World units are millimetres; a target's object is scaled by its printed
  // width in them.
  static constexpr float kWorldUnitsPerMetre = 1000;
  // The name a new target's object carries until the loader renames it.
  static constexpr const char* kNewTargetObjectName = "New Game Object";
  // The child of a target's object that holds its preview geometry.
  static constexpr const char* kPreviewObjectName = "Preview";

  // The tracker of `engine`.
  static Tracker& Of(Engine& engine);

  // Made by the engine with the backends it runs on (Backends::tracker and
  // Backends::camera).
  Tracker(Engine& engine, std::shared_ptr<TrackerBackend> backend, std::shared_ptr<CameraSource> camera);
  // Its data sets read as destroyed from then on.
  ~Tracker() override;
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  TrackerBackend& Backend() { return *backend_; }

  // Initialises the tracker and starts the image tracker; a second call
  // does nothing. The tracker takes frame step 4 from then on.
  void Init();
  bool IsInitialised() const { return initialised_; }
  // The image tracker, kept for the engine's life. Throws std::logic_error
  // before Init().
  ImageTracker& GetImageTracker();

  struct KnownTarget {
    std::string name;
    ObjectRef object;
    TargetStatus status = TargetStatus::NO_POSE;
  };
  // Every target whose object exists, in the order their objects were
  // created (data set activation order, then file order).
  std::vector<KnownTarget> KnownTargets() const;

  // Scripted backend: the camera sees `targetName` with `status` from the
  // next step 4 on (every active target of that name, when several active
  // sets list it). Throws std::invalid_argument naming the target when no
  // active data set lists it, std::logic_error when the tracker is not
  // initialised or its backend is not the scripted one.
  void QueueStatus(const std::string& targetName, TargetStatus status);

  // Asks the camera device (the engine's camera source) for a focus mode;
  // false when it refuses or has no such mode. A triggered auto-focus that
  // is accepted starts one focus run now.
  bool SetFocusMode(FocusMode mode);
  // What the scripted camera supports when the engine has no camera source
  // (set by tests and scenarios; continuous auto-focus by default).
  void SetSupportsContinuousFocus(bool supported) { continuousFocus_ = supported; }
  // Number of triggered focus runs started so far.
  int FocusRuns() const { return focusRuns_; }

  // Frame step 4: the backend's measurements, target status changes and
  // their handlers.
  void Step(Engine& engine) override;

 private:
  friend class ImageTracker;

  // One target of a data set that has been activated at least once.
  struct TargetRecord {
    std::shared_ptr<DataSet> dataSet;
    std::string name;
    ObjectRef object;
  };
  // Where the main camera is for one measurement, and the report of the
  // page the world is centred on (which stays where it is).
  struct Placement {
    Pose camera;
    const TargetReport* centre = nullptr;
  };

  // The first object of a target named `name`, or null.
  SceneObject* ObjectOf(const std::string& name) const;
  // Sets the main camera's lens from the measurement's frame and moves it
  // to where it sees the centre page from (see the top of this file).
  Placement PlaceCamera(const TrackerMeasurement& measurement);

  Engine& engine_;
  std::shared_ptr<TrackerBackend> backend_;
  std::shared_ptr<CameraSource> camera_;
  bool initialised_ = false;
  std::unique_ptr<ImageTracker> imageTracker_;
  // In the order the target objects were created.
  std::vector<TargetRecord> targets_;
  // Targets of deactivated data sets that still have to change to NO_POSE.
  std::vector<ObjectRef> pendingLost_;
  // The page the world is centred on while it is followed; empty: none.
  std::string centre_;
  bool continuousFocus_ = true;
  int focusRuns_ = 0;
};

}  // namespace quandelle
