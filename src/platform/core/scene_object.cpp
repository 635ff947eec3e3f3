/*
 * Implements the scene tree: objects own their children and components, and carry a local pose
 * from which world poses are computed up the parent chain. ObjectRef handles reach objects through
 * a slot table, so a handle reads null once its object is destroyed. Destroy marks a subtree and
 * queues its top with the engine, leaving the teardown to the destructor. Pose changes mark cached
 * world matrices dirty down the tree, and activity changes refresh the behaviours below.
 */
#include "platform/core/scene_object.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "platform/core/behaviour.h"
#include "platform/core/engine.h"

namespace quandelle {
namespace {

// Relaxed order is enough because the counter only has to give distinct numbers.
std::atomic<uint64_t> nextComponentSerial{1};

// Slot table behind ObjectRef. Slot 0 is never used, so a default handle is
// empty. Main thread only, like the objects themselves.
struct Slot {
  SceneObject* object = nullptr;
  // Raised when the slot is released, so handles made earlier no longer match once the slot is
  // reused.
  uint32_t generation = 1;
};
std::vector<Slot> slots(1);
std::vector<uint32_t> freeSlots;

uint32_t AcquireSlot(SceneObject* object) {
  uint32_t index;
  if (!freeSlots.empty()) {
    index = freeSlots.back();
    freeSlots.pop_back();
  } else {
    index = static_cast<uint32_t>(slots.size());
    slots.emplace_back();
  }
  slots[index].object = object;
  return index;
}

void ReleaseSlot(uint32_t index) {
  if (index == 0 || slots[index].object == nullptr) return;
  slots[index].object = nullptr;
  ++slots[index].generation;
  freeSlots.push_back(index);
}

}  // namespace

Component::Component() : serial_(nextComponentSerial.fetch_add(1, std::memory_order_relaxed)) {}

Engine& Component::GetEngine() const { return Object().GetEngine(); }

Engine* SceneObject::RunningEngine() const { return scene_ ? scene_->engine_ : nullptr; }

Engine& SceneObject::GetEngine() const {
  if (!scene_) throw std::logic_error("object " + name_ + " belongs to no scene");
  return scene_->GetEngine();
}

ObjectRef::ObjectRef(const SceneObject* object) {
  // An object already marked destroyed has slot 0, so a handle made from it stays empty.
  if (object && object->slot_ != 0) {
    slot_ = object->slot_;
    generation_ = slots[slot_].generation;
  }
}

SceneObject* ObjectRef::Get() const {
  if (slot_ == 0 || slot_ >= slots.size()) return nullptr;
  const Slot& s = slots[slot_];
  // A handle to slot 3 at generation 1 stops matching when a release raises the slot to 2, even if
  // a new object sits there.
  return s.generation == generation_ ? s.object : nullptr;
}

SceneObject::SceneObject(std::string name) : name_(std::move(name)) { slot_ = AcquireSlot(this); }

SceneObject::~SceneObject() {
  // Deleted before the end of the frame (with its parent or its scene).
  if (Engine* engine = RunningEngine(); destroyed_ && engine) engine->ForgetQueued(this);
  // Released before the behaviours are told, so handles to this object already read null during
  // Destroying().
  ReleaseSlot(slot_);
  // Behaviours hear of their end while they are whole; then the children go,
  // then this object's components.
  for (auto& c : components_)
    if (auto* b = dynamic_cast<Behaviour*>(c.get())) b->Destroying();
  children_.clear();
  components_.clear();
}

bool SceneObject::ActiveInHierarchy() const {
  for (const SceneObject* o = this; o; o = o->parent_)
    if (!o->activeSelf_) return false;
  return true;
}

void SceneObject::SetActive(bool active) {
  if (activeSelf_ == active) return;
  bool was = ActiveInHierarchy();
  activeSelf_ = active;
  PropagateActive(was);
}

void SceneObject::PropagateActive(bool wasActive) {
  bool now = ActiveInHierarchy();
  if (now == wasActive) return;
  for (auto& c : components_)
    if (auto* b = dynamic_cast<Behaviour*>(c.get())) b->Refresh();
  // A child with its own flag off was inactive before and stays so; one with it on had the same
  // state as this object, so wasActive fits it too.
  for (auto& child : children_)
    if (child->activeSelf_) child->PropagateActive(wasActive);
}

SceneObject& SceneObject::AddChild(std::string name) {
  auto child = std::make_unique<SceneObject>(std::move(name));
  child->parent_ = this;
  child->scene_ = scene_;
  children_.push_back(std::move(child));
  return *children_.back();
}

// Hands ownership to the caller and leaves parent_ and scene_ unchanged; dropping the result
// deletes the object.
std::unique_ptr<SceneObject> SceneObject::DetachFromParent() {
  auto& siblings = parent_ ? parent_->children_ : scene_->roots_;
  auto it = std::find_if(siblings.begin(), siblings.end(),
                         [this](const auto& p) { return p.get() == this; });
  if (it == siblings.end()) throw std::logic_error("object " + name_ + " not found under its parent");
  auto self = std::move(*it);
  siblings.erase(it);
  return self;
}

void SceneObject::SetSceneRecursive(Scene* scene) {
  scene_ = scene;
  for (auto& c : children_) c->SetSceneRecursive(scene);
}

void SceneObject::SetParent(SceneObject* parent, bool worldPositionStays) {
  if (parent == parent_) return;
  for (const SceneObject* p = parent; p; p = p->parent_)
    if (p == this) throw std::invalid_argument("cannot parent " + name_ + " under its own descendant");
  // The world pose and active state must be read while the old parent is still attached.
  Vec3 worldPos = WorldPosition();
  Quat worldRot = WorldRotation();
  Vec3 worldScale = LossyScale();
  bool was = ActiveInHierarchy();
  // Checked before detaching, so this throw leaves the tree unchanged.
  if (!scene_ && !parent_) throw std::logic_error("object " + name_ + " belongs to no scene");
  auto self = DetachFromParent();
  if (parent) {
    parent_ = parent;
    SetSceneRecursive(parent->scene_);
    parent->children_.push_back(std::move(self));
  } else {
    parent_ = nullptr;
    scene_->roots_.push_back(std::move(self));
  }
  MarkWorldDirty();
  if (worldPositionStays) {
    SetWorldPosition(worldPos);
    SetWorldRotation(worldRot);
    Vec3 ps = parent_ ? parent_->LossyScale() : Vec3{1, 1, 1};
    // A world scale of 2 under a parent scale of 4 becomes 0.5 locally; under a zero parent scale
    // the value is kept undivided.
    auto div = [](float a, float b) { return b != 0 ? a / b : a; };
    SetLocalScale({div(worldScale.x, ps.x), div(worldScale.y, ps.y), div(worldScale.z, ps.z)});
  }
  // Comes last so that refreshed behaviours see the final parent and pose.
  PropagateActive(was);
}

SceneObject* SceneObject::FindChild(std::string_view name) const {
  for (auto& c : children_)
    if (c->name_ == name && !c->destroyed_) return c.get();
  return nullptr;
}

// Walks one name at a time: "arm/hand" finds arm, then hand under it. An empty path gives this
// object, and the first missing name ends the walk with null.
SceneObject* SceneObject::FindPath(std::string_view path) const {
  const SceneObject* at = this;
  while (at && !path.empty()) {
    auto cut = path.find('/');
    at = at->FindChild(path.substr(0, cut));
    path = cut == std::string_view::npos ? std::string_view{} : path.substr(cut + 1);
  }
  return const_cast<SceneObject*>(at);
}

SceneObject* SceneObject::FindDescendant(std::string_view name) const {
  for (auto& c : children_) {
    if (c->destroyed_) continue;
    if (c->name_ == name) return c.get();
    if (auto* found = c->FindDescendant(name)) return found;
  }
  return nullptr;
}

Vec3 SceneObject::WorldPosition() const {
  return parent_ ? parent_->TransformPoint(localPosition_) : localPosition_;
}

Quat SceneObject::WorldRotation() const {
  return parent_ ? parent_->WorldRotation() * localRotation_ : localRotation_;
}

Vec3 SceneObject::LossyScale() const {
  return parent_ ? parent_->LossyScale().Scaled(localScale_) : localScale_;
}

void SceneObject::SetWorldPosition(const Vec3& position) {
  SetLocalPosition(parent_ ? parent_->InverseTransformPoint(position) : position);
}

void SceneObject::SetWorldRotation(const Quat& rotation) {
  // Inverse() only flips the vector part, which undoes a rotation when the quaternion has unit
  // length.
  SetLocalRotation(parent_ ? parent_->WorldRotation().Inverse() * rotation : rotation);
}

Vec3 SceneObject::TransformPoint(const Vec3& local) const {
  Vec3 p = localRotation_ * local.Scaled(localScale_) + localPosition_;
  return parent_ ? parent_->TransformPoint(p) : p;
}

Vec3 SceneObject::InverseTransformPoint(const Vec3& world) const {
  // Undoes the ancestors from the root down, then this object's position, rotation and scale, the
  // reverse of TransformPoint. A zero scale has no inverse and yields 0 on its axis.
  Vec3 p = parent_ ? parent_->InverseTransformPoint(world) : world;
  Vec3 r = localRotation_.Inverse() * (p - localPosition_);
  auto div = [](float a, float b) { return b != 0 ? a / b : 0.0f; };
  return {div(r.x, localScale_.x), div(r.y, localScale_.y), div(r.z, localScale_.z)};
}

void SceneObject::Rotate(const Vec3& eulerDegrees) {
  // Turns in the object's own frame, like rotating about its local axes.
  SetLocalRotation((localRotation_ * Quat::Euler(eulerDegrees)).Normalized());
}

void SceneObject::SetLocalPosition(const Vec3& position) {
  localPosition_ = position;
  MarkWorldDirty();
}

void SceneObject::SetLocalRotation(const Quat& rotation) {
  localRotation_ = rotation;
  MarkWorldDirty();
}

void SceneObject::SetLocalScale(const Vec3& scale) {
  localScale_ = scale;
  MarkWorldDirty();
}

void SceneObject::SetLocalPose(const Vec3& position, const Quat& rotation, const Vec3& scale) {
  localPosition_ = position;
  localRotation_ = rotation;
  localScale_ = scale;
  MarkWorldDirty();
}

void SceneObject::MarkWorldDirty() {
  // Stopping here relies on everything below a dirty object being dirty too. LocalToWorld keeps
  // that rule by cleaning the parent before the child.
  if (worldDirty_) return;
  worldDirty_ = true;
  for (auto& c : children_) c->MarkWorldDirty();
}

const Mat4& SceneObject::LocalToWorld() const {
  if (worldDirty_) {
    Mat4 local = Mat4::TRS(localPosition_, localRotation_, localScale_);
    localToWorld_ = parent_ ? parent_->LocalToWorld() * local : local;
    worldDirty_ = false;
  }
  return localToWorld_;
}

void SceneObject::Translate(const Vec3& ownAxesDistance) {
  // Uses the rotation alone, so a scaled object still moves the given distance in world units.
  SetWorldPosition(WorldPosition() + WorldRotation() * ownAxesDistance);
}

Component& SceneObject::Attach(std::unique_ptr<Component> component) {
  component->object_ = this;
  components_.push_back(std::move(component));
  // This reference stays valid if more components are attached during the calls below, as the
  // vector moves only the owning pointers.
  Component& added = *components_.back();
  Engine* engine = RunningEngine();
  if (engine)
    for (ComponentListing* l = added.listings_; l; l = l->next_) l->List(*engine);
  if (auto* b = dynamic_cast<Behaviour*>(&added)) {
    if (engine) engine->Register(b);
    b->Refresh();
  }
  return added;
}

// Stops at the first behaviour, in attachment order, whose Invoke returns true.
bool SceneObject::InvokeByName(std::string_view name, const std::string& arg) {
  for (auto& c : components_)
    if (auto* b = dynamic_cast<Behaviour*>(c.get()); b && b->Invoke(std::string(name), arg)) return true;
  return false;
}

void SceneObject::MarkDestroyed() {
  destroyed_ = true;
  ReleaseSlot(slot_);
  // The slot may go to a new object at once; clearing the index keeps the destructor from
  // releasing that object's slot.
  slot_ = 0;
  for (auto& c : children_) c->MarkDestroyed();
}

// Handles to the whole subtree read null on return, while the objects stay in the tree until they
// are deleted. A null or already marked object is ignored, so destroying a child after its parent
// queues nothing more.
void SceneObject::Destroy(SceneObject* object) {
  if (!object || object->destroyed_) return;
  object->MarkDestroyed();
  if (Engine* engine = object->RunningEngine()) engine->QueueDestroy(object);
}

}  // namespace quandelle
