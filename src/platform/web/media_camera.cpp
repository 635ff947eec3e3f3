/*
 * Turns a getUserMedia stream into camera frames. Script started by the constructor draws each new
 * video picture into a canvas, copies its RGBA bytes into the buffer from Room and calls Deliver,
 * which makes the RGB frame that NextFrame takes. The script knows the source only by its address,
 * a key of Module.quandelleCameras for as long as the source exists, and checks that key before it
 * calls back into C++. A slow reader skips pictures instead of falling behind.
 */
#include "platform/web/media_camera.h"

#include <emscripten.h>

#include <cstdlib>
#include <utility>

namespace quandelle {

extern "C" {
EMSCRIPTEN_KEEPALIVE uint8_t* quandelle_media_room(MediaCameraSource* source, int width, int height) {
  return source->Room(width, height);
}
EMSCRIPTEN_KEEPALIVE void quandelle_media_deliver(MediaCameraSource* source, int width, int height, double seconds) {
  source->Deliver(width, height, seconds);
}
// The script made `reason` with allocateUTF8 and gives up its ownership here; Refuse works on a
// std::string copy.
EMSCRIPTEN_KEEPALIVE void quandelle_media_refuse(MediaCameraSource* source, char* reason) {
  source->Refuse(reason);
  std::free(reason);
}
}

MediaCameraSource::MediaCameraSource(Options options) : options_(std::move(options)) {
  // The camera's pictures are read once per new video frame
  // (requestVideoFrameCallback where there is one, else at each animation
  // frame whose video time moved) until the source is gone.
  EM_ASM(
      {
        var source = $0;
        var cameras = Module.quandelleCameras = Module.quandelleCameras || {};
        var refuse = function(reason) {
          // A permission answer or an "ended" event can come after the destructor, when `source`
          // points at freed memory; the missing key stops the call.
          if (cameras[source]) Module._quandelle_media_refuse(source, allocateUTF8(reason));
        };
        cameras[source] = {};
        if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
          // Put off to a later turn of the event loop, so that onRefused does not run inside the
          // constructor, before the caller has the source.
          setTimeout(function() { refuse("this page may not use a camera (it needs https:// or localhost)"); }, 0);
          return;
        }
        navigator.mediaDevices
            .getUserMedia({audio : false, video : {facingMode : {ideal : "environment"}, width : {ideal : $1}, height : {ideal : $2}}})
            .then(function(stream) {
              var camera = cameras[source];
              // The source was destroyed while the browser was still asking: its destructor had no
              // stream to stop, so the camera is turned off here.
              if (!camera) {
                stream.getTracks().forEach(function(t) { t.stop(); });
                return;
              }
              var video = document.createElement("video");
              video.muted = true;
              video.playsInline = true;
              video.srcObject = stream;
              camera.stream = stream;
              // A camera taken away (unplugged, or taken by another page)
              // ends its track: no more pictures come.
              stream.getVideoTracks().forEach(function(track) {
                track.addEventListener("ended", function() { refuse("the camera stopped"); });
              });
              var canvas = null, context = null, shown = -1;
              var read = function() {
                // The loop's only end: without its key, read returns and does not schedule itself
                // again.
                if (!cameras[source]) return;
                var width = video.videoWidth, height = video.videoHeight;
                // The size is 0 until the video's metadata is there. The time check drops repeats:
                // at 60 animation frames a second, a 30 Hz camera would otherwise deliver each
                // picture twice.
                if (width > 0 && height > 0 && video.currentTime !== shown) {
                  shown = video.currentTime;
                  if (!canvas || canvas.width !== width || canvas.height !== height) {
                    canvas = new OffscreenCanvas(width, height);
                    context = canvas.getContext("2d", {willReadFrequently : true});
                  }
                  context.drawImage(video, 0, 0, width, height);
                  var pixels = context.getImageData(0, 0, width, height).data;
                  // Asked for again at each picture, because a resize may move the buffer. HEAPU8
                  // is looked up after this call, since an allocation in it may grow the memory
                  // and replace the view.
                  var room = Module._quandelle_media_room(source, width, height);
                  HEAPU8.set(pixels, room);
                  Module._quandelle_media_deliver(source, width, height, performance.now() / 1000);
                }
                if (video.requestVideoFrameCallback) video.requestVideoFrameCallback(read);
                else requestAnimationFrame(read);
              };
              video.play().then(read, function(error) { refuse(error.name + ": " + error.message); });
            }, function(error) { refuse(error.name + (error.message ? ": " + error.message : "")); });
      },
      this, options_.width, options_.height);
}

// Runs on the main thread like the script, so it cannot fall between a picture's Room and Deliver.
MediaCameraSource::~MediaCameraSource() {
  EM_ASM(
      {
        var cameras = Module.quandelleCameras;
        var camera = cameras && cameras[$0];
        if (camera && camera.stream) camera.stream.getTracks().forEach(function(t) { t.stop(); });
        if (cameras) delete cameras[$0];
      },
      this);
}

uint8_t* MediaCameraSource::Room(int width, int height) {
  rgba_.resize(size_t(width) * size_t(height) * 4);
  return rgba_.data();
}

void MediaCameraSource::Deliver(int width, int height, double seconds) {
  // The loop below reads four bytes per pixel, so a size other than the one Room was last given
  // would run past the buffer.
  if (rgba_.size() != size_t(width) * size_t(height) * 4) return;
  // Timestamps count from the first picture: clock readings of 12.5 and 12.75 become 0 and 0.25.
  if (firstSeconds_ < 0) firstSeconds_ = seconds;
  CameraFrame frame;
  frame.timestamp = seconds - firstSeconds_;
  frame.width = width;
  frame.height = height;
  frame.channels = 3;
  frame.pixels.resize(size_t(width) * size_t(height) * 3);
  const uint8_t* from = rgba_.data();
  for (uint8_t *to = frame.pixels.data(), *end = to + frame.pixels.size(); to != end; to += 3, from += 4)
    to[0] = from[0], to[1] = from[1], to[2] = from[2];
  // Locked only after the pixels are converted, so NextFrame does not wait for that loop. Ids rise
  // by one per delivered picture; a gap between two frames taken means that pictures were replaced
  // unread.
  std::lock_guard lock(mutex_);
  frame.id = nextId_++;
  state_ = State::Live;
  newest_ = std::move(frame);
}

void MediaCameraSource::Refuse(const std::string& reason) {
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::Refused) return;
    state_ = State::Refused;
  }
  // Called with the mutex released, because a callback that asks CurrentState() would otherwise
  // lock it twice.
  if (options_.onRefused) options_.onRefused(reason);
}

MediaCameraSource::State MediaCameraSource::CurrentState() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::optional<CameraFrame> MediaCameraSource::NextFrame(unsigned long, double) {
  std::optional<CameraFrame> frame;
  {
    std::lock_guard lock(mutex_);
    // The swap leaves newest_ empty, so a picture is handed out once.
    frame.swap(newest_);
  }
  if (!frame || !options_.intrinsics) return frame;
  if (frame->width != intrinsicsWidth_ || frame->height != intrinsicsHeight_) {
    intrinsics_ = options_.intrinsics(frame->width, frame->height);
    intrinsicsWidth_ = frame->width;
    intrinsicsHeight_ = frame->height;
  }
  frame->intrinsics = intrinsics_;
  return frame;
}

}  // namespace quandelle
