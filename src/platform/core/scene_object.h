// Scene objects: the nodes of a scene, their hierarchy, transform and
// components, and the weak handle `ObjectRef` that everything but the owner
// holds.
//
// A SceneObject is owned by its parent, or by its scene when it is a root.
// Objects are created and destroyed on the main thread only. Destroy() is
// deferred to the end of the frame; once an object is gone, every ObjectRef
// to it reads as empty.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "platform/core/math.h"

namespace quandelle {

class SceneObject;
class Scene;
class Component;
class Engine;
class ComponentListing;

// A weak, generation-checked reference to a scene object. Copyable; reads as
// empty (nullptr) once its object has been destroyed.
class ObjectRef {
 public:
  ObjectRef() = default;
  ObjectRef(std::nullptr_t) {}
  ObjectRef(const SceneObject* object);  // NOLINT: a raw object converts to its handle

  SceneObject* Get() const;
  SceneObject* operator->() const { return Get(); }
  SceneObject& operator*() const { return *Get(); }
  explicit operator bool() const { return Get() != nullptr; }
  bool operator==(const ObjectRef& o) const { return Get() == o.Get(); }

 private:
  uint32_t slot_ = 0;  // 0: never set
  uint32_t generation_ = 0;
};

// Base of everything attached to a scene object. Behaviours (behaviour.h) are
// the components the engine calls every frame; others (colliders, clips, UI
// state) are plain data with a few operations.
class Component {
 public:
  virtual ~Component() = default;
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  SceneObject& Object() const { return *object_; }
  // The engine of its object's scene (SceneObject::GetEngine).
  Engine& GetEngine() const;
  // False while the component is being made, before its object takes it.
  bool Attached() const { return object_ != nullptr; }
  // Unique in the process: a component made later at the same address has
  // another.
  uint64_t Serial() const { return serial_; }

 protected:
  Component();

 private:
  friend class SceneObject;
  friend class ComponentListing;
  SceneObject* object_ = nullptr;
  uint64_t serial_;
  ComponentListing* listings_ = nullptr;  // the component's own, newest first
};

// The live components of one kind in one engine, in creation order. A
// component kind that is looked up every frame (renderers, cameras, lights,
// colliders, animations, audio sources) keeps a ComponentListing member;
// finding them all is then a look at the list, not a walk of the scene.
using ComponentList = std::vector<Component*>;

class ComponentListing {
 public:
  // Lists `component` under `kind` once its object takes it, in the engine
  // of the object's scene; a component of an object in no engine's scene
  // stays unlisted.
  ComponentListing(Component* component, std::type_index kind);
  ~ComponentListing();
  ComponentListing(const ComponentListing&) = delete;
  ComponentListing& operator=(const ComponentListing&) = delete;

 private:
  friend class SceneObject;
  void List(Engine& engine);

  Component* component_;
  std::type_index kind_;
  ComponentListing* next_;  // the component's next listing
  // Shared with the engine, so a component that outlives its engine (a
  // loose object of a test) leaves a list that nobody reads.
  std::shared_ptr<ComponentList> list_;
};

// A weak handle to a component: reads as empty (nullptr) once the component
// was removed or its object destroyed. Copyable; main thread only. Holders
// that keep a component across frames keep one of these, never a raw
// pointer.
template <class T>
class ComponentRef {
 public:
  ComponentRef() = default;
  ComponentRef(std::nullptr_t) {}
  ComponentRef(T* component);  // NOLINT: a raw component converts to its handle

  T* Get() const;
  T* operator->() const { return Get(); }
  T& operator*() const { return *Get(); }
  explicit operator bool() const { return Get() != nullptr; }

 private:
  ObjectRef object_;
  T* component_ = nullptr;
  uint64_t serial_ = 0;
};

class SceneObject {
 public:
  explicit SceneObject(std::string name = "New Object");
  ~SceneObject();
  SceneObject(const SceneObject&) = delete;
  SceneObject& operator=(const SceneObject&) = delete;

  // Identity.
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  const std::string& Tag() const { return tag_; }
  void SetTag(std::string tag) { tag_ = std::move(tag); }
  int Layer() const { return layer_; }
  void SetLayer(int layer) { layer_ = layer; }

  // Active flags. Changing the flag enables or disables the behaviours of
  // this object and its descendants whose hierarchy state changes.
  bool ActiveSelf() const { return activeSelf_; }
  bool ActiveInHierarchy() const;
  void SetActive(bool active);

  // Hierarchy. A child is owned by its parent; SetParent moves ownership.
  SceneObject* Parent() const { return parent_; }
  Scene* OwnerScene() const { return scene_; }
  // The engine that runs this object's scene. Throws std::logic_error for an
  // object that belongs to no scene (one made loose, not yet parented).
  Engine& GetEngine() const;
  // The same, or nullptr for an object that no engine runs (no scene, or a
  // scene of no engine: a book check's models).
  Engine* RunningEngine() const;
  const std::vector<std::unique_ptr<SceneObject>>& Children() const { return children_; }
  // Creates a child at the local origin.
  SceneObject& AddChild(std::string name);
  // Moves this object under `parent` (nullptr: a root of the same scene).
  // With `worldPositionStays` the world pose is kept, otherwise the local one.
  void SetParent(SceneObject* parent, bool worldPositionStays = false);
  // Direct child by name, or nullptr.
  SceneObject* FindChild(std::string_view name) const;
  // Descendant by path "a/b/c" relative to this object, or nullptr.
  SceneObject* FindPath(std::string_view path) const;
  // First descendant (depth first, this object excluded) with that name.
  SceneObject* FindDescendant(std::string_view name) const;

  // Transform: the local pose relative to the parent. Every change marks
  // the world matrix of this object and its descendants for recomputing.
  const Vec3& LocalPosition() const { return localPosition_; }
  const Quat& LocalRotation() const { return localRotation_; }
  const Vec3& LocalScale() const { return localScale_; }
  void SetLocalPosition(const Vec3& position);
  void SetLocalRotation(const Quat& rotation);
  void SetLocalScale(const Vec3& scale);
  void SetLocalPose(const Vec3& position, const Quat& rotation, const Vec3& scale);

  Vec3 LocalEuler() const { return localRotation_.EulerAngles(); }
  void SetLocalEuler(const Vec3& degrees) { SetLocalRotation(Quat::Euler(degrees)); }
  // Local space to world space: the parent's matrix times this object's
  // translation, rotation and scale. Cached; made again only after this
  // object's or an ancestor's pose or parent changed.
  const Mat4& LocalToWorld() const;
  Vec3 WorldPosition() const;
  Quat WorldRotation() const;
  Vec3 LossyScale() const;
  void SetWorldPosition(const Vec3& position);
  void SetWorldRotation(const Quat& rotation);
  // Local point to world and back.
  Vec3 TransformPoint(const Vec3& local) const;
  Vec3 InverseTransformPoint(const Vec3& world) const;
  // Turns by Euler degrees about the object's own axes.
  void Rotate(const Vec3& eulerDegrees);
  // Moves along the object's own axes by a distance in world units (its
  // scale and its parents' do not stretch the move).
  void Translate(const Vec3& ownAxesDistance);

  // Components. AddComponent runs the component's creation callbacks when it
  // is a behaviour (see behaviour.h).
  template <class T, class... Args>
  T& AddComponent(Args&&... args);
  template <class T>
  T* GetComponent() const;
  // Components of this object and all descendants, depth first.
  template <class T>
  std::vector<T*> GetComponentsInChildren(bool includeInactive) const;
  const std::vector<std::unique_ptr<Component>>& Components() const { return components_; }

  // Calls the handler `name` that a behaviour of this object registered
  // (Behaviour::RegisterHandler). Returns false when none has that name.
  bool InvokeByName(std::string_view name, const std::string& arg = "");

  // Deferred destruction at the end of the frame (of this object and its
  // descendants). Marked objects read as destroyed to ObjectRefs at once.
  // An object of a scene that no engine runs is only marked; it goes with
  // its parent or its scene.
  static void Destroy(SceneObject* object);
  bool IsDestroyed() const { return destroyed_; }

 private:
  friend class Scene;
  friend class ObjectRef;
  friend class Engine;

  Component& Attach(std::unique_ptr<Component> component);
  void SetSceneRecursive(Scene* scene);
  void PropagateActive(bool wasActive);
  void MarkDestroyed();
  std::unique_ptr<SceneObject> DetachFromParent();
  // Marks this world matrix and every descendant's as out of date. A marked
  // object's descendants are all marked, so the walk stops at one.
  void MarkWorldDirty();

  Vec3 localPosition_;
  Quat localRotation_;
  Vec3 localScale_{1, 1, 1};
  mutable Mat4 localToWorld_;
  mutable bool worldDirty_ = true;
  std::string name_;
  std::string tag_ = "Untagged";
  int layer_ = 0;
  bool activeSelf_ = true;
  bool destroyed_ = false;
  SceneObject* parent_ = nullptr;
  Scene* scene_ = nullptr;
  std::vector<std::unique_ptr<SceneObject>> children_;
  std::vector<std::unique_ptr<Component>> components_;
  uint32_t slot_ = 0;
};

template <class T, class... Args>
T& SceneObject::AddComponent(Args&&... args) {
  static_assert(std::is_base_of_v<Component, T>);
  return static_cast<T&>(Attach(std::make_unique<T>(std::forward<Args>(args)...)));
}

template <class T>
T* SceneObject::GetComponent() const {
  for (auto& c : components_)
    if (auto* t = dynamic_cast<T*>(c.get())) return t;
  return nullptr;
}

template <class T>
std::vector<T*> SceneObject::GetComponentsInChildren(bool includeInactive) const {
  std::vector<T*> found;
  auto visit = [&](auto& self, const SceneObject& o) -> void {
    if (!includeInactive && !o.ActiveInHierarchy()) return;
    for (auto& c : o.components_)
      if (auto* t = dynamic_cast<T*>(c.get())) found.push_back(t);
    for (auto& child : o.children_) self(self, *child);
  };
  visit(visit, *this);
  return found;
}

template <class T>
ComponentRef<T>::ComponentRef(T* component)
    : object_(component && component->Attached() ? &component->Object() : nullptr),
      component_(component),
      serial_(component ? component->Serial() : 0) {}

template <class T>
T* ComponentRef<T>::Get() const {
  SceneObject* object = object_.Get();
  if (!object || object->IsDestroyed()) return nullptr;
  for (auto& c : object->Components())
    if (c.get() == static_cast<const Component*>(component_)) return c->Serial() == serial_ ? component_ : nullptr;
  return nullptr;
}

}  // namespace quandelle
