#include "platform/media/background.h"

#include <atomic>

namespace quandelle {
namespace {
// Pieces of work begun and not yet ended. An atomic, not a lock: the main
// thread that begins a piece never waits behind a worker ending one.
std::atomic<int> pending{0};
}  // namespace

void BackgroundWork::Begin() { pending.fetch_add(1, std::memory_order_relaxed); }

void BackgroundWork::End() {
  if (pending.fetch_sub(1, std::memory_order_release) == 1) pending.notify_all();
}

void BackgroundWork::WaitIdle() {
  for (int now = pending.load(std::memory_order_acquire); now != 0; now = pending.load(std::memory_order_acquire))
    pending.wait(now, std::memory_order_acquire);
}

bool BackgroundWork::Idle() { return pending.load(std::memory_order_acquire) == 0; }

}  // namespace quandelle
