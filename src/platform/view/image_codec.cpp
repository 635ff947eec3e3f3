/*
 * Converts between RGB images and PNG or JPEG bytes, using stb for PNG writing and for decoding,
 * and TurboJPEG for JPEG writing. Library failures become exceptions, and buffers the libraries
 * allocate are copied into vectors and released here. JpegEncoding runs the same JPEG encoder on a
 * worker: the result or the error is stored first, then the done flag is set, and TakeBytes hands
 * over whichever it was.
 */
#include "platform/view/image_codec.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

// The implementations are in the system's stb library.
#include <stb_image.h>
#include <stb_image_write.h>
#include <turbojpeg.h>

#include "platform/media/background.h"
#include "platform/core/worker_pool.h"

namespace quandelle {
namespace {

// stb may deliver the file in several pieces, so each is added at the end of the vector passed as
// `context`.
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
  // The last argument is the row stride in bytes: rows are packed, so 640 pixels take 1920.
  if (!stbi_write_png_to_func(Append, &out, image.Width(), image.Height(), 3, image.Data().data(),
                              image.Width() * 3))
    throw std::runtime_error("PNG encoding of a " + SizeText(image) + " image failed");
  return out;
}

std::vector<uint8_t> ImageCodec::EncodeToJPG(const RgbImage& image, int quality) {
  CheckEncodable(image, "JPEG");
  quality = std::clamp(quality, 1, 100);
  std::unique_ptr<void, int (*)(tjhandle)> encoder(tjInitCompress(), tjDestroy);
  if (!encoder)
    throw std::runtime_error("JPEG encoding of a " + SizeText(image) + " image: no encoder: " + tjGetErrorStr2(nullptr));
  // Null with size 0 lets TurboJPEG allocate the output buffer itself, which must then be released
  // with tjFree.
  unsigned char* file = nullptr;
  unsigned long size = 0;
  // The 0 after the width is the pitch and means packed rows.
  int failed = tjCompress2(encoder.get(), image.Data().data(), image.Width(), 0, image.Height(), TJPF_RGB, &file,
                           &size, quality > 90 ? TJSAMP_444 : TJSAMP_420, quality, 0);
  // Takes ownership before the result is checked, so the buffer is also freed when the throw below
  // runs.
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(file, tjFree);
  if (failed != 0)
    throw std::runtime_error("JPEG encoding of a " + SizeText(image) + " image failed: " +
                             tjGetErrorStr2(encoder.get()));
  return std::vector<uint8_t>(file, file + size);
}

std::shared_ptr<JpegEncoding> JpegEncoding::Start(WorkerPool& pool, RgbImage image, int quality) {
  // The constructor is private, which rules out make_shared.
  std::shared_ptr<JpegEncoding> encoding(new JpegEncoding());
  // Counted before the submit: the worker could otherwise finish and call End before Begin had
  // run.
  BackgroundWork::Begin();
  try {
    pool.Submit(WorkerPool::Lane::Local, [encoding, image = std::move(image), quality](StopSignal&) {
      try {
        encoding->bytes_ = ImageCodec::EncodeToJPG(image, quality);
      } catch (...) {
        // Kept for TakeBytes to rethrow on the caller's side.
        encoding->error_ = std::current_exception();
      }
      // The release store pairs with the acquire load in IsDone, making bytes_ and error_ visible
      // to the caller. It precedes End, so whoever sees the work ended also finds it done.
      encoding->done_.store(true, std::memory_order_release);
      BackgroundWork::End();
    });
  } catch (...) {
    // The submit failed, so the count taken above is given back here.
    BackgroundWork::End();
    throw;
  }
  return encoding;
}

std::vector<uint8_t> JpegEncoding::TakeBytes() {
  if (!IsDone()) throw std::logic_error("JPEG encoding taken before it has ended");
  if (error_) std::rethrow_exception(error_);
  return std::move(bytes_);
}

RgbImage ImageCodec::Decode(const std::vector<uint8_t>& bytes) {
  // stb takes the length as an int; a larger size would be cut by the cast below.
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
    throw std::runtime_error("picture of " + std::to_string(bytes.size()) + " bytes is too large to decode");
  int width = 0, height = 0, channels = 0;
  // The final 3 asks for RGB output whatever the file holds; `channels` receives the file's own
  // count, so the size below uses 3 instead.
  stbi_uc* decoded =
      stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 3);
  if (!decoded) {
    const char* reason = stbi_failure_reason();
    throw std::runtime_error("picture of " + std::to_string(bytes.size()) +
                             " bytes does not decode: " + (reason ? reason : "unknown reason"));
  }
  // Copied out before stb's buffer is freed; 640 x 480 gives 921,600 bytes.
  std::vector<uint8_t> data(decoded, decoded + static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  stbi_image_free(decoded);
  return RgbImage::FromData(width, height, std::move(data));
}

}  // namespace quandelle
