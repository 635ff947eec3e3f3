/*
 * Turns drawn frames into PNG files without encoding on the frame loop. Attach hooks two engine
 * phases; Record puts a copy of the picture into a bounded queue, and worker threads take jobs
 * from it, encode them in memory and write one file each. One mutex guards the queue and the
 * ending flag, and one condition variable serves both the workers waiting for a job and Record
 * waiting for a place.
 */
#include "app/frame_recorder.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/core/engine.h"
#include "platform/core/log.h"

namespace quandelle {
namespace {

// Given to libpng as both its write and its error pointer. The text is a fixed array, so the jump
// out of Fail skips no destructor.
struct PngOut {
  std::vector<uint8_t>* bytes;
  char error[256] = "";
};

void WriteBytes(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<PngOut*>(png_get_io_ptr(png));
  out->bytes->insert(out->bytes->end(), data, data + size);
}

void FlushNothing(png_structp) {}

// Must not return to libpng: the message is copied first, cut to 255 characters if longer, then
// the jump lands in WriteImage.
void Fail(png_structp png, png_const_charp message) {
  auto* out = static_cast<PngOut*>(png_get_error_ptr(png));
  std::snprintf(out->error, sizeof out->error, "%s", message);
  png_longjmp(png, 1);
}

// libpng reports errors by a long jump back here: nothing that needs its
// destructor run lives in this function. False on failure (the reason in
// the error text).
bool WriteImage(png_structp png, png_infop info, const RgbImage& image, png_bytep* rows) {
  // Zero on the first pass; a later libpng error comes back here with 1.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.Width()), static_cast<png_uint_32>(image.Height()), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The fastest of the settings that still compress a rendered frame well:
  // each byte less its left neighbour, run-length coded.
  png_set_compression_level(png, 1);
  // For RGB the left neighbour is the same channel, three bytes back: 10 20 30 10 20 30 becomes 10
  // 20 30 0 0 0, a run for Z_RLE.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_compression_strategy(png, Z_RLE);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

std::string SizeText(const RgbImage& image) {
  return std::to_string(image.Width()) + " x " + std::to_string(image.Height());
}

}  // namespace

std::vector<uint8_t> FrameRecorder::EncodePng(const RgbImage& image) {
  if (image.Empty()) throw std::runtime_error("PNG encoding of an empty " + SizeText(image) + " image");
  std::vector<uint8_t> bytes;
  bytes.reserve(image.Data().size() / 8);
  PngOut out{&bytes};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, Fail, nullptr);
  if (!png) throw std::runtime_error("PNG encoding of a " + SizeText(image) + " image: libpng cannot start");
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(static_cast<size_t>(image.Height()));
  // Rows lie end to end without padding, so in an image 4 pixels wide row 2 starts at byte 24.
  for (size_t y = 0; y < rows.size(); ++y)
    rows[y] = const_cast<png_bytep>(image.Data().data() + y * static_cast<size_t>(image.Width()) * 3);
  png_set_write_fn(png, &out, WriteBytes, FlushNothing);
  const bool written = info && WriteImage(png, info, image, rows.data());
  // Freed before the throw below, since libpng's structs have no destructor to do it.
  png_destroy_write_struct(&png, &info);
  if (!written)
    throw std::runtime_error("PNG encoding of a " + SizeText(image) + " image failed: " +
                             (out.error[0] ? out.error : "libpng has no room for its state"));
  return bytes;
}

// At least one place and one thread: with a capacity of zero Record would wait forever.
FrameRecorder::FrameRecorder(std::string folder, int threads, size_t queued)
    : folder_(std::move(folder)), capacity_(std::max<size_t>(queued, 1)) {
  for (int i = 0; i < std::max(threads, 1); ++i) threads_.emplace_back([this] { Work(); });
}

FrameRecorder::~FrameRecorder() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a worker between testing its condition and falling asleep cannot
    // miss the wake-up.
    ending_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void FrameRecorder::Attach(Engine& engine, int every) {
  ScreenBuffer& buffer = ScreenBuffer::Of(engine);
  const auto n = static_cast<unsigned long>(std::max(every, 1));
  // Asked for in step 1, drawn in step 7, handed over right after it.
  engine.AddPhaseHandler(FramePhase::Input, [&engine, &buffer, n] {
    if (engine.FrameCount() % n == 0) buffer.RequestFrame();
  });
  engine.AddPhaseHandler(FramePhase::Render, [this, &engine, &buffer, n] {
    // A picture drawn for another reason on a frame in between is not recorded.
    if (buffer.DrawnThisFrame() && engine.FrameCount() % n == 0) Record(engine.FrameCount(), buffer.Pixels());
  });
}

void FrameRecorder::Record(unsigned long frame, const RgbImage& picture) {
  auto start = std::chrono::steady_clock::now();
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return jobs_.size() < capacity_; });
    jobs_.push_back({frame, picture});
  }
  // Wakes all, since a single wake-up could reach a waiter of the other kind.
  changed_.notify_all();
  handOverMs_ += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void FrameRecorder::Work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
      // Tests the queue, not the ending flag, so jobs still queued at the end are written before
      // the thread leaves.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    changed_.notify_all();  // a place in the queue is free
    char name[32];
    // Frame 42 becomes frame-000042.png; numbers past six digits widen the name, and even 20
    // digits fit the buffer.
    std::snprintf(name, sizeof name, "frame-%06lu.png", job.frame);
    const auto path = std::filesystem::path(folder_) / name;
    // An exception leaving the thread would end the program, so a failed picture is logged and the
    // next job taken.
    try {
      std::vector<uint8_t> png = EncodePng(job.picture);
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
      if (!out) {
        Log::Error("cannot write recorded frame " + path.string());
        continue;
      }
      ++written_;
    } catch (const std::exception& e) {
      Log::Error("cannot write recorded frame " + path.string() + ": " + e.what());
    }
  }
}

}  // namespace quandelle
