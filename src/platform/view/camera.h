// Cameras and the screen.
//
// Camera is a component on a scene object: a perspective view along the
// object's +Z (Y up, left-handed world) from the object's world position and
// rotation; the object's scale does not change the view. It draws the layers
// of its culling mask; cameras with a higher depth draw later, over the
// others. Camera::Main() is the enabled camera on an active object tagged
// "MainCamera".
//
// Screen is the size and orientation of the current engine's screen
// (headless default: 1280 x 720, landscape left; kept in screen.cpp with the
// framebuffer). Screen points are pixels measured
// from the bottom-left corner, x to the right and y up; a backend whose
// window counts from the top flips y at its edge.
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

class Screen {
 public:
  static constexpr int kDefaultWidth = 1280;
  static constexpr int kDefaultHeight = 720;

  static int Width();
  static int Height();
  // Set by the backend (the window's drawable size). Throws
  // std::invalid_argument for a size that is not positive.
  static void SetResolution(int width, int height);
  // The orientation the app asks for; it does not change the size, which
  // the backend reports.
  static ScreenOrientation Orientation();
  static void SetOrientation(ScreenOrientation orientation);
  static const char* OrientationName(ScreenOrientation orientation);
};

class Camera : public Component {
 public:
  Camera();

  bool enabled = true;
  float fieldOfView = 60;  // vertical, degrees
  // Where the optical axis meets the screen, in normalised device
  // coordinates from the screen's centre (x to the right, y up; the screen's
  // edges are at -1 and 1): a lens whose principal point is off the centre
  // of its picture. The field of view keeps its meaning: one unit in front
  // of the camera, tan(fieldOfView / 2) is half the screen's height.
  struct LensShift {
    float x = 0, y = 0;
  };
  LensShift lensShift;
  float nearClipPlane = 0.3f;
  float farClipPlane = 1000;
  int32_t cullingMask = Layers::kEverything;
  float depth = 0;

  // Screen width over height.
  static float Aspect();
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

  // The enabled camera on an active object tagged "MainCamera" (the active
  // scene first, then the persistent one), or nullptr.
  static Camera* Main();
  // Every enabled camera on an active object, by depth (lowest first; equal
  // depths in scene order).
  static std::vector<Camera*> AllCameras();
  // Enabled and on an active object.
  bool IsActiveAndEnabled() const;

 private:
  ComponentListing listing_;
};

}  // namespace quandelle
