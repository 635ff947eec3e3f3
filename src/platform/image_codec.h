// Picture files: PNG and JPEG encoding of RGB images, and decoding of PNG or
// JPEG bytes back into an RGB image.
//
// Stateless; any thread. Failures throw std::runtime_error naming the
// format, the image size and, for decoding, the decoder's reason.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/screen.h"

namespace quandelle {

class ImageCodec {
 public:
  static constexpr int kDefaultJpegQuality = 90;

  // The PNG file of `image` (8-bit RGB, no alpha).
  static std::vector<uint8_t> EncodeToPNG(const RgbImage& image);
  // The baseline JPEG file of `image`; `quality` from 1 (smallest) to 100
  // (best), clamped.
  static std::vector<uint8_t> EncodeToJPG(const RgbImage& image, int quality = kDefaultJpegQuality);
  // A PNG or JPEG file as an RGB image (grey or alpha channels are converted
  // to RGB).
  static RgbImage Decode(const std::vector<uint8_t>& bytes);
};

}  // namespace quandelle
