// The geometry of placing the main camera from what a tracker backend
// measured through a camera: how the camera picture, scaled to cover the
// screen, fixes the main camera's field of view and lens shift, and how a
// pose relative to the camera object becomes a world pose and back.
//
// World axes throughout (Y up, left-handed, millimetres; a camera object
// looks along its +Z). Pure functions of their arguments; any thread.
#pragma once

#include "platform/core/math.h"
#include "platform/track/camera_source.h"
#include "platform/view/camera.h"

namespace quandelle {

// A pose in the world or relative to a camera object.
struct Pose {
  Vec3 position;
  Quat rotation;
};

// A picture's or a screen's size in pixels.
struct PixelSize {
  int width = 0, height = 0;
};

// The vertical field of view, in degrees, of the camera object that sees
// the world as a frame of `frame` pixels taken with `intrinsics` shows it
// when the frame is scaled to cover a screen of `screen` pixels, centred and
// cropped at the sides or at the top and bottom (as the renderer draws the
// camera picture). With a principal point off the frame's centre the camera
// object also needs its lens shift (CoverLensShift).
double CoverFieldOfView(const CameraIntrinsics& intrinsics, PixelSize frame, PixelSize screen);
// The lens shift of that camera object: where the frame's principal point
// lands on the screen, the frame scaled and centred as above, in normalised
// device coordinates from the screen's centre (x to the right, y up; the
// frame's y goes down). 0, 0 for a principal point at the frame's centre.
Camera::LensShift CoverLensShift(const CameraIntrinsics& intrinsics, PixelSize frame, PixelSize screen);

// A pose relative to a camera object at `camera` made a world pose.
Pose ToWorld(const Pose& camera, const Pose& local);
// Where the camera object is when an object at `world` is at `local`
// relative to it (the inverse of ToWorld for the camera).
Pose CameraFromObject(const Pose& world, const Pose& local);

}  // namespace quandelle
