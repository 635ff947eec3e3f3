// Camera sources: where the pictures of the device camera come from.
//
// A CameraSource hands out frames: a picture with an id, a time stamp and
// the intrinsics of the lens that took it. The renderer draws the latest
// frame as the background and a feature tracker reads the same frame. The
// engine holds one source, chosen at start-up (Backends); the default is
// NoCameraSource, which never has a frame. Sources are called on the main
// thread unless a source says otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quandelle {

enum class FocusMode;

// Pinhole intrinsics in pixels, origin at the picture's top-left corner.
struct CameraIntrinsics {
  float fx = 0, fy = 0;  // focal lengths
  float cx = 0, cy = 0;  // principal point
};

// One picture of the camera: rows from the top down, `channels` bytes per
// pixel (1: grey, 3: RGB), no padding.
struct CameraFrame {
  uint64_t id = 0;         // increases by one per frame of a source
  double timestamp = 0;    // seconds since the source started
  int width = 0, height = 0, channels = 3;
  std::vector<uint8_t> pixels;
  CameraIntrinsics intrinsics;
};

class CameraSource {
 public:
  virtual ~CameraSource() = default;
  virtual std::string Name() const = 0;
  // The frame for engine frame `engineFrame` at engine time `time`, or
  // nothing when the source has no new picture. A headless source answers
  // deterministically from its arguments; a live one returns its latest.
  virtual std::optional<CameraFrame> NextFrame(unsigned long engineFrame, double time) = 0;
  // Passes a focus mode to the device. Returns false when the source has no
  // such mode (the caller then falls back as the camera code says).
  virtual bool SetFocusMode(FocusMode) { return false; }
};

// No camera: no frames, no focus modes.
class NoCameraSource : public CameraSource {
 public:
  std::string Name() const override { return "none"; }
  std::optional<CameraFrame> NextFrame(unsigned long, double) override { return std::nullopt; }
};

}  // namespace quandelle
