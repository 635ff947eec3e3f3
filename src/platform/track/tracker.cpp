/*
 * Keeps a scene object for each target of the activated data sets and drives these objects and the
 * main camera from what a tracker backend measures. Init comes first; then a data set is created,
 * loaded from its XML list and activated, which creates the target records and their objects. Each
 * frame Step polls the backend, places the camera, moves the targets and passes status changes to
 * their handlers. ImageTracker works directly on the Tracker's record list, its queue of lost
 * targets and the name of the centre page. Handlers run in the middle of Step and may change those
 * lists, so the loops work on copies or by index.
 */
#include "platform/track/tracker.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <pugixml.hpp>
#include <set>
#include <system_error>

#include "platform/track/camera_source.h"
#include "platform/core/engine.h"
#include "platform/core/engine_services.h"
#include "platform/core/layers.h"
#include "platform/core/log.h"
#include "platform/media/renderer.h"
#include "platform/view/camera.h"
#include "platform/view/page_sheet.h"
#include "platform/view/screen.h"

namespace quandelle {
namespace {

// Indexed by the numeric value of TargetStatus in both directions, so the order here must match
// the enumerators.
constexpr std::array<const char*, 5> kStatusNames{"NO_POSE", "LIMITED", "DETECTED", "TRACKED",
                                                  "EXTENDED_TRACKED"};

const ServiceRegistration registration(ServiceSlot::Tracker,
                                       [](Engine& engine, Backends& backends) -> std::unique_ptr<EngineService> {
                                         // Missing backends are filled in through the reference,
                                         // so `backends` itself holds the default camera and
                                         // tracker afterwards.
                                         if (!backends.camera) backends.camera = std::make_shared<NoCameraSource>();
                                         if (!backends.tracker)
                                           backends.tracker = std::make_shared<ScriptedTrackerBackend>();
                                         return std::make_unique<Tracker>(engine, backends.tracker, backends.camera);
                                       });

bool IsAbsolute(const std::string& path) { return !path.empty() && std::filesystem::path(path).is_absolute(); }

// A strictly positive, finite number written in full, or nothing.
std::optional<float> PositiveNumber(const char* text) {
  // "0.21" gives 0.21. "0.21m" is refused because parsing stops at the m, "1e99" because it
  // overflows a float, and "inf" and "nan", which strtof accepts, by the isfinite test.
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  // strtof sets errno on a range error but does not clear it on success, so an old value would
  // look like a failure.
  errno = 0;
  float v = std::strtof(text, &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(v) || v <= 0) return std::nullopt;
  return v;
}

}  // namespace

// Reads a list such as <targets><target name="page" width="0.21" height="0.297"/></targets>, sizes
// in metres. The list is taken whole or not at all: the first fault throws a TrackerError with its
// cause, and the caller adds the path.
std::vector<TargetDefinition> ReadTargetList(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) throw TrackerError("no such file");
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_file(path.c_str());
  if (!parsed)
    throw TrackerError(std::string("not well-formed XML (") + parsed.description() + " at offset " +
                       std::to_string(parsed.offset) + ")");
  pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != "targets")
    throw TrackerError("the root element is <" + std::string(root.name()) + ">, not <targets>");
  std::vector<TargetDefinition> targets;
  std::set<std::string> names;
  for (pugi::xml_node node : root.children()) {
    // Skips comments and other nodes that are not elements; an unknown element is an error.
    if (node.type() != pugi::node_element) continue;
    if (std::string_view(node.name()) != "target")
      throw TrackerError("unexpected element <" + std::string(node.name()) + "> at offset " +
                         std::to_string(node.offset_debug()));
    TargetDefinition t;
    // pugixml gives an empty string for a missing attribute, so a missing name and an empty one
    // end in the same error.
    t.name = node.attribute("name").value();
    std::string where = "target at offset " + std::to_string(node.offset_debug());
    if (t.name.empty()) throw TrackerError(where + " has no name");
    where = "target \"" + t.name + "\"";
    // Within a data set the name is the key by which activation finds a target's record again, so
    // it must be unique there.
    if (!names.insert(t.name).second) throw TrackerError(where + " is listed twice");
    // Each attribute is paired with the address of its field in t, so t may be moved into the list
    // only after this loop.
    for (auto [attribute, field] : {std::pair{"width", &t.width}, std::pair{"height", &t.height}}) {
      pugi::xml_attribute a = node.attribute(attribute);
      auto v = PositiveNumber(a ? a.value() : nullptr);
      if (!v)
        throw TrackerError(where + ": " + attribute +
                           (a ? " \"" + std::string(a.value()) + "\" is not a positive number" : " is missing"));
      *field = *v;
    }
    targets.push_back(std::move(t));
  }
  if (targets.empty()) throw TrackerError("lists no targets");
  return targets;
}

namespace {

// Builds the object in the persistent scene, with a preview child, the behaviour that carries the
// status, and the page sheet.
SceneObject& CreateTargetObject(Engine& engine, const std::string& dataSetPath,
                                const TargetDefinition& definition) {
  SceneObject& object = engine.PersistentScene().CreateObject(Tracker::kNewTargetObjectName);
  object.SetLayer(Layers::kTarget);
  // A target is scaled by its printed width in world units (millimetres), so
  // what is placed on it is measured in page widths: a model one unit long
  // spans the page.
  const float scale = definition.width * Tracker::kWorldUnitsPerMetre;
  // With millimetres as world units, a width of 0.21 gives a scale of 210 on all three axes.
  object.SetLocalScale({scale, scale, scale});
  SceneObject& preview = object.AddChild(Tracker::kPreviewObjectName);
  preview.SetLayer(Layers::kTarget);
  // The printed page lies in the target's XZ plane.
  auto& renderer = preview.AddComponent<Renderer>();
  // Local sizes are in page widths: for 0.21 by 0.297 the ratio is about 1.414, which the object's
  // scale of 210 turns back into 297 mm.
  renderer.localBounds = {{0, 0, 0}, {1, 0, definition.height / definition.width}};
  renderer.meshName = "TargetPreview";
  object.AddComponent<TargetBehaviour>(definition);
  auto& sheet = object.AddComponent<PageSheet>(PageSheet::FindPicture(Screen::Of(engine), dataSetPath, definition.name),
                                              definition.height / definition.width);
  sheet.FindFacing(Screen::Of(engine), dataSetPath, definition.name);
  return object;
}

// Null when the object is gone or carries no TargetBehaviour; callers use this as the test for a
// usable target.
TargetBehaviour* BehaviourOf(const ObjectRef& object) {
  SceneObject* o = object.Get();
  return o ? o->GetComponent<TargetBehaviour>() : nullptr;
}

}  // namespace

// ---- statuses -------------------------------------------------------------

const char* TargetStatusName(TargetStatus status) {
  // A value outside the table gives "?" instead of reading past its end.
  auto i = static_cast<size_t>(status);
  return i < kStatusNames.size() ? kStatusNames[i] : "?";
}

// The match is exact, case included; a name not in the table, "?" among them, gives nothing.
std::optional<TargetStatus> TargetStatusFromName(std::string_view name) {
  for (size_t i = 0; i < kStatusNames.size(); ++i)
    if (name == kStatusNames[i]) return static_cast<TargetStatus>(i);
  return std::nullopt;
}

// ---- backends -------------------------------------------------------------

bool TrackerBackend::DataSetExists(const std::string& xmlPath) const {
  // The error_code overload makes an unreadable path count as absent instead of throwing.
  std::error_code ec;
  return std::filesystem::is_regular_file(xmlPath, ec);
}
// These hooks do nothing by default, so a backend overrides just the steps it needs to hear of.
void TrackerBackend::LoadDataSet(const DataSet&) {}
void TrackerBackend::ActivateDataSet(const DataSet&) {}
void TrackerBackend::DeactivateDataSet(const DataSet&) {}
void TrackerBackend::ForgetDataSet(const DataSet&) {}
void TrackerBackend::Start() {}
void TrackerBackend::Stop() {}

// Hands over the whole queue as one measurement and empties it, so a scripted change is delivered
// once. There is no frame in it, so PlaceCamera leaves the field of view and lens shift alone.
std::vector<TrackerMeasurement> ScriptedTrackerBackend::Poll(unsigned long, double) {
  if (queued_.empty()) return {};
  return {{std::nullopt, std::exchange(queued_, {})}};
}

// ---- DataSet --------------------------------------------------------------

bool DataSet::Load(const std::string& absolutePath) {
  auto fail = [&](const std::string& cause) {
    Log::Error("cannot load data set " + absolutePath + ": " + cause);
    return false;
  };
  // A data set loads successfully at most once. After a failed load loaded_ is still false, so
  // another attempt is allowed.
  if (destroyed_) return fail("the data set has been destroyed");
  if (loaded_) return fail("the data set was already loaded from " + path_);
  if (!IsAbsolute(absolutePath)) return fail("not an absolute path");
  try {
    // Targets and path are set before the backend is called because it receives this object and
    // may read them. If it throws, both are cleared again, so no half-loaded state remains.
    targets_ = ReadTargetList(absolutePath);
    path_ = absolutePath;
    backend_->LoadDataSet(*this);
  } catch (const std::exception& e) {
    targets_.clear();
    path_.clear();
    return fail(e.what());
  }
  loaded_ = true;
  return true;
}

// ---- ImageTracker ---------------------------------------------------------

bool ImageTracker::DataSetExists(const std::string& absolutePath) const {
  // A relative path answers false without asking the backend, in line with Load, which refuses
  // such paths.
  return IsAbsolute(absolutePath) && tracker_.Backend().DataSetExists(absolutePath);
}

std::shared_ptr<DataSet> ImageTracker::CreateDataSet() {
  // The tracker and the caller share ownership, so a caller's pointer outlives DestroyAllDataSets;
  // destroyed_ then makes Load and ActivateDataSet refuse it.
  dataSets_.push_back(std::shared_ptr<DataSet>(new DataSet(tracker_.Backend())));
  return dataSets_.back();
}

bool ImageTracker::ActivateDataSet(DataSet& dataSet) {
  std::vector<Tracker::TargetRecord>& targets = tracker_.targets_;
  auto fail = [&](const std::string& cause) {
    Log::Error("cannot activate data set " + (dataSet.path_.empty() ? "(not loaded)" : dataSet.path_) + ": " +
               cause);
    return false;
  };
  // Finds the owning pointer, which the target records copy so that they keep the data set alive.
  auto it = std::find_if(dataSets_.begin(), dataSets_.end(), [&](const auto& d) { return d.get() == &dataSet; });
  // Tested before membership because destroying the data sets also empties dataSets_; the other
  // order would report the wrong cause.
  if (dataSet.destroyed_) return fail("the data set has been destroyed");
  if (it == dataSets_.end()) return fail("not a data set of this tracker");
  if (!dataSet.loaded_) return fail("the data set has not been loaded");
  if (dataSet.active_) return true;
  try {
    // The backend goes first: if it throws, no flag, record or object has changed yet.
    tracker_.Backend().ActivateDataSet(dataSet);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  dataSet.active_ = true;
  for (const TargetDefinition& definition : dataSet.targets_) {
    auto same = [&](const Tracker::TargetRecord& r) {
      return r.dataSet.get() == &dataSet && r.name == definition.name;
    };
    // Deactivation leaves records and objects in place, so activating again reuses them, with
    // whatever was attached to them, and creates just the missing ones.
    auto record = std::find_if(targets.begin(), targets.end(), same);
    if (record != targets.end()) {
      if (record->object) continue;
      // Its object was destroyed by someone else: the target comes back last.
      targets.erase(record);
    }
    targets.push_back(
        {*it, definition.name, ObjectRef(&CreateTargetObject(tracker_.engine_, dataSet.path_, definition))});
  }
  return true;
}

// Stops the reports but keeps the objects. Unlike a repeated activation, deactivating an inactive
// data set is an error.
bool ImageTracker::DeactivateDataSet(DataSet& dataSet) {
  if (!dataSet.active_) {
    Log::Error("cannot deactivate data set " + dataSet.path_ + ": it is not active");
    return false;
  }
  tracker_.Backend().DeactivateDataSet(dataSet);
  dataSet.active_ = false;
  // Targets that still have a pose are queued, so their handlers hear NO_POSE from the next Step
  // and not from inside this call.
  for (const Tracker::TargetRecord& r : tracker_.targets_)
    if (r.dataSet.get() == &dataSet)
      if (auto* b = BehaviourOf(r.object); b && b->Status() != TargetStatus::NO_POSE)
        tracker_.pendingLost_.push_back(r.object);
  return true;
}

// Takes everything down without telling handlers: the target objects go too, and the queue of lost
// targets is dropped with them.
void ImageTracker::DestroyAllDataSets() {
  for (auto& dataSet : dataSets_) {
    if (dataSet->active_) tracker_.Backend().DeactivateDataSet(*dataSet);
    tracker_.Backend().ForgetDataSet(*dataSet);
    dataSet->active_ = false;
    // Marks the data set for callers who still hold it, since clearing the list gives up just the
    // tracker's share.
    dataSet->destroyed_ = true;
  }
  dataSets_.clear();
  for (Tracker::TargetRecord& r : tracker_.targets_)
    if (SceneObject* o = r.object.Get()) SceneObject::Destroy(o);
  tracker_.targets_.clear();
  tracker_.pendingLost_.clear();
}

// Starting twice is harmless. A backend that throws is logged and leaves started_ false, so a
// later call tries again.
bool ImageTracker::Start() {
  if (started_) return true;
  try {
    tracker_.Backend().Start();
  } catch (const std::exception& e) {
    Log::Error(std::string("the tracker cannot start: ") + e.what());
    return false;
  }
  started_ = true;
  return true;
}

bool ImageTracker::Stop() {
  if (!started_) return true;
  tracker_.Backend().Stop();
  started_ = false;
  // Forgets the centre page, so the first measurement after a restart chooses one afresh.
  tracker_.centre_.clear();
  return true;
}

// ---- TargetBehaviour ------------------------------------------------------

int TargetBehaviour::RegisterStatusHandler(StatusHandler handler) {
  int id = nextId_++;
  // Held by shared_ptr because deliveries loop over a copy of the list: the copy keeps a running
  // handler alive, and an id set to 0 is seen through both lists.
  handlers_.push_back(std::make_shared<Registration>(Registration{id, std::move(handler)}));
  return id;
}

void TargetBehaviour::UnregisterStatusHandler(int id) {
  for (auto& r : handlers_)
    if (r->id == id) r->id = 0;  // 0: removed; a delivery in progress skips it
  handlers_.erase(std::remove_if(handlers_.begin(), handlers_.end(), [](const auto& r) { return r->id == 0; }),
                  handlers_.end());
}

void TargetBehaviour::ChangeStatus(TargetStatus now) {
  if (now == status_) return;
  // The new status is stored before any handler runs, so a handler that asks for Status() gets the
  // new value.
  TargetStatus previous = std::exchange(status_, now);
  if (auto* page = Object().GetComponent<PageSheet>())
    page->seen = now == TargetStatus::DETECTED || now == TargetStatus::TRACKED || now == TargetStatus::EXTENDED_TRACKED;
  // A copy, because a handler may register or unregister others. One added during this loop is not
  // called here; TellHandlersTheStatus catches it up.
  auto handlers = handlers_;
  for (const auto& r : handlers) {
    if (r->id == 0) continue;
    // Noted before the call, so that TellHandlersTheStatus does not deliver the same change again.
    r->heard = now;
    r->handler(previous, now);
  }
}

// Catches up handlers that missed a change, such as those registered after it. One whose last
// heard status is NO_POSE while the target is TRACKED is called once with (NO_POSE, TRACKED).
void TargetBehaviour::TellHandlersTheStatus() {
  // The usual case in a frame: everyone is up to date, and the list need not be copied.
  if (std::all_of(handlers_.begin(), handlers_.end(), [&](const auto& r) { return r->heard == status_; })) return;
  auto handlers = handlers_;
  for (const auto& r : handlers) {
    if (r->id == 0 || r->heard == status_) continue;
    TargetStatus previous = std::exchange(r->heard, status_);
    r->handler(previous, status_);
  }
}

void TargetPreviewRemover::OnStarted() {
  if (SceneObject* preview = Object().FindChild(Tracker::kPreviewObjectName)) SceneObject::Destroy(preview);
}

// ---- Tracker --------------------------------------------------------------

Tracker& Tracker::Of(Engine& engine) { return static_cast<Tracker&>(engine.Service(ServiceSlot::Tracker)); }

Tracker::Tracker(Engine& engine, std::shared_ptr<TrackerBackend> backend, std::shared_ptr<CameraSource> camera)
    : engine_(engine), backend_(std::move(backend)), camera_(std::move(camera)) {}

// Callers may hold data sets longer than the tracker lives. The mark makes a later Load fail
// before it touches the backend.
Tracker::~Tracker() {
  if (imageTracker_)
    for (auto& dataSet : imageTracker_->dataSets_) dataSet->destroyed_ = true;
}

// Later calls do nothing. A backend that fails to start still leaves the tracker initialised;
// ImageTracker::Start can then be called again.
void Tracker::Init() {
  if (initialised_) return;
  initialised_ = true;
  imageTracker_.reset(new ImageTracker(*this));
  Log::Info("tracker initialised");
  imageTracker_->Start();
}

ImageTracker& Tracker::GetImageTracker() {
  if (!initialised_) throw std::logic_error("the tracker is not initialised (Tracker::Init has not run)");
  return *imageTracker_;
}

// Includes targets of inactive data sets, and leaves out those whose object or behaviour is gone.
std::vector<Tracker::KnownTarget> Tracker::KnownTargets() const {
  std::vector<KnownTarget> known;
  for (const TargetRecord& r : targets_)
    if (auto* b = BehaviourOf(r.object)) known.push_back({r.name, r.object, b->Status()});
  return known;
}

void Tracker::QueueStatus(const std::string& targetName, TargetStatus status) {
  if (!initialised_) throw std::logic_error("the tracker is not initialised (Tracker::Init has not run)");
  auto* scripted = dynamic_cast<ScriptedTrackerBackend*>(backend_.get());
  if (!scripted)
    throw std::logic_error(std::string("status changes are scripted only with the scripted tracker, not the ") +
                           backend_->Name() + " one");
  // Data sets may share a target name: one active holder is enough, and the two flags tell an
  // inactive target from an unknown one in the error.
  bool known = false, active = false;
  for (const TargetRecord& r : targets_) {
    if (r.name != targetName || !r.object) continue;
    known = true;
    active = active || r.dataSet->IsActive();
  }
  if (!active) {
    if (known) throw std::invalid_argument("target \"" + targetName + "\" is in no active data set");
    std::string names;
    for (const KnownTarget& k : KnownTargets()) names += (names.empty() ? "" : ", ") + k.name;
    throw std::invalid_argument("no target named \"" + targetName + "\" (known targets: " +
                                (names.empty() ? "none" : names) + ")");
  }
  // Queued without a pose, so the target changes status but does not move. The next Step takes it,
  // and drops it if the image tracker is stopped then.
  scripted->Queue({targetName, status, std::nullopt});
}

void Tracker::Step(Engine& engine) {
  if (!initialised_) return;
  // Drained every frame, so that nothing observed while stopped is kept.
  std::vector<TrackerMeasurement> measurements = backend_->Poll(engine.FrameCount(), engine.Time());

  // Swapped out first, since a NO_POSE handler may deactivate another data set and so add to the
  // queue; such entries wait for the next Step. This runs even while the tracker is stopped.
  auto lost = std::exchange(pendingLost_, {});
  for (const ObjectRef& object : lost)
    if (auto* b = BehaviourOf(object)) b->ChangeStatus(TargetStatus::NO_POSE);

  if (!imageTracker_->IsStarted()) return;
  for (const TrackerMeasurement& measurement : measurements) {
    // The camera is placed before the targets because their world poses are worked out from its
    // new pose.
    const Placement placement = PlaceCamera(measurement);
    for (const TargetReport& report : measurement.targets) {
      // The centre stays where it is.
      std::optional<Pose> world;
      // Both sides point into measurement.targets, so comparing addresses singles out the one
      // report the camera was placed from, even if a name occurs twice.
      if (report.pose && &report != placement.centre) world = ToWorld(placement.camera, *report.pose);
      // Handlers may change the tracker; work on what it was at this report.
      // A report for a target that is no longer known (its data set was
      // destroyed after the backend saw it) is dropped.
      std::vector<TargetRecord> matching;
      for (const TargetRecord& r : targets_)
        if (r.name == report.targetName && r.dataSet->IsActive()) matching.push_back(r);
      for (const TargetRecord& r : matching) {
        // Checked again because a handler run for an earlier record may have deactivated or
        // destroyed this data set.
        if (!r.dataSet->IsActive()) continue;
        SceneObject* object = r.object.Get();
        auto* b = BehaviourOf(r.object);
        if (!b) continue;
        // Moved before the status changes, so handlers already see the target at its new place.
        if (world) {
          object->SetWorldPosition(world->position);
          object->SetWorldRotation(world->rotation);
        }
        b->ChangeStatus(report.status);
      }
    }
  }
  // By index: a handler may change the list; a record is not used after
  // its behaviour's handlers ran.
  for (size_t i = 0; i < targets_.size(); ++i) {
    const TargetRecord& r = targets_[i];
    if (!r.dataSet->IsActive()) continue;
    if (auto* b = BehaviourOf(r.object)) b->TellHandlersTheStatus();
  }
}

// The first record with this name that still has a behaviour, whether or not its data set is
// active.
SceneObject* Tracker::ObjectOf(const std::string& name) const {
  for (const TargetRecord& r : targets_)
    if (r.name == name && BehaviourOf(r.object)) return r.object.Get();
  return nullptr;
}

// Fits the lens to the frame, then turns the measurement round: the centre page keeps its world
// pose and the camera is moved to where it must have been to see the page so. The result tells
// Step the camera pose and which report was the centre.
Tracker::Placement Tracker::PlaceCamera(const TrackerMeasurement& measurement) {
  Camera* main = Camera::Main(engine_);
  if (main && measurement.frame) {
    const Screen& shown = Screen::Of(engine_);
    const PixelSize screen{shown.Width(), shown.Height()};
    // Computed from the present screen size with each frame, so a resized screen is followed.
    main->fieldOfView = float(CoverFieldOfView(measurement.frame->intrinsics, measurement.frame->size, screen));
    main->lensShift = CoverLensShift(measurement.frame->intrinsics, measurement.frame->size, screen);
  }
  // The page the world is centred on while it has a pose; else the first
  // page of this measurement that has one.
  auto placed = [&](const TargetReport& r) {
    return r.pose && r.status != TargetStatus::NO_POSE && ObjectOf(r.targetName);
  };
  const TargetReport* centre = nullptr;
  // Staying with the earlier centre while it has a pose keeps the world from jumping when another
  // page comes into view or is listed first.
  for (const TargetReport& r : measurement.targets)
    if (!centre_.empty() && r.targetName == centre_ && placed(r)) centre = &r;
  if (!centre) {
    // With no page to take over, the name stays empty and the next page that has a pose becomes
    // the centre.
    centre_.clear();
    for (const TargetReport& r : measurement.targets)
      if (placed(r)) {
        centre = &r;
        break;
      }
  }
  if (!main) return {};
  // Nothing to place the camera by, so it stays put and its present pose serves for the reports.
  if (!centre) return {{main->Object().WorldPosition(), main->Object().WorldRotation()}, nullptr};
  SceneObject* page = ObjectOf(centre->targetName);
  centre_ = centre->targetName;
  // With the page unrotated at the origin and measured at (0, 0, 400), the camera lands at (0, 0,
  // -400) and looks along +Z at the page.
  const Pose camera = CameraFromObject({page->WorldPosition(), page->WorldRotation()}, *centre->pose);
  main->Object().SetWorldPosition(camera.position);
  main->Object().SetWorldRotation(camera.rotation);
  return {camera, centre};
}

bool Tracker::SetFocusMode(FocusMode mode) {
  // A real camera answers for itself; without one the scripted camera
  // answers as tests and scenarios set it.
  bool accepted = dynamic_cast<NoCameraSource*>(camera_.get())
                      ? mode != FocusMode::ContinuousAuto || continuousFocus_
                      : camera_->SetFocusMode(mode);
  // Counts accepted requests for a single focus run, from a real camera and from the scripted
  // answer alike.
  if (accepted && mode == FocusMode::TriggerAuto) ++focusRuns_;
  return accepted;
}

}  // namespace quandelle
