/*
 * Converts RGB images to PNG or JPEG bytes and back through stb, entirely in memory. Both encoders
 * reject an empty image first, then let stb push its output through Append into the vector they
 * return. Decoding copies stb's pixels into a vector that the new image takes over, and failures
 * surface as std::runtime_error.
 */
#include "platform/image_codec.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

// The implementations are in the system's stb library.
#include <stb_image.h>
#include <stb_image_write.h>

namespace quandelle {
namespace {

// stb may call this several times for one picture, so each piece goes after the last. `context` is
// the caller's output vector.
void Append(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  auto* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

std::string SizeText(const RgbImage& image) {
  return std::to_string(image.Width()) + " x " + std::to_string(image.Height());
}

void CheckEncodable(const RgbImage& image, const char* format) {
  if (image.Empty())
    throw std::runtime_error(std::string(format) + " encoding of an empty " + SizeText(image) + " image");
}

}  // namespace

std::vector<uint8_t> ImageCodec::EncodeToPNG(const RgbImage& image) {
  CheckEncodable(image, "PNG");
  std::vector<uint8_t> out;
  // The last argument is the row stride in bytes. Rows are tightly packed, so a 640 pixel wide
  // image has a stride of 1920.
  if (!stbi_write_png_to_func(Append, &out, image.Width(), image.Height(), 3, image.Data().data(),
                              image.Width() * 3))
    throw std::runtime_error("PNG encoding of a " + SizeText(image) + " image failed");
  return out;
}

std::vector<uint8_t> ImageCodec::EncodeToJPG(const RgbImage& image, int quality) {
  CheckEncodable(image, "JPEG");
  std::vector<uint8_t> out;
  // The lower bound is 1 because stb takes a quality of 0 to mean its own default, not the
  // smallest file.
  if (!stbi_write_jpg_to_func(Append, &out, image.Width(), image.Height(), 3, image.Data().data(),
                              std::clamp(quality, 1, 100)))
    throw std::runtime_error("JPEG encoding of a " + SizeText(image) + " image failed");
  return out;
}

RgbImage ImageCodec::Decode(const std::vector<uint8_t>& bytes) {
  // stb takes the length as an int, so a larger size would not survive the cast below.
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
    throw std::runtime_error("picture of " + std::to_string(bytes.size()) + " bytes is too large to decode");
  int width = 0, height = 0, channels = 0;
  // The final 3 makes stb deliver three channels whatever the file holds; `channels` receives the
  // file's own count, so the buffer size below must not use it.
  stbi_uc* decoded =
      stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 3);
  if (!decoded) {
    const char* reason = stbi_failure_reason();
    throw std::runtime_error("picture of " + std::to_string(bytes.size()) +
                             " bytes does not decode: " + (reason ? reason : "unknown reason"));
  }
  // Widening before multiplying keeps the byte count from overflowing int. The copy has to come
  // before the free.
  std::vector<uint8_t> data(decoded, decoded + static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  stbi_image_free(decoded);
  return RgbImage::FromData(width, height, std::move(data));
}

}  // namespace quandelle
