/*
 * Walks the object trees of the active and persistent scenes, handing each live, active object to
 * a callback before its children.
 */
#include "platform/desktop/scene_walk.h"

#include "platform/core/engine.h"

namespace quandelle::desktop {
namespace {

void Visit(SceneObject& object, const std::function<void(SceneObject&)>& visit) {
  // Returning before the loop skips the whole subtree, so an inactive parent hides its active
  // descendants too.
  if (!object.ActiveSelf() || object.IsDestroyed()) return;
  visit(object);
  for (auto& child : object.Children()) Visit(*child, visit);
}

}  // namespace

Mat4 WorldMatrix(const SceneObject& object) { return object.LocalToWorld(); }

void ForEachActiveObject(const std::function<void(SceneObject&)>& visit) {
  if (!Engine::Exists()) return;
  Engine& engine = Engine::Current();
  for (Scene* scene : {engine.ActiveScene(), &engine.PersistentScene()}) {
    if (!scene) continue;
    for (auto& root : scene->Roots()) Visit(*root, visit);
  }
}

}  // namespace quandelle::desktop
