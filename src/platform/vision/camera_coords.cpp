/*
 * Converts page poses between OpenCV's right-handed camera and the left-handed world, and builds
 * pinhole intrinsics. A pose passes through two fixed axis changes, one on the camera side and one
 * on the page side, with the quaternion helpers at the world end. All functions are stateless.
 */
#include "platform/vision/camera_coords.h"

#include <cmath>

namespace quandelle::vision {
namespace {

// OpenCV camera -> camera object: y flips.
const cv::Matx33d kCameraFlip(1, 0, 0, 0, -1, 0, 0, 0, 1);
// Target object -> page frame: the object's +X is the page's x, its +Y
// (toward the viewer) the page's -z, its +Z (up the picture) the page's -y.
const cv::Matx33d kTargetToPage(1, 0, 0, 0, 0, -1, 0, -1, 0);

}  // namespace

// Each branch first computes one component from the diagonal, then divides by s, four times that
// component, to get the others. The branch is chosen so that s stays well above zero. A half turn
// about y, diagonal (-1, 1, -1), has trace -1 and takes the third branch: s = 4, y = 1, the rest
// 0.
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

cv::Matx33d MatrixFromQuat(const Quat& q) {
  double x = q.x, y = q.y, z = q.z, w = q.w;
  return cv::Matx33d(1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w),  //
                     2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w),  //
                     2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y));
}

Pose CameraLocalFromOpenCv(const OpenCvPose& pose) {
  cv::Vec3d t = kCameraFlip * pose.translation;
  // Each axis change alone is a mirror (determinant -1). Only with both is the product a proper
  // rotation, which QuatFromMatrix needs.
  return {Vec3{float(t[0]), float(t[1]), float(t[2])},
          QuatFromMatrix(kCameraFlip * pose.rotation * kTargetToPage)};
}

OpenCvPose OpenCvFromCameraLocal(const Pose& pose) {
  // Both flips are their own inverses.
  OpenCvPose result;
  result.rotation = kCameraFlip * MatrixFromQuat(pose.rotation) * kTargetToPage.t();
  result.translation = kCameraFlip * cv::Vec3d(pose.position.x, pose.position.y, pose.position.z);
  return result;
}

CameraIntrinsics DefaultIntrinsics(int width, int height, double horizontalFovDegrees) {
  // Half the width over the tangent of half the angle: 640 pixels at 60 degrees give 320 / 0.577,
  // about 554. The same value serves fy, so pixels are taken as square.
  double f = 0.5 * width / std::tan(0.5 * horizontalFovDegrees * CV_PI / 180);
  return {float(f), float(f), 0.5f * float(width), 0.5f * float(height)};
}

cv::Matx33d CameraMatrix(const CameraIntrinsics& k) { return {k.fx, 0, k.cx, 0, k.fy, k.cy, 0, 0, 1}; }

}  // namespace quandelle::vision
