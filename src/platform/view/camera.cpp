/*
 * Converts between screen pixels and world space and finds the cameras in use. The projection
 * maths sits in CameraView, which needs just a pose, a lens and a screen size; Camera takes a
 * snapshot of its object with View() and adds the size of its engine's screen. The two conversions
 * undo each other, so a change to how one applies aspect or lens shift has to be made in both.
 */
#include "platform/view/camera.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "platform/core/engine.h"
#include "platform/view/screen.h"

namespace quandelle {

// ---- CameraView -----------------------------------------------------------

Ray CameraView::ScreenPointToRay(float x, float y, int width, int height) const {
  const float aspect = static_cast<float>(width) / static_cast<float>(height);
  // With a 60 degree view, tanHalf is about 0.577; on a 1920 x 1080 screen without lens shift, the
  // point (1920, 540) has ndc (1, 0) and becomes local (1.026, 0, 1).
  float tanHalf = std::tan(fieldOfView * 0.5f * kDegToRad);
  // From the optical axis, in normalised device coordinates.
  float ndcX = 2.0f * x / static_cast<float>(width) - 1.0f - lensShift.x;
  float ndcY = 2.0f * y / static_cast<float>(height) - 1.0f - lensShift.y;
  // The point on the plane one unit in front of the camera, in its frame.
  Vec3 local{ndcX * tanHalf * aspect, ndcY * tanHalf, 1.0f};
  Ray ray;
  // This uses local before it is normalised: its z is 1, so scaling by nearClipPlane lands exactly
  // on the near plane, also for points off the axis.
  ray.origin = position + rotation * (local * nearClipPlane);
  ray.direction = (rotation * local).Normalized();
  return ray;
}

Vec3 CameraView::WorldToScreenPoint(const Vec3& world, int width, int height) const {
  Vec3 local = rotation.Inverse() * (world - position);
  // Leaves before the divisions below, which would fail at z = 0 and mirror points from behind
  // onto the screen.
  if (local.z <= 0) return {0, 0, local.z};
  const float aspect = static_cast<float>(width) / static_cast<float>(height);
  float tanHalf = std::tan(fieldOfView * 0.5f * kDegToRad);
  float ndcX = local.x / (local.z * tanHalf * aspect) + lensShift.x;
  float ndcY = local.y / (local.z * tanHalf) + lensShift.y;
  return {(ndcX + 1.0f) * 0.5f * static_cast<float>(width), (ndcY + 1.0f) * 0.5f * static_cast<float>(height),
          local.z};
}

// ---- Camera ---------------------------------------------------------------

float Camera::Aspect() const {
  const Screen& screen = Screen::Of(GetEngine());
  return static_cast<float>(screen.Width()) / static_cast<float>(screen.Height());
}

bool Camera::IsActiveAndEnabled() const {
  return enabled && Object().ActiveInHierarchy() && !Object().IsDestroyed();
}

CameraView Camera::View() const {
  return {Object().WorldPosition(), Object().WorldRotation(), fieldOfView, lensShift, nearClipPlane, farClipPlane};
}

Ray Camera::ScreenPointToRay(float x, float y) const {
  const Screen& screen = Screen::Of(GetEngine());
  return View().ScreenPointToRay(x, y, screen.Width(), screen.Height());
}

Vec3 Camera::WorldToScreenPoint(const Vec3& world) const {
  const Screen& screen = Screen::Of(GetEngine());
  return View().WorldToScreenPoint(world, screen.Width(), screen.Height());
}

namespace {

Camera* EnabledCameraOf(const SceneObject& object) {
  // A disabled camera does not end the search, so an enabled one added later to the same object is
  // still found.
  for (auto& c : object.Components())
    if (auto* cam = dynamic_cast<Camera*>(c.get()); cam && cam->enabled) return cam;
  return nullptr;
}

}  // namespace

Camera* Camera::Main(Engine& engine) {
  for (Scene* scene : {engine.ActiveScene(), &engine.PersistentScene()}) {
    // The active scene can be null; the persistent scene is still searched then.
    if (!scene) continue;
    // Tag searches visit active objects only.
    for (SceneObject* object : scene->FindAllWithTag("MainCamera"))
      if (Camera* cam = EnabledCameraOf(*object)) return cam;
  }
  return nullptr;
}

Camera::Camera() : listing_(this, typeid(Camera)) {}

std::vector<Camera*> Camera::AllCameras(const Engine& engine) {
  std::vector<Camera*> cameras;
  for (Camera* cam : engine.ComponentsInSceneOrder<Camera>())
    if (cam->enabled && cam->Object().ActiveInHierarchy()) cameras.push_back(cam);
  std::stable_sort(cameras.begin(), cameras.end(), [](Camera* a, Camera* b) { return a->depth < b->depth; });
  return cameras;
}

}  // namespace quandelle
