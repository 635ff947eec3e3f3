// How the desktop backend finds what to draw and hit-test: the objects of
// the engine's active and persistent scenes, and their world matrices.
//
// Main thread only, with an engine running.
#pragma once

#include <functional>
#include <vector>

#include "platform/core/math.h"
#include "platform/core/scene_object.h"

namespace quandelle::desktop {

// The object's local-to-world matrix (its parents' transforms applied).
Mat4 WorldMatrix(const SceneObject& object);

// Calls `visit` for every object active in the hierarchy and not destroyed,
// the active scene first, then the persistent one, roots in creation order,
// depth first (parents before their children).
void ForEachActiveObject(const std::function<void(SceneObject&)>& visit);

// Every component of type T on active objects, in that order.
template <class T>
std::vector<T*> ActiveComponents() {
  std::vector<T*> found;
  ForEachActiveObject([&](SceneObject& o) {
    for (auto& c : o.Components())
      if (auto* t = dynamic_cast<T*>(c.get())) found.push_back(t);
  });
  return found;
}

}  // namespace quandelle::desktop
