/*
 * Does box arithmetic through the min and max corners, and gives a renderer its visibility test
 * and its world box.
 */
#include "platform/media/renderer.h"

#include <algorithm>

namespace quandelle {

bool Bounds::Contains(const Vec3& p) const {
  Vec3 lo = Min(), hi = Max();
  return p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z && p.z <= hi.z;
}

void Bounds::Encapsulate(const Vec3& p) {
  Vec3 lo = Min(), hi = Max();
  *this = FromMinMax({std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)},
                     {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)});
}

Bounds Bounds::FromMinMax(const Vec3& min, const Vec3& max) {
  return {(min + max) * 0.5f, max - min};
}

Renderer::Renderer() : listing_(this, typeid(Renderer)) {}

bool Renderer::IsVisible() const { return enabled && Object().ActiveInHierarchy() && !Object().IsDestroyed(); }

Bounds Renderer::WorldBounds() const {
  Vec3 lo = localBounds.Min(), hi = localBounds.Max();
  Bounds world{Object().TransformPoint(lo), {}};
  // Under rotation any corner can be the outermost, so all eight are tried. Bits 0, 1 and 2 choose
  // hi over lo for x, y and z: corner 5 is (hi.x, lo.y, hi.z).
  for (int corner = 1; corner < 8; ++corner) {
    Vec3 c{corner & 1 ? hi.x : lo.x, corner & 2 ? hi.y : lo.y, corner & 4 ? hi.z : lo.z};
    world.Encapsulate(Object().TransformPoint(c));
  }
  return world;
}

}  // namespace quandelle
