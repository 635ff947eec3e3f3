// The device's camera in the browser: the rear camera (facingMode
// "environment") through getUserMedia, asked for at `width` x `height`
// (the browser gives what the camera has nearest). The page shows the
// stream in a video element of its own, never on screen; at each animation
// frame with a new picture the page's script draws it into a canvas, reads
// it back and hands it to the source on the main thread, which keeps the
// newest one for NextFrame(). Nothing leaves the page: the pictures go from
// the camera into the program's memory and nowhere else.
//
// Made and destroyed on the main thread; NextFrame() and CurrentState()
// may be called from any thread (the tracker's). `onRefused` is called on
// the main thread, once, when the browser gives no camera (no permission,
// no camera, no secure context) or the camera stops, with the reason.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/track/camera_source.h"

namespace quandelle {

class MediaCameraSource : public CameraSource {
 public:
  enum class State { Asking, Live, Refused };
  struct Options {
    int width = 640, height = 480;
    // The intrinsics of frames of a size; called on the thread that calls
    // NextFrame(), once per size. Empty: none (the tracker's default).
    std::function<CameraIntrinsics(int width, int height)> intrinsics;
    std::function<void(const std::string& reason)> onRefused;
  };

  explicit MediaCameraSource(Options options);
  ~MediaCameraSource() override;
  MediaCameraSource(const MediaCameraSource&) = delete;
  MediaCameraSource& operator=(const MediaCameraSource&) = delete;

  std::string Name() const override { return "device"; }
  // The newest picture not handed out yet, or nothing.
  std::optional<CameraFrame> NextFrame(unsigned long engineFrame, double time) override;
  State CurrentState() const;

  // From the page's script, main thread: room for one RGBA picture, then the
  // picture written there (at `seconds` of the page's clock); or the reason
  // the browser gave no camera.
  uint8_t* Room(int width, int height);
  void Deliver(int width, int height, double seconds);
  void Refuse(const std::string& reason);

 private:
  Options options_;
  std::vector<uint8_t> rgba_;  // main thread: the page's picture
  double firstSeconds_ = -1;   // main thread
  mutable std::mutex mutex_;   // guards what follows
  State state_ = State::Asking;
  std::optional<CameraFrame> newest_;
  uint64_t nextId_ = 0;
  int intrinsicsWidth_ = 0, intrinsicsHeight_ = 0;  // the tracker's thread
  CameraIntrinsics intrinsics_;                     // the tracker's thread
};

}  // namespace quandelle
