/*
 * Queues tap, pinch and drag events and later hands them to the handlers that behaviours
 * registered. The entry points only append to queue_; Step empties it in order and offers each
 * event to the registrations of the same kind whose owner can receive at that moment. A tap's
 * selection is worked out per receiver during delivery, since receivers may look through different
 * cameras, while pinch and drag values pass through as queued. The phase order of pinch and drag
 * is checked when they are queued, so their in-progress flags run ahead of delivery.
 */
#include "platform/view/gestures.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/core/engine_services.h"
#include "platform/core/physics.h"

namespace quandelle {

enum class GestureKind { Tap, Pinch, Drag };

// One handler of one behaviour; only the handler that matches `kind` is set. Held by shared_ptr so
// that the copy of the list Step walks keeps it alive after RemoveAll has dropped it.
struct Gestures::Registration {
  GestureKind kind;
  // Not owning; followed only after ownerObject has been found non-empty.
  const Behaviour* owner;
  ObjectRef ownerObject;  // empty once the owner is gone with its object
  TapHandler tap;
  PinchHandler pinch;
  DragHandler drag;
  // Kept apart from `camera` because that reference can become empty later: a lost camera must
  // still differ from none given, or the taps would fall back to the main one.
  bool ownCamera = false;  // taps through `camera` instead of the main one
  ObjectRef camera;
  bool removed = false;
};

// Only the fields its type needs are filled. The queueing methods initialise it by position, so
// moving or adding a field means changing each of those initialisers.
struct Gestures::Event {
  enum class Type { TapAt, TapObject, TapNothing, Pinch, Drag } type;
  ScreenVector screenPoint;
  ObjectRef object;
  std::optional<Vec3> worldPoint;
  PinchGesture pinch;
  DragGesture drag;
};

namespace {

using Kind = GestureKind;

const ServiceRegistration registration(ServiceSlot::Gestures, [](Engine&, Backends&) -> std::unique_ptr<EngineService> {
  return std::make_unique<Gestures>();
});

// A template because Registration is private to Gestures: a free function cannot name it but can
// deduce it. The order of the tests matters, as `owner` may dangle once ownerObject is empty.
template <class R>
bool Receives(const R& r) {
  if (r.removed || !r.ownerObject) return false;
  return r.owner->IsActiveAndEnabled();
}

// The camera that a registration sees taps through, or nullptr.
template <class R>
const Camera* CameraOf(Engine& engine, const R& r) {
  const Camera* cam = nullptr;
  if (r.ownCamera) {
    if (r.camera) cam = r.camera->template GetComponent<Camera>();
  } else {
    cam = Camera::Main(engine);
  }
  return cam && cam->IsActiveAndEnabled() ? cam : nullptr;
}

// Without a camera the mask starts from every layer, so a scripted tap on an object still works;
// the default raycast mask is applied either way.
int32_t TapMask(const Camera* cam) {
  int32_t mask = cam ? cam->cullingMask : Layers::kEverything;
  return mask & Layers::kDefaultRaycastMask;
}

// Builds the tap as one receiver sees it. Every path that finds no target leaves the default
// TapGesture, so the handler is still called, with an empty selection.
template <class R, class E>
TapGesture TapFor(Engine& engine, const R& r, const E& e) {
  TapGesture tap;
  const Camera* cam = CameraOf(engine, r);
  switch (e.type) {
    case E::Type::TapAt: {
      if (!cam) break;
      RaycastHit hit;
      if (Physics::Raycast(engine, cam->ScreenPointToRay(e.screenPoint.x, e.screenPoint.y), hit,
                           Physics::kInfinity, TapMask(cam))) {
        tap.selection = hit.object;
        tap.hitPoint = hit.point;
      }
      break;
    }
    case E::Type::TapObject: {
      SceneObject* o = e.object.Get();
      if (!o || !o->ActiveInHierarchy() || !Layers::Contains(TapMask(cam), o->Layer())) break;
      bool enabledBox = false;
      for (auto& c : o->Components())
        if (auto* b = dynamic_cast<BoxCollider*>(c.get()); b && b->enabled) enabledBox = true;
      if (!enabledBox) break;
      tap.selection = e.object;
      tap.hitPoint = e.worldPoint ? *e.worldPoint : o->WorldPosition();
      break;
    }
    // TapNothing needs no work: the empty tap is its answer.
    default:
      break;
  }
  return tap;
}

// Began needs the flag clear, the other phases need it set. For example, Ended with no pinch
// running throws "pinch Ended: no pinch has begun". The throw comes before the flag changes, so a
// rejected call leaves the state as it was.
void ContinuousPhase(bool& inProgress, GesturePhase phase, const char* what) {
  bool ok = phase == GesturePhase::Began ? !inProgress : inProgress;
  if (!ok)
    throw std::logic_error(std::string(what) + " " + GesturePhaseName(phase) +
                           (phase == GesturePhase::Began ? ": a " + std::string(what) + " is already in progress"
                                                         : ": no " + std::string(what) + " has begun"));
  inProgress = phase != GesturePhase::Ended;
}

}  // namespace

Gestures::Gestures() = default;
Gestures::~Gestures() = default;

Gestures& Gestures::Of(Engine& engine) { return ServiceOf<Gestures>(engine, ServiceSlot::Gestures); }

void Gestures::Add(std::shared_ptr<Registration> r) { registrations_.push_back(std::move(r)); }

void Gestures::Enqueue(Event e) { queue_.push_back(std::move(e)); }

void Gestures::Step(Engine& engine) {
  // Drops registrations whose owner's object has gone, since nothing calls RemoveAll for them
  // here.
  registrations_.erase(std::remove_if(registrations_.begin(), registrations_.end(),
                                      [](const auto& r) { return r->removed || !r->ownerObject; }),
                       registrations_.end());
  // Gestures queued by a handler are for the next frame.
  auto events = std::move(queue_);
  // A moved-from vector has no guaranteed contents, so it is cleared before handlers can queue
  // into it.
  queue_.clear();
  for (const Event& e : events) {
    Kind kind = e.type == Event::Type::Pinch ? Kind::Pinch : e.type == Event::Type::Drag ? Kind::Drag : Kind::Tap;
    // Registrations made by a handler hear the next gesture, not this one.
    auto receivers = registrations_;
    for (const auto& r : receivers) {
      // Tested again for each receiver, so a handler that disables or removes a later one stops it
      // from getting this same event.
      if (r->kind != kind || !Receives(*r)) continue;
      switch (kind) {
        // Computed just before the call, so it sees what earlier handlers did to the scene.
        case Kind::Tap: r->tap(TapFor(engine, *r, e)); break;
        case Kind::Pinch: r->pinch(e.pinch); break;
        case Kind::Drag: r->drag(e.drag); break;
      }
    }
  }
}

void Gestures::QueuePinch(GesturePhase phase, float delta) {
  // Checked before queueing: an out-of-order phase throws and adds nothing to the queue.
  ContinuousPhase(pinchInProgress_, phase, "pinch");
  Enqueue(Event{Event::Type::Pinch, {}, {}, {}, {phase, delta}, {}});
}

void Gestures::QueueDrag(GesturePhase phase, ScreenVector movement) {
  ContinuousPhase(dragInProgress_, phase, "drag");
  Enqueue(Event{Event::Type::Drag, {}, {}, {}, {}, {phase, movement}});
}

const char* GesturePhaseName(GesturePhase phase) {
  switch (phase) {
    case GesturePhase::None: return "None";
    case GesturePhase::Began: return "Began";
    case GesturePhase::Updated: return "Updated";
    case GesturePhase::Ended: return "Ended";
  }
  return "?";
}

namespace {
// Fills the fields common to the three kinds; the caller adds the handler. R is given explicitly
// by the member functions, which may name the private type.
template <class R>
std::shared_ptr<R> Make(Kind kind, Behaviour& owner) {
  auto r = std::make_shared<R>();
  r->kind = kind;
  r->owner = &owner;
  r->ownerObject = ObjectRef(&owner.Object());
  return r;
}
}  // namespace

void Gestures::OnTap(Behaviour& owner, TapHandler handler, ObjectRef camera) {
  auto r = Make<Registration>(Kind::Tap, owner);
  r->tap = std::move(handler);
  r->ownCamera = static_cast<bool>(camera);
  r->camera = camera;
  Add(std::move(r));
}

void Gestures::OnPinch(Behaviour& owner, PinchHandler handler) {
  auto r = Make<Registration>(Kind::Pinch, owner);
  r->pinch = std::move(handler);
  Add(std::move(r));
}

void Gestures::OnDrag(Behaviour& owner, DragHandler handler) {
  auto r = Make<Registration>(Kind::Drag, owner);
  r->drag = std::move(handler);
  Add(std::move(r));
}

// Marks before erasing, because Step may be walking its own copy of the list, where only the
// `removed` flag can stop further calls.
void Gestures::RemoveAll(const Behaviour& owner) {
  for (auto& r : registrations_)
    if (r->owner == &owner) r->removed = true;
  std::erase_if(registrations_, [](const auto& r) { return r->removed; });
}

// Stores just the point; the ray is cast in Step, with the camera as it stands then.
void Gestures::QueueTapAt(ScreenVector screenPoint) {
  Enqueue(Event{Event::Type::TapAt, screenPoint, {}, {}, {}, {}});
}

void Gestures::TapObject(ObjectRef object, std::optional<Vec3> worldPoint) {
  Enqueue(Event{Event::Type::TapObject, {}, object, worldPoint, {}, {}});
}

void Gestures::TapNothing() {
  Enqueue(Event{Event::Type::TapNothing, {}, {}, {}, {}, {}});
}

// Begin, PinchUpdate(12) and end before one Step queue three events, delivered there with deltas
// 0, 12 and 0.
void Gestures::PinchBegin() { QueuePinch(GesturePhase::Began, 0); }
void Gestures::PinchUpdate(float delta) { QueuePinch(GesturePhase::Updated, delta); }
void Gestures::PinchEnd() { QueuePinch(GesturePhase::Ended, 0); }
void Gestures::DragBegin() { QueueDrag(GesturePhase::Began, {}); }
void Gestures::DragUpdate(ScreenVector movement) { QueueDrag(GesturePhase::Updated, movement); }
void Gestures::DragEnd() { QueueDrag(GesturePhase::Ended, {}); }
// Step takes the queue before delivering, so a handler asking this counts only gestures queued
// since.
size_t Gestures::Pending() const { return queue_.size(); }

}  // namespace quandelle
