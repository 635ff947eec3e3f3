/*
 * Decides whether a light shines and gathers those that do; AllLit() only filters the engine's
 * list, so the scene order is kept.
 */
#include "platform/view/light.h"

#include "platform/core/engine.h"

namespace quandelle {

Light::Light() : listing_(this, typeid(Light)) {}

bool Light::IsLit() const { return enabled && Object().ActiveInHierarchy() && !Object().IsDestroyed(); }

std::vector<Light*> Light::AllLit(const Engine& engine) {
  std::vector<Light*> lights;
  for (Light* light : engine.ComponentsInSceneOrder<Light>())
    if (light->IsLit()) lights.push_back(light);
  return lights;
}

}  // namespace quandelle
