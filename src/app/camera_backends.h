// What `quandelle play --camera SOURCE` puts into the engine's Backends: the
// camera source and the feature tracker that watches it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/core/backends.h"
#include "platform/track/camera_source.h"

namespace quandelle {

// The source that takes the first camera device there is, else the
// synthetic camera (what a window opened without --camera uses).
constexpr const char* kAutoCamera = "auto";
// The book the start scene opens when none is named, whose pages the
// synthetic camera then films.
constexpr const char* kDefaultBook = "Akonglong";

struct CameraPlayOptions {
  // "synthetic" (the book's page pictures filmed by a virtual camera), a
  // device ("/dev/video0", or its number), a video file, a folder of
  // pictures (in name order, one a frame) or kAutoCamera.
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
  // Where kAutoCamera looks for the devices videoN, in the order of N.
  std::string deviceFolder = "/dev";
  // Pictures a second of the sources that are not live (a folder, a video
  // file, the synthetic camera); a device gives them as it films them.
  double fps = 30;
};

// Sets `backends.camera` and `backends.tracker`, the tracker handing every
// frame it processed to `onFrame`. Logs one line saying what was set up. Throws
// std::runtime_error with the cause when the source cannot be opened (no
// such device, file or folder, a folder without pictures, a book without
// page pictures) or the calibration file cannot be read.
//
// kAutoCamera never fails on its source: it takes the first device that
// opens; with none, the synthetic camera over the book's pages; when the
// book has no page pictures either, no camera (the backends stay as they
// are). Returns the one line to tell the user when no device was found
// (empty when one was, and for every other source).
std::string ApplyCameraOption(const CameraPlayOptions& options, Backends& backends);

}  // namespace quandelle
