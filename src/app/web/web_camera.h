// The browser player's camera and the feature tracker that watches it:
// what the page's address asks for with ?camera=, as `quandelle play
// --camera` does on the desktop.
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

struct WebCameraOptions {
  // "synthetic": a virtual camera films the book's page pictures; "none":
  // no camera, no page is found (what the native headless player does
  // without --camera).
  std::string source = "synthetic";
  std::string content;  // the content root
  std::string book;     // whose pages the synthetic camera films; empty: the start scene's
  uint32_t seed = 1;    // of the synthetic camera's noise
  std::function<void(const CameraFrame&)> onFrame;
};

// Sets `backends.camera` and `backends.tracker` and logs one line saying
// what was set up. Throws std::runtime_error with the cause when the source
// is not one of the above or the book has no page pictures.
void OpenWebCamera(const WebCameraOptions& options, Backends& backends);

}  // namespace quandelle
