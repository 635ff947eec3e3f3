// Cameras, and the points of the screen they see.
//
// Camera is a component on a scene object: a perspective view along the
// object's +Z (Y up, left-handed world) from the object's world position and
// rotation; the object's scale does not change the view. It draws the layers
// of its culling mask; cameras with a higher depth draw later, over the
// others. Camera::Main(engine) is the enabled camera on an active object tagged
// "MainCamera".
//
// Screen points are pixels on the screen of the camera's engine (screen.h)
// measured from the bottom-left corner, x to the right and y up; a backend
// whose window counts from the top flips y at its edge.
//
// Cameras are owned by their objects. Everything here is main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/layers.h"
#include "platform/core/math.h"
#include "platform/core/physics.h"
#include "platform/core/scene_object.h"

namespace quandelle {

// A point on the screen or a movement across it, in pixels.
struct ScreenVector {
  float x = 0, y = 0;
  bool operator==(const ScreenVector&) const = default;
};

enum class ScreenOrientation { Portrait, PortraitUpsideDown, LandscapeLeft, LandscapeRight };

// Where the optical axis meets the screen, in normalised device coordinates
// from the screen's centre (x to the right, y up; the screen's edges are at
// -1 and 1): a lens whose principal point is off the centre of its picture.
struct CameraLensShift {
  float x = 0, y = 0;
};

// A camera's pose and lens, as a renderer projects with them on a screen of
// width x height pixels.
struct CameraView {
  Vec3 position;
  Quat rotation;
  float fieldOfView = 60;  // vertical, degrees
  CameraLensShift lensShift;
  float nearClipPlane = 0.3f;
  float farClipPlane = 1000;

  // As Camera's, below, on a screen of width x height pixels.
  Ray ScreenPointToRay(float x, float y, int width, int height) const;
  Vec3 WorldToScreenPoint(const Vec3& world, int width, int height) const;
};

class Camera : public Component {
 public:
  Camera();

  bool enabled = true;
  float fieldOfView = 60;  // vertical, degrees
  // The field of view keeps its meaning under a lens shift: one unit in
  // front of the camera, tan(fieldOfView / 2) is half the screen's height.
  using LensShift = CameraLensShift;
  LensShift lensShift;
  float nearClipPlane = 0.3f;
  float farClipPlane = 1000;
  int32_t cullingMask = Layers::kEverything;
  float depth = 0;

  // Its engine's screen width over height.
  float Aspect() const;
  // Whether this camera draws `layer`.
  bool Draws(int layer) const { return Layers::Contains(cullingMask, layer); }

  // The ray from the near plane through the screen point (pixels from the
  // bottom-left corner), in world space, direction of unit length. The
  // screen point of the optical axis (the centre, moved by the lens shift)
  // gives the camera's forward axis.
  Ray ScreenPointToRay(float x, float y) const;
  // The screen point where `world` appears, with z the distance in front of
  // the camera along its forward axis (z <= 0: behind the camera, and then
  // x and y mean nothing).
  Vec3 WorldToScreenPoint(const Vec3& world) const;

  // The enabled camera on an active object tagged "MainCamera" of `engine`
  // (its active scene first, then the persistent one), or nullptr.
  static Camera* Main(Engine& engine);
  // Every enabled camera on an active object of `engine`, by depth (lowest
  // first; equal depths in scene order).
  static std::vector<Camera*> AllCameras(const Engine& engine);
  // Enabled and on an active object.
  bool IsActiveAndEnabled() const;
  // Where it is and how it sees, now.
  CameraView View() const;

 private:
  ComponentListing listing_;
};

}  // namespace quandelle
