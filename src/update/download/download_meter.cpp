/*
 * Two locks split the meter: one covers the byte count and the percentage worked out from it, the
 * other the latest sample of each thread and the text summed from them. No method holds both.
 */
#include "update/download/download_meter.h"

namespace quandelle {

int32_t DownloadMeter::SpeedSample(int64_t bytes, double seconds) {
  if (seconds <= 0) return 0;
  return static_cast<int32_t>(static_cast<double>(bytes) / (seconds * 1024.0));
}

int64_t DownloadMeter::FinishedLength() const {
  std::lock_guard lock(lockFinishedLength);
  return finishedLength_;
}

void DownloadMeter::SetFinishedLength(int64_t length) {
  std::lock_guard lock(lockFinishedLength);
  finishedLength_ = length;
}

bool DownloadMeter::UpdateRateLocked() {
  int64_t length = contentLength_.load();
  // Multiplying before dividing keeps the percentage in whole numbers: 1500 of 2000 bytes gives
  // 150000 / 2000 = 75.
  int32_t rate = length == 0 ? 0 : static_cast<int32_t>(finishedLength_ * 100 / length);
  if (rate == finishedRate_.load()) return false;
  finishedRate_.store(rate);
  return true;
}

bool DownloadMeter::Count(int64_t k) {
  std::lock_guard lock(lockFinishedLength);
  finishedLength_ += k;
  return UpdateRateLocked();
}

bool DownloadMeter::UpdateRate() {
  std::lock_guard lock(lockFinishedLength);
  return UpdateRateLocked();
}

void DownloadMeter::SetSpeed(const std::string& threadName, int32_t speed) {
  std::lock_guard lock(speedMutex_);
  SpeedDic[threadName] = speed;
  ++speedVersion_;
}

void DownloadMeter::RefreshSpeedStr() {
  std::lock_guard lock(speedMutex_);
  // shownVersion_ starts at the largest value and speedVersion_ at 0, so the first call makes
  // "0KB/s" even before a sample came in.
  if (shownVersion_ == speedVersion_) return;
  int32_t sum = 0;
  for (auto& [name, speed] : SpeedDic) sum += speed;
  speedStr_ = std::to_string(sum) + "KB/s";
  shownVersion_ = speedVersion_;
}

std::string DownloadMeter::SpeedStr() const {
  std::lock_guard lock(speedMutex_);
  return speedStr_;
}

}  // namespace quandelle
