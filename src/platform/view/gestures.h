// Gestures: tap, pinch and drag, delivered to the behaviours that asked.
//
// A behaviour registers handlers for itself
// (Gestures::Of(GetEngine()).OnTap(*this, ...)); every gesture goes to every handler whose behaviour is active and enabled
// at the moment of delivery, in the order of registration. Registrations end
// with RemoveAll(owner) or when the owner's object is destroyed.
//
// A tap carries its selection, the object whose collider the ray from the
// camera through the touch point hits first (Physics::Raycast with the
// camera's culling mask, IgnoreRaycast excluded), and the world point of
// that hit; a tap that hits nothing has no selection. Each handler sees the
// tap through its own camera: the one given at registration (the lock
// camera's controller), or else Camera::Main(engine); a camera given at
// registration that is disabled, inactive or gone at the time of a tap
// leaves that handler without a camera (never the main one).
//
// Pinch and drag are continuous: Began, then any number of Updated, then
// Ended, with the pinch's change of finger distance and the drag's finger
// movement since the previous update, in screen pixels (see camera.h for
// screen points).
//
// Gestures come from a backend (the desktop window, touch input) or from
// the scripted entry points below (scenarios, tests). Whatever queues them,
// they are delivered in frame step 3 (FramePhase::Gestures) of the next
// frame that runs, after the UI saw the same touch and before the tracker's
// step 4, in the order they were queued. Registrations and queued gestures
// belong to one engine's gesture service, found with Gestures::Of(engine).
// Everything here is main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/core/behaviour.h"
#include "platform/core/engine_service.h"
#include "platform/view/camera.h"
#include "platform/core/math.h"
#include "platform/core/scene_object.h"

namespace quandelle {

enum class GesturePhase { None, Began, Updated, Ended };

struct TapGesture {
  ObjectRef selection;  // empty when the tap hit nothing
  Vec3 hitPoint;        // world point of the hit; (0, 0, 0) without one

  bool HasSelection() const { return static_cast<bool>(selection); }
};

struct PinchGesture {
  GesturePhase phase = GesturePhase::None;
  // Change of the distance between the fingers since the previous update,
  // positive when they move apart; 0 in Began and Ended.
  float delta = 0;
};

struct DragGesture {
  GesturePhase phase = GesturePhase::None;
  // The finger's movement since the previous update; (0, 0) in Began and
  // Ended.
  ScreenVector movement;
};

const char* GesturePhaseName(GesturePhase phase);

class Gestures : public EngineService {
 public:
  Gestures();
  ~Gestures() override;
  static Gestures& Of(Engine& engine);

  using TapHandler = std::function<void(const TapGesture&)>;
  using PinchHandler = std::function<void(const PinchGesture&)>;
  using DragHandler = std::function<void(const DragGesture&)>;

  // Registration. `camera`: the camera whose view the owner's taps are
  // computed in (an object carrying a Camera); empty: the engine's
  // Camera::Main at the time of each tap.
  void OnTap(Behaviour& owner, TapHandler handler, ObjectRef camera = {});
  void OnPinch(Behaviour& owner, PinchHandler handler);
  void OnDrag(Behaviour& owner, DragHandler handler);
  // Ends every registration of `owner`; one in the middle of a delivery
  // gets no further gesture, not even the rest of the current one.
  void RemoveAll(const Behaviour& owner);

  // Backend side: a tap at a screen point, ray cast through each receiver's
  // camera when it is delivered (no camera: no selection).
  void QueueTapAt(ScreenVector screenPoint);

  // Scripted side.
  // A tap that hits `object` first, at `worldPoint` or else at the object's
  // world position, without a ray cast: for each receiver the object is the
  // selection when, at delivery, it still exists, is active in the
  // hierarchy, has an enabled BoxCollider and sits on a layer the
  // receiver's camera draws (no camera: any layer) other than IgnoreRaycast;
  // otherwise that receiver's tap has no selection.
  void TapObject(ObjectRef object, std::optional<Vec3> worldPoint = std::nullopt);
  // A tap that hits nothing.
  void TapNothing();
  // Continuous gestures. Throws std::logic_error when the phases come out
  // of order (an update or end without a begin, a second begin).
  void PinchBegin();
  void PinchUpdate(float delta);
  void PinchEnd();
  void DragBegin();
  void DragUpdate(ScreenVector movement);
  void DragEnd();
  bool PinchInProgress() const { return pinchInProgress_; }
  bool DragInProgress() const { return dragInProgress_; }

  // Gestures queued and not yet delivered.
  size_t Pending() const;

  // Step 3: tap, pinch and drag, after the UI saw the same touch.
  void Step(Engine& engine) override;

 private:
  struct Registration;
  struct Event;
  void Add(std::shared_ptr<Registration> registration);
  void Enqueue(Event event);
  void QueuePinch(GesturePhase phase, float delta);
  void QueueDrag(GesturePhase phase, ScreenVector movement);

  std::vector<std::shared_ptr<Registration>> registrations_;
  std::vector<Event> queue_;
  bool pinchInProgress_ = false;
  bool dragInProgress_ = false;
};

}  // namespace quandelle
