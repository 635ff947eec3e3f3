// Picture files: PNG and JPEG encoding of RGB images, and decoding of PNG or
// JPEG bytes back into an RGB image; and a JPEG encoding that runs on a
// worker while the frames go on.
//
// ImageCodec is stateless; any thread. Failures throw std::runtime_error
// naming the format, the image size and the library's reason.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "platform/view/screen.h"

namespace quandelle {

class WorkerPool;

class ImageCodec {
 public:
  static constexpr int kDefaultJpegQuality = 90;

  // The PNG file of `image` (8-bit RGB, no alpha).
  static std::vector<uint8_t> EncodeToPNG(const RgbImage& image);
  // The baseline JPEG file of `image`; `quality` from 1 (smallest) to 100
  // (best), clamped. Colour is halved in both directions (4:2:0) up to
  // quality 90 and kept whole above.
  static std::vector<uint8_t> EncodeToJPG(const RgbImage& image, int quality = kDefaultJpegQuality);
  // A PNG or JPEG file as an RGB image (grey or alpha channels are converted
  // to RGB).
  static RgbImage Decode(const std::vector<uint8_t>& bytes);
};

// One JPEG encoding on a worker of `pool` (the local lane), counted as
// background work (background.h) until it has ended, so that a headless
// run waits for it before the next frame as it waits for a file read.
//
//   auto encoding = JpegEncoding::Start(GetEngine().Workers(), std::move(picture));
//   co_await Done(*encoding);
//   std::vector<uint8_t> file = encoding->TakeBytes();
//
// Shared by its caller and the worker: a caller that goes away early (a
// sequence stopped) leaves the worker to finish into an object nobody
// reads. The pool joins its workers; none is detached.
class JpegEncoding {
 public:
  static std::shared_ptr<JpegEncoding> Start(WorkerPool& pool, RgbImage image,
                                             int quality = ImageCodec::kDefaultJpegQuality);

  // Any thread.
  bool IsDone() const { return done_.load(std::memory_order_acquire); }
  // The file, once IsDone(); rethrows the encoder's error. Once only.
  std::vector<uint8_t> TakeBytes();

 private:
  JpegEncoding() = default;

  std::atomic<bool> done_{false};
  // Written by the worker before done_ is set, read by the caller after.
  std::vector<uint8_t> bytes_;
  std::exception_ptr error_;
};

}  // namespace quandelle
