// StopSignal: a flag that asks work on other threads to end, and wakes what
// waits for it: a sleeping retry (WaitFor) and the HTTP transfers that
// registered a waker (http_client.h), so that a stop takes effect at once
// rather than at the next time-out.
//
// Owned by whoever runs the work (a Download, the worker pool); any thread may
// call every operation.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace quandelle {

class StopSignal {
 public:
  bool Requested() const { return stop_.load(); }
  // Raises the flag, calls every waker and wakes every WaitFor. Returns true
  // when this call raised it, false when it was raised already.
  bool Request() {
    bool raised = !stop_.exchange(true);
    std::lock_guard lock(mutex_);
    for (auto& [token, wake] : wakers_) wake();
    wake_.notify_all();
    return raised;
  }
  // Lowers the flag for a new run.
  void Reset() { stop_.store(false); }
  // Sleeps for `duration` unless the flag is raised first; returns whether it
  // was raised.
  bool WaitFor(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, duration, [this] { return stop_.load(); });
  }

  // `wake` is called on the thread that raises the flag, under this
  // signal's lock (it must be short and must not call back into the
  // signal). Returns a token for RemoveWaker; once RemoveWaker has returned,
  // the waker is not running and is never called again. A caller checks
  // Requested() after adding its waker, so that no request is missed.
  uint64_t AddWaker(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wakers_.emplace_back(++lastToken_, std::move(wake));
    return lastToken_;
  }
  void RemoveWaker(uint64_t token) {
    std::lock_guard lock(mutex_);
    for (auto it = wakers_.begin(); it != wakers_.end(); ++it) {
      if (it->first == token) {
        wakers_.erase(it);
        return;
      }
    }
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;  // guards wakers_ and lastToken_, and orders the waits of WaitFor
  std::condition_variable wake_;
  std::vector<std::pair<uint64_t, std::function<void()>>> wakers_;
  uint64_t lastToken_ = 0;
};

}  // namespace quandelle
