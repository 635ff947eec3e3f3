// DownloadEvent: an ordered list of subscribers of one notification of a
// download. Any thread may subscribe, unsubscribe and raise.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace quandelle {

// Subscribe returns a token for Unsubscribe. Raise calls a snapshot of the
// list, so subscribing while raising is safe.
template <class... Args>
class DownloadEvent {
 public:
  using Handler = std::function<void(Args...)>;

  uint64_t Subscribe(Handler handler) {
    std::lock_guard lock(mutex_);
    subscribers_.emplace_back(++lastToken_, std::move(handler));
    count_.store(subscribers_.size());
    return lastToken_;
  }
  bool Unsubscribe(uint64_t token) {
    std::lock_guard lock(mutex_);
    for (auto it = subscribers_.begin(); it != subscribers_.end(); ++it) {
      if (it->first == token) {
        subscribers_.erase(it);
        count_.store(subscribers_.size());
        return true;
      }
    }
    return false;
  }
  // Without taking the list's lock: asked after every write of a download.
  bool Empty() const { return count_.load() == 0; }
  void Raise(Args... args) const {
    std::vector<std::pair<uint64_t, Handler>> snapshot;
    {
      std::lock_guard lock(mutex_);
      snapshot = subscribers_;
    }
    for (auto& [token, handler] : snapshot) handler(args...);
  }
  // Raise under the event's lock, so that two threads never run this
  // event's subscribers at the same time; nothing at all when there are
  // none.
  void RaiseOneAtATime(Args... args) const {
    if (Empty()) return;
    std::lock_guard lock(raiseMutex_);
    Raise(args...);
  }

 private:
  mutable std::mutex mutex_;  // guards subscribers_ and lastToken_
  std::vector<std::pair<uint64_t, Handler>> subscribers_;
  std::atomic<size_t> count_{0};  // subscribers_.size()
  uint64_t lastToken_ = 0;
  mutable std::mutex raiseMutex_;  // held while RaiseOneAtATime's subscribers run
};

}  // namespace quandelle
