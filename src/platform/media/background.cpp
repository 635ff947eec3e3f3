#include "platform/media/background.h"

#include <condition_variable>
#include <mutex>

namespace quandelle {
namespace {
std::mutex workMutex;  // guards pending
std::condition_variable idle;
int pending = 0;
}  // namespace

void BackgroundWork::Begin() {
  std::lock_guard lock(workMutex);
  ++pending;
}

void BackgroundWork::End() {
  std::lock_guard lock(workMutex);
  if (--pending == 0) idle.notify_all();
}

void BackgroundWork::WaitIdle() {
  std::unique_lock lock(workMutex);
  idle.wait(lock, [] { return pending == 0; });
}

}  // namespace quandelle
