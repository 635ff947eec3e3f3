// Physics: box colliders and the ray cast that the gestures' taps use.
//
// A BoxCollider is plain data on its scene object: a box given by its center
// and size in the object's local space, so it turns, moves and scales with
// the object (a parent's scale included). Physics::Raycast tests the enabled
// colliders of the objects that are active in the hierarchy, in an engine's
// active scene and its persistent one, and reports the nearest hit. There is no
// simulation; colliders exist to be hit. Colliders are owned by their
// objects; everything here is main thread only.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "platform/core/layers.h"
#include "platform/core/math.h"
#include "platform/core/scene_object.h"

namespace quandelle {

struct Ray {
  Vec3 origin;
  Vec3 direction{0, 0, 1};  // unit length (Physics normalises what it is given)

  Vec3 GetPoint(float distance) const { return origin + direction * distance; }
};

class BoxCollider : public Component {
 public:
  BoxCollider();

  bool enabled = true;
  Vec3 center;
  Vec3 size{1, 1, 1};

 private:
  ComponentListing listing_;
};

struct RaycastHit {
  ObjectRef object;                 // the object that carries the collider
  BoxCollider* collider = nullptr;  // valid until that object is destroyed
  Vec3 point;                       // world point where the ray enters the box
  float distance = 0;               // from the ray's origin, in world units
};

class Engine;

class Physics {
 public:
  static constexpr float kInfinity = std::numeric_limits<float>::infinity();

  // The nearest collider that the ray enters within `maxDistance`, among the
  // enabled colliders of active objects of `engine` on the layers of
  // `layerMask`. On a
  // hit fills `hit` and returns true; otherwise leaves `hit` alone and
  // returns false. A ray that starts inside a box does not hit that box (its
  // faces look outward). Boxes at the same distance: the first in scene
  // order (active scene, then persistent; roots in order, depth first)
  // wins. A collider whose world transform is flat (a zero scale on some
  // axis) is never hit. A ray with a zero direction hits nothing.
  static bool Raycast(const Engine& engine, const Ray& ray, RaycastHit& hit, float maxDistance = kInfinity,
                      int32_t layerMask = Layers::kDefaultRaycastMask);
  // Every hit of the ray, nearest first (same rules as Raycast).
  static std::vector<RaycastHit> RaycastAll(const Engine& engine, const Ray& ray, float maxDistance = kInfinity,
                                            int32_t layerMask = Layers::kDefaultRaycastMask);
  // The ray against one collider, whatever its enabled flag and layer. True
  // with `hit` filled when it enters the box within `maxDistance`.
  static bool Intersect(const BoxCollider& collider, const Ray& ray, RaycastHit& hit,
                        float maxDistance = kInfinity);
};

}  // namespace quandelle
