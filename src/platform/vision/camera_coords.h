// Between OpenCV's camera and the world: the only place that converts them.
//
// OpenCV's camera: x to the right, y down, z forward (right-handed), in the
// units of the object points (millimetres here). A page's own frame in
// OpenCV terms: origin at the page centre, x to the right of the printed
// picture, y down it, z into the paper (right-handed).
//
// The world: Y up, left-handed, millimetres. A camera object looks along its
// +Z with +X to the right and +Y up. A target's object has the printed page
// in its XZ plane: +X to the right of the picture, +Z up the picture, +Y out
// of the paper toward the viewer.
#pragma once

#include <opencv2/core.hpp>

#include "platform/track/camera_placement.h"
#include "platform/track/camera_source.h"
#include "platform/core/math.h"

namespace quandelle::vision {

// A page's pose in OpenCV's camera: a page point p goes to rotation * p +
// translation.
struct OpenCvPose {
  cv::Matx33d rotation = cv::Matx33d::eye();
  cv::Vec3d translation;
};

// The unit quaternion of a proper rotation matrix (world axes).
Quat QuatFromMatrix(const cv::Matx33d& m);
// The rotation matrix of a unit quaternion (world axes).
cv::Matx33d MatrixFromQuat(const Quat& q);

// A page pose seen by an OpenCV camera as the pose of the target's object
// relative to the camera object (in the camera object's local space).
Pose CameraLocalFromOpenCv(const OpenCvPose& pose);
// The inverse of CameraLocalFromOpenCv.
OpenCvPose OpenCvFromCameraLocal(const Pose& pose);

// The intrinsics of a pinhole camera with the given horizontal field of
// view, its principal point at the picture's centre.
CameraIntrinsics DefaultIntrinsics(int width, int height, double horizontalFovDegrees = 60);
// OpenCV's camera matrix of `intrinsics`.
cv::Matx33d CameraMatrix(const CameraIntrinsics& intrinsics);

}  // namespace quandelle::vision
