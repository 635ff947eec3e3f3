#include "content/static_helper.h"

#include <algorithm>
#include <iterator>

namespace quandelle {

constinit TargetNotification StaticHelper::foundTargetEvent;
constinit TargetNotification StaticHelper::missTargetEvent;
constinit TargetNotification StaticHelper::stringResetOneEvent;

// The stored list, read through a compare-exchange rather than load(): the
// standard library's load() releases its internal lock with relaxed order,
// which leaves the read unordered against the next writer (a data race that
// the thread sanitizer reports); a failed or equal compare-exchange releases
// it with the order given.
std::shared_ptr<const TargetNotification::List> TargetNotification::Snapshot() const {
  std::shared_ptr<const List> current;
  listeners_.compare_exchange_strong(current, current, std::memory_order_seq_cst,
                                     std::memory_order_seq_cst);
  return current;
}

void TargetNotification::Add(const void* owner, Handler handler) {
  std::shared_ptr<const List> current = Snapshot();
  std::shared_ptr<const List> next;
  do {
    auto list = current ? std::make_shared<List>(*current) : std::make_shared<List>();
    list->push_back({owner, handler});
    next = std::move(list);
  } while (!listeners_.compare_exchange_weak(current, next));
}

bool TargetNotification::Remove(const void* owner) {
  std::shared_ptr<const List> current = Snapshot();
  std::shared_ptr<const List> next;
  do {
    if (!current) return false;
    const auto last = std::find_if(current->rbegin(), current->rend(),
                                   [owner](const Listener& l) { return l.owner == owner; });
    if (last == current->rend()) return false;
    const auto it = std::prev(last.base());
    if (current->size() == 1) {
      next = nullptr;
    } else {
      auto list = std::make_shared<List>();
      list->reserve(current->size() - 1);
      for (auto i = current->begin(); i != current->end(); ++i)
        if (i != it) list->push_back(*i);
      next = std::move(list);
    }
  } while (!listeners_.compare_exchange_weak(current, next));
  return true;
}

void TargetNotification::Raise() const {
  const std::shared_ptr<const List> list = Snapshot();
  if (!list) return;
  for (const Listener& l : *list) l.handler();
}

size_t TargetNotification::Count() const {
  const std::shared_ptr<const List> list = Snapshot();
  return list ? list->size() : 0;
}

void TargetNotification::Clear() { listeners_.store(nullptr); }

void StaticHelper::FoundTarge() { foundTargetEvent.Raise(); }
void StaticHelper::MissTarget() { missTargetEvent.Raise(); }
void StaticHelper::StringResetOne() { stringResetOneEvent.Raise(); }

void StaticHelper::ResetForTesting() {
  foundTargetEvent.Clear();
  missTargetEvent.Clear();
  stringResetOneEvent.Clear();
}

}  // namespace quandelle
