// The process-wide target notifications: a page with an actor was found, a
// found page was lost, the current stage of a step story is to be reset.
// Senders (the tracking handlers, the control panel) raise them; the stage
// and the panel listen, adding themselves when they start and removing
// themselves when they are destroyed.
//
// Static state that lasts the whole run. Adding and removing are safe from
// any thread: each replaces the whole listener list with compare-and-swap, so
// concurrent changes are never lost. The system raises on the main thread; a
// raise calls the list stored at that moment, so a change made during a raise
// takes effect from the next one.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace quandelle {

using FoundTargetHandler = std::function<void()>;
using MissTargetHandler = std::function<void()>;
using StringResetOneHandler = std::function<void()>;

// One multicast notification: an ordered list of listeners, empty at start.
// A listener is a callable together with the key of its owner (usually the
// object whose method it calls); the key is what identifies the listener
// when it is removed, as callables cannot be compared.
class TargetNotification {
 public:
  using Handler = std::function<void()>;

  constexpr TargetNotification() noexcept = default;
  TargetNotification(const TargetNotification&) = delete;
  TargetNotification& operator=(const TargetNotification&) = delete;

  // Appends a listener. The same owner may add several times; each addition
  // is called once per raise.
  void Add(const void* owner, Handler handler);
  // Removes one occurrence of `owner`'s listeners: the one added last.
  // Returns false, changing nothing, when `owner` has none.
  bool Remove(const void* owner);

  // Calls every listener in the order of adding; nothing when there is none.
  // An exception from a listener propagates and the rest are not called.
  void Raise() const;

  size_t Count() const;
  // Tests only: removes every listener.
  void Clear();

 private:
  struct Listener {
    const void* owner;
    Handler handler;
  };
  using List = std::vector<Listener>;

  std::shared_ptr<const List> Snapshot() const;

  // Null while empty. Replaced whole, never changed in place. Mutable: a
  // read is made with a compare-exchange (see Snapshot).
  mutable std::atomic<std::shared_ptr<const List>> listeners_;
};

class StaticHelper {
 public:
  static TargetNotification foundTargetEvent;      // FoundTargetHandler listeners
  static TargetNotification missTargetEvent;       // MissTargetHandler listeners
  static TargetNotification stringResetOneEvent;   // StringResetOneHandler listeners

  // Raised by the tracking handler when a page with an actor is found while
  // the screen is not locked.
  static void FoundTarge();
  // Raised by the tracking handler when a found page is lost.
  static void MissTarget();
  // Raised by the control panel's reset-one handler.
  static void StringResetOne();

  // Tests only: empties the three lists.
  static void ResetForTesting();
};

}  // namespace quandelle
