#include "platform/view/gestures.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/core/engine_services.h"
#include "platform/core/physics.h"

namespace quandelle {
namespace {

enum class Kind { Tap, Pinch, Drag };

struct Registration {
  Kind kind;
  const Behaviour* owner;
  ObjectRef ownerObject;  // empty once the owner is gone with its object
  Gestures::TapHandler tap;
  Gestures::PinchHandler pinch;
  Gestures::DragHandler drag;
  bool ownCamera = false;  // taps through `camera` instead of the main one
  ObjectRef camera;
  bool removed = false;
};

struct Event {
  enum class Type { TapAt, TapObject, TapNothing, Pinch, Drag } type;
  ScreenVector screenPoint;
  ObjectRef object;
  std::optional<Vec3> worldPoint;
  PinchGesture pinch;
  DragGesture drag;
};

// Main thread only, like everything here.
struct GestureService : EngineService {
  std::vector<std::shared_ptr<Registration>> registrations;
  std::vector<Event> queue;
  bool pinchInProgress = false;
  bool dragInProgress = false;

  // Step 3: tap, pinch and drag, after the UI saw the same touch.
  void Step(Engine&) override;
};

const ServiceRegistration registration(ServiceSlot::Gestures, [](Engine&, Backends&) -> std::unique_ptr<EngineService> {
  return std::make_unique<GestureService>();
});

GestureService& G() { return CurrentService<GestureService>(ServiceSlot::Gestures); }

void Add(std::shared_ptr<Registration> r) { G().registrations.push_back(std::move(r)); }

void Enqueue(Event e) { G().queue.push_back(std::move(e)); }

bool Receives(const Registration& r) {
  if (r.removed || !r.ownerObject) return false;
  return r.owner->IsActiveAndEnabled();
}

// The camera that a registration sees taps through, or nullptr.
const Camera* CameraOf(const Registration& r) {
  const Camera* cam = nullptr;
  if (r.ownCamera) {
    if (r.camera) cam = r.camera->GetComponent<Camera>();
  } else {
    cam = Camera::Main();
  }
  return cam && cam->IsActiveAndEnabled() ? cam : nullptr;
}

int32_t TapMask(const Camera* cam) {
  int32_t mask = cam ? cam->cullingMask : Layers::kEverything;
  return mask & Layers::kDefaultRaycastMask;
}

TapGesture TapFor(const Registration& r, const Event& e) {
  TapGesture tap;
  const Camera* cam = CameraOf(r);
  switch (e.type) {
    case Event::Type::TapAt: {
      if (!cam) break;
      RaycastHit hit;
      if (Physics::Raycast(cam->GetEngine(), cam->ScreenPointToRay(e.screenPoint.x, e.screenPoint.y), hit,
                           Physics::kInfinity, TapMask(cam))) {
        tap.selection = hit.object;
        tap.hitPoint = hit.point;
      }
      break;
    }
    case Event::Type::TapObject: {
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
    default:
      break;
  }
  return tap;
}

void Deliver(GestureService& g) {
  auto& registrations = g.registrations;
  registrations.erase(std::remove_if(registrations.begin(), registrations.end(),
                                     [](const auto& r) { return r->removed || !r->ownerObject; }),
                      registrations.end());
  // Gestures queued by a handler are for the next frame.
  auto events = std::move(g.queue);
  g.queue.clear();
  for (const Event& e : events) {
    Kind kind = e.type == Event::Type::Pinch ? Kind::Pinch : e.type == Event::Type::Drag ? Kind::Drag : Kind::Tap;
    // Registrations made by a handler hear the next gesture, not this one.
    auto receivers = registrations;
    for (const auto& r : receivers) {
      if (r->kind != kind || !Receives(*r)) continue;
      switch (kind) {
        case Kind::Tap: r->tap(TapFor(*r, e)); break;
        case Kind::Pinch: r->pinch(e.pinch); break;
        case Kind::Drag: r->drag(e.drag); break;
      }
    }
  }
}

std::shared_ptr<Registration> Make(Kind kind, Behaviour& owner) {
  auto r = std::make_shared<Registration>();
  r->kind = kind;
  r->owner = &owner;
  r->ownerObject = ObjectRef(&owner.Object());
  return r;
}

void ContinuousPhase(bool& inProgress, GesturePhase phase, const char* what) {
  bool ok = phase == GesturePhase::Began ? !inProgress : inProgress;
  if (!ok)
    throw std::logic_error(std::string(what) + " " + GesturePhaseName(phase) +
                           (phase == GesturePhase::Began ? ": a " + std::string(what) + " is already in progress"
                                                         : ": no " + std::string(what) + " has begun"));
  inProgress = phase != GesturePhase::Ended;
}

void QueuePinch(GesturePhase phase, float delta) {
  ContinuousPhase(G().pinchInProgress, phase, "pinch");
  Event e{Event::Type::Pinch, {}, {}, {}, {phase, delta}, {}};
  Enqueue(std::move(e));
}

void QueueDrag(GesturePhase phase, ScreenVector movement) {
  ContinuousPhase(G().dragInProgress, phase, "drag");
  Event e{Event::Type::Drag, {}, {}, {}, {}, {phase, movement}};
  Enqueue(std::move(e));
}

}  // namespace

void GestureService::Step(Engine&) { Deliver(*this); }

const char* GesturePhaseName(GesturePhase phase) {
  switch (phase) {
    case GesturePhase::None: return "None";
    case GesturePhase::Began: return "Began";
    case GesturePhase::Updated: return "Updated";
    case GesturePhase::Ended: return "Ended";
  }
  return "?";
}

void Gestures::OnTap(Behaviour& owner, TapHandler handler, ObjectRef camera) {
  auto r = Make(Kind::Tap, owner);
  r->tap = std::move(handler);
  r->ownCamera = static_cast<bool>(camera);
  r->camera = camera;
  Add(std::move(r));
}

void Gestures::OnPinch(Behaviour& owner, PinchHandler handler) {
  auto r = Make(Kind::Pinch, owner);
  r->pinch = std::move(handler);
  Add(std::move(r));
}

void Gestures::OnDrag(Behaviour& owner, DragHandler handler) {
  auto r = Make(Kind::Drag, owner);
  r->drag = std::move(handler);
  Add(std::move(r));
}

void Gestures::RemoveAll(const Behaviour& owner) {
  // A behaviour that outlives its engine (destroyed after it) has nothing
  // registered any more.
  if (!Engine::Exists()) return;
  auto& registrations = G().registrations;
  for (auto& r : registrations)
    if (r->owner == &owner) r->removed = true;
  registrations.erase(
      std::remove_if(registrations.begin(), registrations.end(), [](const auto& r) { return r->removed; }),
      registrations.end());
}

void Gestures::QueueTapAt(ScreenVector screenPoint) {
  Event e{Event::Type::TapAt, screenPoint, {}, {}, {}, {}};
  Enqueue(std::move(e));
}

void Gestures::TapObject(ObjectRef object, std::optional<Vec3> worldPoint) {
  Event e{Event::Type::TapObject, {}, object, worldPoint, {}, {}};
  Enqueue(std::move(e));
}

void Gestures::TapNothing() {
  Event e{Event::Type::TapNothing, {}, {}, {}, {}, {}};
  Enqueue(std::move(e));
}

void Gestures::PinchBegin() { QueuePinch(GesturePhase::Began, 0); }
void Gestures::PinchUpdate(float delta) { QueuePinch(GesturePhase::Updated, delta); }
void Gestures::PinchEnd() { QueuePinch(GesturePhase::Ended, 0); }
void Gestures::DragBegin() { QueueDrag(GesturePhase::Began, {}); }
void Gestures::DragUpdate(ScreenVector movement) { QueueDrag(GesturePhase::Updated, movement); }
void Gestures::DragEnd() { QueueDrag(GesturePhase::Ended, {}); }
bool Gestures::PinchInProgress() { return G().pinchInProgress; }
bool Gestures::DragInProgress() { return G().dragInProgress; }

size_t Gestures::Pending() { return G().queue.size(); }

}  // namespace quandelle
