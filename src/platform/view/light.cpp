#include "platform/view/light.h"

#include "platform/core/engine.h"

namespace quandelle {

Light::Light() : listing_(this, typeid(Light)) {}

bool Light::IsLit() const { return enabled && Object().ActiveInHierarchy() && !Object().IsDestroyed(); }

std::vector<Light*> Light::AllLit() {
  std::vector<Light*> lights;
  if (!Engine::Exists()) return lights;
  for (Light* light : Engine::Current().ComponentsInSceneOrder<Light>())
    if (light->IsLit()) lights.push_back(light);
  return lights;
}

}  // namespace quandelle
