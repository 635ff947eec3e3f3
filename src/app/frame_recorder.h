// Recording of a run's pictures: the frames the screen drew, written as PNG
// files "frame-NNNNNN.png" (the engine frame's number) into a folder.
//
// The frame loop only hands a copy of each picture over; threads of the
// recorder's own encode it (libpng at its fastest compression: a larger
// file than the best compression makes, the same picture) and write it,
// a few pictures at a time, so that a run is recorded at the speed it is
// drawn. A picture handed over while as many as the queue holds still wait
// waits for a place: none is dropped. The recorder's end writes every
// picture handed over and joins its threads.
//
// Record, Attach and the destructor are called on the main thread; Written
// from any.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/view/screen.h"

namespace quandelle {

class Engine;

class FrameRecorder {
 public:
  // Writes into `folder`, which exists, with `threads` encoding threads and
  // up to `queued` pictures waiting for them.
  explicit FrameRecorder(std::string folder, int threads = 2, size_t queued = 4);
  ~FrameRecorder();
  FrameRecorder(const FrameRecorder&) = delete;
  FrameRecorder& operator=(const FrameRecorder&) = delete;

  // Records every `every`th frame of `engine`: asks for the picture in step
  // 1 and hands it over after step 7 drew it. The engine is ended before
  // the recorder.
  void Attach(Engine& engine, int every);
  // Hands a copy of `picture` over as the file of engine frame `frame`.
  void Record(unsigned long frame, const RgbImage& picture);

  // Files written so far.
  long Written() const { return written_.load(); }
  // The main thread's time in Record, in all: copying the picture over and
  // waiting for a place in the queue, in milliseconds.
  double HandOverMs() const { return handOverMs_; }

  // The PNG file of `image`, encoded fast (any thread). Throws
  // std::runtime_error with libpng's reason.
  static std::vector<uint8_t> EncodePng(const RgbImage& image);

 private:
  struct Job {
    unsigned long frame = 0;
    RgbImage picture;
  };
  void Work();

  const std::string folder_;
  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;  // mutex_
  bool ending_ = false;   // mutex_
  std::atomic<long> written_{0};
  double handOverMs_ = 0;  // main thread
  std::vector<std::thread> threads_;
};

}  // namespace quandelle
