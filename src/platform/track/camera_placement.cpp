#include "platform/track/camera_placement.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quandelle {
namespace {

// Screen pixels per frame pixel when the frame covers the screen: the larger
// ratio.
double CoverScale(PixelSize frame, PixelSize screen) {
  return std::max(double(screen.width) / frame.width, double(screen.height) / frame.height);
}

}  // namespace

double CoverFieldOfView(const CameraIntrinsics& k, PixelSize frame, PixelSize screen) {
  return 2 * std::atan(screen.height / (2 * CoverScale(frame, screen) * k.fy)) * 180 / std::numbers::pi;
}

Camera::LensShift CoverLensShift(const CameraIntrinsics& k, PixelSize frame, PixelSize screen) {
  // The frame's centre is the screen's; half the screen is one unit.
  const double scale = CoverScale(frame, screen);
  return {float(2 * (k.cx - frame.width / 2.0) * scale / screen.width),
          float(-2 * (k.cy - frame.height / 2.0) * scale / screen.height)};
}

Pose ToWorld(const Pose& camera, const Pose& local) {
  return {camera.position + camera.rotation * local.position, (camera.rotation * local.rotation).Normalized()};
}

Pose CameraFromObject(const Pose& world, const Pose& local) {
  Quat rotation = (world.rotation * local.rotation.Inverse()).Normalized();
  return {world.position - rotation * local.position, rotation};
}

}  // namespace quandelle
