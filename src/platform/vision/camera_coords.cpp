/*
 * Converts poses between OpenCV's camera frame and the scene's, and derives the projection for a
 * camera frame that fills the screen. A detected pose goes through CameraLocalFromOpenCv() to a
 * camera-local pose; from there ToWorld() places the object under a known camera, or
 * CameraFromObject() finds the camera from a known object. The functions keep no state.
 */
#include "platform/vision/camera_coords.h"

#include <algorithm>
#include <cmath>

namespace quandelle::vision {
namespace {

// OpenCV camera -> camera object: y flips.
const cv::Matx33d kCameraFlip(1, 0, 0, 0, -1, 0, 0, 0, 1);
// Target object -> page frame: the object's +X is the page's x, its +Y
// (toward the viewer) the page's -z, its +Z (up the picture) the page's -y.
const cv::Matx33d kTargetToPage(1, 0, 0, 0, 0, -1, 0, -1, 0);

}  // namespace

// Each branch divides by four times a component that is well away from zero. A half turn about x
// has the diagonal 1, -1, -1 and trace -1, so the second branch runs: s = 4, x = 1, the rest 0.
Quat QuatFromMatrix(const cv::Matx33d& m) {
  double trace = m(0, 0) + m(1, 1) + m(2, 2);
  double x, y, z, w;
  if (trace > 0) {
    double s = std::sqrt(trace + 1.0) * 2;
    w = 0.25 * s;
    x = (m(2, 1) - m(1, 2)) / s;
    y = (m(0, 2) - m(2, 0)) / s;
    z = (m(1, 0) - m(0, 1)) / s;
  } else if (m(0, 0) > m(1, 1) && m(0, 0) > m(2, 2)) {
    double s = std::sqrt(1.0 + m(0, 0) - m(1, 1) - m(2, 2)) * 2;
    w = (m(2, 1) - m(1, 2)) / s;
    x = 0.25 * s;
    y = (m(0, 1) + m(1, 0)) / s;
    z = (m(0, 2) + m(2, 0)) / s;
  } else if (m(1, 1) > m(2, 2)) {
    double s = std::sqrt(1.0 + m(1, 1) - m(0, 0) - m(2, 2)) * 2;
    w = (m(0, 2) - m(2, 0)) / s;
    x = (m(0, 1) + m(1, 0)) / s;
    y = 0.25 * s;
    z = (m(1, 2) + m(2, 1)) / s;
  } else {
    double s = std::sqrt(1.0 + m(2, 2) - m(0, 0) - m(1, 1)) * 2;
    w = (m(1, 0) - m(0, 1)) / s;
    x = (m(0, 2) + m(2, 0)) / s;
    y = (m(1, 2) + m(2, 1)) / s;
    z = 0.25 * s;
  }
  return Quat{float(x), float(y), float(z), float(w)}.Normalized();
}

// Expects a unit quaternion; any other length gives a matrix that is not a rotation.
cv::Matx33d MatrixFromQuat(const Quat& q) {
  double x = q.x, y = q.y, z = q.z, w = q.w;
  return cv::Matx33d(1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w),  //
                     2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w),  //
                     2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y));
}

// Each of the two axis changes mirrors (determinant -1); only with both is the product a proper
// rotation that a quaternion can hold.
WorldPose CameraLocalFromOpenCv(const OpenCvPose& pose) {
  cv::Vec3d t = kCameraFlip * pose.translation;
  return {Vec3{float(t[0]), float(t[1]), float(t[2])},
          QuatFromMatrix(kCameraFlip * pose.rotation * kTargetToPage)};
}

OpenCvPose OpenCvFromCameraLocal(const WorldPose& pose) {
  // Both flips are their own inverses.
  OpenCvPose result;
  result.rotation = kCameraFlip * MatrixFromQuat(pose.rotation) * kTargetToPage.t();
  result.translation = kCameraFlip * cv::Vec3d(pose.position.x, pose.position.y, pose.position.z);
  return result;
}

CameraIntrinsics DefaultIntrinsics(int width, int height, double horizontalFovDegrees) {
  // Half the width over the tangent of half the angle: 640 pixels at 90 degrees give f = 320.
  double f = 0.5 * width / std::tan(0.5 * horizontalFovDegrees * CV_PI / 180);
  return {float(f), float(f), 0.5f * float(width), 0.5f * float(height)};
}

cv::Matx33d CameraMatrix(const CameraIntrinsics& k) { return {k.fx, 0, k.cx, 0, k.fy, k.cy, 0, 0, 1}; }

namespace {

// Screen pixels per frame pixel when the frame covers the screen: the larger
// ratio.
double CoverScale(cv::Size frame, cv::Size screen) {
  // The smaller ratio would leave bars; a 640x480 frame on 1280x720 takes max(2, 1.5) = 2 and
  // loses rows.
  return std::max(double(screen.width) / frame.width, double(screen.height) / frame.height);
}

}  // namespace

double CoverFieldOfView(const CameraIntrinsics& k, cv::Size frame, cv::Size screen) {
  // Vertical angle in degrees of the part left visible: screen height 720, scale 2 and fy 180 give
  // 2 * atan(1) = 90.
  return 2 * std::atan(screen.height / (2 * CoverScale(frame, screen) * k.fy)) * 180 / CV_PI;
}

cv::Point2d CoverLensShift(const CameraIntrinsics& k, cv::Size frame, cv::Size screen) {
  // The frame's centre is the screen's; half the screen is one unit.
  const double scale = CoverScale(frame, screen);
  // y is negated because image rows grow downward.
  return {2 * (k.cx - frame.width / 2.0) * scale / screen.width,
          -2 * (k.cy - frame.height / 2.0) * scale / screen.height};
}

WorldPose ToWorld(const WorldPose& camera, const WorldPose& local) {
  return {camera.position + camera.rotation * local.position, (camera.rotation * local.rotation).Normalized()};
}

WorldPose CameraFromObject(const WorldPose& world, const WorldPose& local) {
  // Solves ToWorld(camera, local) = world for the camera; the rotation comes first because the
  // position needs it.
  Quat rotation = (world.rotation * local.rotation.Inverse()).Normalized();
  return {world.position - rotation * local.position, rotation};
}

}  // namespace quandelle::vision
