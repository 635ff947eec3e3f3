// What `quandelle play --camera SOURCE` puts into the engine's Backends: the
// camera source and the feature tracker that watches it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/core/backends.h"
#include "platform/track/camera_source.h"

namespace quandelle {

struct CameraPlayOptions {
  // "synthetic" (the book's page pictures filmed by a virtual camera), a
  // device ("/dev/video0", or its number), a video file or a folder of
  // pictures (in name order, one a frame).
  std::string source;
  // An OpenCV FileStorage file with the lens's "camera_matrix"; empty: a
  // lens 60 degrees across.
  std::string calibration;
  std::string content;  // the content root
  std::string book;     // the book whose pages the synthetic camera films; empty: the start scene's
  // The tracker on a thread of its own (the window); otherwise in lockstep
  // with the engine's frames (headless runs, which then repeat exactly).
  bool threaded = false;
  uint32_t seed = 1;  // of the synthetic camera's noise
  // Called on the main thread with every frame the tracker processed (the
  // desktop draws it behind the scene).
  std::function<void(const CameraFrame&)> onFrame;
};

// Sets `backends.camera` and `backends.tracker`, the tracker handing every
// frame it processed to `onFrame`. Logs one line saying what was set up. Throws
// std::runtime_error with the cause when the source cannot be opened (no
// such device, file or folder, a folder without pictures, a book without
// page pictures) or the calibration file cannot be read.
void ApplyCameraOption(const CameraPlayOptions& options, Backends& backends);

}  // namespace quandelle
