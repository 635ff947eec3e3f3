/*
 * Finds the lights in effect now by walking the object trees of the active scene, then those of
 * the persistent one.
 */
#include "platform/light.h"

#include "platform/engine.h"

namespace quandelle {
namespace {

void Collect(const SceneObject& object, std::vector<Light*>& out) {
  // Returning here skips the whole subtree, which gives the result of IsLit's hierarchy test
  // without climbing the parents for each light.
  if (!object.ActiveSelf() || object.IsDestroyed()) return;
  for (auto& c : object.Components())
    if (auto* light = dynamic_cast<Light*>(c.get()); light && light->enabled) out.push_back(light);
  for (auto& child : object.Children()) Collect(*child, out);
}

}  // namespace

bool Light::IsLit() const { return enabled && Object().ActiveInHierarchy() && !Object().IsDestroyed(); }

std::vector<Light*> Light::AllLit() {
  std::vector<Light*> lights;
  // Engine::Current() throws when there is no engine, so this check comes first.
  if (!Engine::Exists()) return lights;
  Engine& engine = Engine::Current();
  for (Scene* scene : {engine.ActiveScene(), &engine.PersistentScene()}) {
    if (!scene) continue;
    for (auto& root : scene->Roots()) Collect(*root, lights);
  }
  return lights;
}

}  // namespace quandelle
