#include "platform/view/camera.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "platform/core/engine.h"

namespace quandelle {

// ---- Screen ---------------------------------------------------------------

const char* Screen::OrientationName(ScreenOrientation o) {
  switch (o) {
    case ScreenOrientation::Portrait: return "Portrait";
    case ScreenOrientation::PortraitUpsideDown: return "PortraitUpsideDown";
    case ScreenOrientation::LandscapeLeft: return "LandscapeLeft";
    case ScreenOrientation::LandscapeRight: return "LandscapeRight";
  }
  return "?";
}

// ---- Camera ---------------------------------------------------------------

float Camera::Aspect() { return static_cast<float>(Screen::Width()) / static_cast<float>(Screen::Height()); }

bool Camera::IsActiveAndEnabled() const {
  return enabled && Object().ActiveInHierarchy() && !Object().IsDestroyed();
}

Ray Camera::ScreenPointToRay(float x, float y) const {
  float tanHalf = std::tan(fieldOfView * 0.5f * kDegToRad);
  // From the optical axis, in normalised device coordinates.
  float ndcX = 2.0f * x / static_cast<float>(Screen::Width()) - 1.0f - lensShift.x;
  float ndcY = 2.0f * y / static_cast<float>(Screen::Height()) - 1.0f - lensShift.y;
  // The point on the plane one unit in front of the camera, in its frame.
  Vec3 local{ndcX * tanHalf * Aspect(), ndcY * tanHalf, 1.0f};
  Quat rotation = Object().WorldRotation();
  Ray ray;
  ray.origin = Object().WorldPosition() + rotation * (local * nearClipPlane);
  ray.direction = (rotation * local).Normalized();
  return ray;
}

Vec3 Camera::WorldToScreenPoint(const Vec3& world) const {
  Vec3 local = Object().WorldRotation().Inverse() * (world - Object().WorldPosition());
  if (local.z <= 0) return {0, 0, local.z};
  float tanHalf = std::tan(fieldOfView * 0.5f * kDegToRad);
  float ndcX = local.x / (local.z * tanHalf * Aspect()) + lensShift.x;
  float ndcY = local.y / (local.z * tanHalf) + lensShift.y;
  return {(ndcX + 1.0f) * 0.5f * static_cast<float>(Screen::Width()),
          (ndcY + 1.0f) * 0.5f * static_cast<float>(Screen::Height()), local.z};
}

namespace {

Camera* EnabledCameraOf(const SceneObject& object) {
  for (auto& c : object.Components())
    if (auto* cam = dynamic_cast<Camera*>(c.get()); cam && cam->enabled) return cam;
  return nullptr;
}

}  // namespace

Camera* Camera::Main() {
  if (!Engine::Exists()) return nullptr;
  Engine& engine = Engine::Current();
  for (Scene* scene : {engine.ActiveScene(), &engine.PersistentScene()}) {
    if (!scene) continue;
    // Tag searches visit active objects only.
    for (SceneObject* object : scene->FindAllWithTag("MainCamera"))
      if (Camera* cam = EnabledCameraOf(*object)) return cam;
  }
  return nullptr;
}

Camera::Camera() : listing_(this, typeid(Camera)) {}

std::vector<Camera*> Camera::AllCameras() {
  std::vector<Camera*> cameras;
  if (!Engine::Exists()) return cameras;
  for (Camera* cam : Engine::Current().ComponentsInSceneOrder<Camera>())
    if (cam->enabled && cam->Object().ActiveInHierarchy()) cameras.push_back(cam);
  std::stable_sort(cameras.begin(), cameras.end(), [](Camera* a, Camera* b) { return a->depth < b->depth; });
  return cameras;
}

}  // namespace quandelle
