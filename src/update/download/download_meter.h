// DownloadMeter: how far a download has come and how fast it goes: the
// bytes written (FinishedLength), the completion percentage (FinishedRate),
// the last speed sample of each block thread and the speed text made of
// them. Any thread may call every operation; the rate and the text are
// single values a reader sees either old or new.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace quandelle {

class DownloadMeter {
 public:
  // KiB/s from a byte count over `seconds`, truncated toward zero.
  static int32_t SpeedSample(int64_t bytes, double seconds);

  void SetContentLength(int64_t length) { contentLength_.store(length); }
  int64_t ContentLength() const { return contentLength_.load(); }
  int64_t FinishedLength() const;
  int32_t FinishedRate() const { return finishedRate_.load(); }
  // FinishedLength = `length` (a resume, or a stream that counts anew),
  // without a new rate.
  void SetFinishedLength(int64_t length);
  // FinishedLength += k and the new rate, in one hold of the lock; whether
  // the rate changed.
  bool Count(int64_t k);
  // The rate of FinishedLength as it is now; whether it changed.
  bool UpdateRate();
  // An empty file is complete: rate 100 (the formula gives 0 for a length
  // of 0).
  void SetComplete() { finishedRate_.store(100); }

  // Records the last speed sample (KiB/s) of a block thread.
  void SetSpeed(const std::string& threadName, int32_t speed);
  // Makes the speed text again when a sample came in since it was made.
  void RefreshSpeedStr();
  std::string SpeedStr() const;

 private:
  bool UpdateRateLocked();  // lockFinishedLength held

  mutable std::mutex lockFinishedLength;  // guards finishedLength_ and the rate computation
  int64_t finishedLength_ = 0;
  std::atomic<int32_t> finishedRate_{0};
  std::atomic<int64_t> contentLength_{0};

  mutable std::mutex speedMutex_;  // guards SpeedDic, speedStr_ and the versions
  std::map<std::string, int32_t> SpeedDic;
  std::string speedStr_;
  uint64_t speedVersion_ = 0;             // counts the samples recorded
  uint64_t shownVersion_ = ~uint64_t{0};  // the version speedStr_ was made from
};

}  // namespace quandelle
