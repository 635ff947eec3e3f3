/*
 * Casts rays against box colliders by taking the ray into each box's local space and clipping it
 * against three pairs of faces. Intersect tests one collider; Raycast and RaycastAll run it over
 * the enabled, active colliders on the wanted layers in scene order, one keeping the nearest hit
 * and the other sorting all hits by distance.
 */
#include "platform/core/physics.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/core/engine.h"

namespace quandelle {

BoxCollider::BoxCollider() : listing_(this, typeid(BoxCollider)) {}

namespace {

// Directions shorter than this carry no direction.
constexpr float kMinDirection = 1e-12f;
// A local ray direction component below this is parallel to that slab.
constexpr float kParallel = 1e-12f;

bool IsFlat(const Vec3& scale) { return scale.x == 0 || scale.y == 0 || scale.z == 0; }

template <class Visit>
void VisitAllColliders(const Engine& engine, int32_t layerMask, Visit visit) {
  for (BoxCollider* box : engine.ComponentsInSceneOrder<BoxCollider>())
    if (box->enabled && box->Object().ActiveInHierarchy() && Layers::Contains(layerMask, box->Object().Layer()))
      visit(*box);
}

}  // namespace

bool Physics::Intersect(const BoxCollider& collider, const Ray& ray, RaycastHit& hit, float maxDistance) {
  if (ray.direction.Length() < kMinDirection) return false;
  Vec3 dir = ray.direction.Normalized();
  const SceneObject& object = collider.Object();
  // A zero scale cannot be undone: the inverse transform would return 0 on that axis whatever the
  // point.
  if (IsFlat(object.LossyScale())) return false;

  // The object's transform is affine, so the ray maps to a line in local
  // space with the same parameter: local(origin + t * dir) = o + t * d.
  Vec3 o = object.InverseTransformPoint(ray.origin);
  // d must stay unnormalised: dir has unit length in the world, so t remains a world distance. For
  // a unit box scaled by 2, with the ray starting 5 units before its center, o = -2.5 and d = 0.5
  // on that axis, so t = (-0.5 + 2.5) / 0.5 = 4.
  Vec3 d = object.InverseTransformPoint(ray.origin + dir) - o;
  Vec3 half{std::abs(collider.size.x) * 0.5f, std::abs(collider.size.y) * 0.5f,
            std::abs(collider.size.z) * 0.5f};
  Vec3 lo = collider.center - half, hi = collider.center + half;

  float enter = -kInfinity, leave = kInfinity;
  const float os[3] = {o.x, o.y, o.z}, ds[3] = {d.x, d.y, d.z};
  const float los[3] = {lo.x, lo.y, lo.z}, his[3] = {hi.x, hi.y, hi.z};
  for (int axis = 0; axis < 3; ++axis) {
    if (std::abs(ds[axis]) < kParallel) {
      // A parallel ray never crosses these two faces, so it runs between them all along or misses;
      // skipping the rest also avoids dividing by zero.
      if (os[axis] < los[axis] || os[axis] > his[axis]) return false;
      continue;
    }
    float t1 = (los[axis] - os[axis]) / ds[axis];
    float t2 = (his[axis] - os[axis]) / ds[axis];
    if (t1 > t2) std::swap(t1, t2);
    enter = std::max(enter, t1);
    leave = std::min(leave, t2);
    if (enter > leave) return false;
  }
  // Behind the origin, or the origin inside the box: the ray enters nothing.
  if (enter < 0 || enter > maxDistance) return false;
  hit.object = ObjectRef(&object);
  hit.collider = const_cast<BoxCollider*>(&collider);
  hit.point = ray.origin + dir * enter;
  hit.distance = enter;
  return true;
}

std::vector<RaycastHit> Physics::RaycastAll(const Engine& engine, const Ray& ray, float maxDistance,
                                            int32_t layerMask) {
  std::vector<RaycastHit> hits;
  VisitAllColliders(engine, layerMask, [&](const BoxCollider& box) {
    RaycastHit h;
    if (Intersect(box, ray, h, maxDistance)) hits.push_back(h);
  });
  // A stable sort keeps scene order among equal distances.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const RaycastHit& a, const RaycastHit& b) { return a.distance < b.distance; });
  return hits;
}

bool Physics::Raycast(const Engine& engine, const Ray& ray, RaycastHit& hit, float maxDistance,
                      int32_t layerMask) {
  bool found = false;
  RaycastHit best;
  VisitAllColliders(engine, layerMask, [&](const BoxCollider& box) {
    RaycastHit h;
    // The best distance so far becomes the new limit, and the strict comparison keeps the earlier
    // box on a tie.
    if (Intersect(box, ray, h, found ? best.distance : maxDistance) && (!found || h.distance < best.distance)) {
      best = h;
      found = true;
    }
  });
  if (found) hit = best;
  return found;
}

}  // namespace quandelle
