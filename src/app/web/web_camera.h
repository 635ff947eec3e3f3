// The browser player's camera and the feature tracker that watches it:
// what the page's address asks for with ?camera= (and ?calibration=), as
// `quandelle play --camera` (and --calibration) does on the desktop.
//
// The tracker runs on a thread of its own (a worker of the page), so that
// the browser's main thread never waits for a frame to be processed; the
// frames it processed are handed to `onFrame` on the main thread, in frame
// step 4, to be drawn behind the scene. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/core/backends.h"
#include "platform/track/camera_source.h"

namespace quandelle {

// A lens this many degrees across when no calibration is given (the
// native player's default; a phone's rear camera is between 60 and 70).
constexpr double kWebCameraFov = 60;

struct WebCameraOptions {
  // "auto": the device's camera when the browser gives it, else the
  // synthetic camera; "device": the device's camera only; "synthetic": a
  // virtual camera films the book's page pictures; "none": no camera, no
  // page is found (what the native headless player does without --camera).
  std::string source = "auto";
  // The address of a calibration file (the OpenCV FileStorage of `play
  // --calibration`, with "camera_matrix"); empty: a lens kWebCameraFov
  // degrees across.
  std::string calibration;
  std::string content;  // the content root
  std::string book;     // whose pages the synthetic camera films; empty: the start scene's
  uint32_t seed = 1;    // of the synthetic camera's noise
  std::function<void(const CameraFrame&)> onFrame;
  // Called on the main thread with the one line to show when the browser
  // gives no camera (also logged).
  std::function<void(const std::string&)> notice;
};

// Sets `backends.camera` and `backends.tracker` and logs one line saying
// what was set up. A book that the content root does not hold yet is filmed
// by the synthetic camera once the content update has brought its pages.
// Throws std::runtime_error with the cause when the source is none of the
// above.
void OpenWebCamera(const WebCameraOptions& options, Backends& backends);

}  // namespace quandelle
