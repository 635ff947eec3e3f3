// Renderer: the component that makes an object's mesh visible, and Bounds,
// the axis-aligned box that encloses a mesh.
//
// A Renderer is plain data on its scene object: whether it draws, and the
// bounds of its mesh in the object's local space (model packages fill them
// from the glTF mesh). The desktop backend draws the enabled renderers of
// active objects on the layers a camera draws; headless, they are state that
// the tracking handler switches and tests read. Owned by its object; main
// thread only.
#pragma once

#include <string>

#include "platform/core/math.h"
#include "platform/core/scene_object.h"

namespace quandelle {

struct Bounds {
  Vec3 center;
  Vec3 size;  // full extent along each axis; never negative

  Vec3 Extents() const { return size * 0.5f; }
  Vec3 Min() const { return center - Extents(); }
  Vec3 Max() const { return center + Extents(); }
  bool Contains(const Vec3& point) const;
  // Grows the box to hold `point` as well.
  void Encapsulate(const Vec3& point);
  static Bounds FromMinMax(const Vec3& min, const Vec3& max);
};

class Renderer : public Component {
 public:
  Renderer();

  bool enabled = true;
  // The mesh's bounds in the object's local space.
  Bounds localBounds;
  // The mesh this renderer draws (the glTF mesh name of a package node).
  std::string meshName;

  // Drawn this frame: enabled, on an object active in the hierarchy.
  bool IsVisible() const;
  // The world-space axis-aligned box that encloses localBounds as the
  // object's transform (scale included) places it.
  Bounds WorldBounds() const;

 private:
  ComponentListing listing_;
};

}  // namespace quandelle
