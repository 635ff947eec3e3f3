#include "content/static_helper.h"

#include <algorithm>
#include <iterator>

namespace quandelle {

constinit TargetNotification StaticHelper::foundTargetEvent;
constinit TargetNotification StaticHelper::missTargetEvent;
constinit TargetNotification StaticHelper::stringResetOneEvent;

void TargetNotification::Add(const void* owner, Handler handler) {
  std::shared_ptr<const List> current = listeners_.load();
  std::shared_ptr<const List> next;
  do {
    auto list = current ? std::make_shared<List>(*current) : std::make_shared<List>();
    list->push_back({owner, handler});
    next = std::move(list);
  } while (!listeners_.compare_exchange_weak(current, next));
}

bool TargetNotification::Remove(const void* owner) {
  std::shared_ptr<const List> current = listeners_.load();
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
  const std::shared_ptr<const List> list = listeners_.load();
  if (!list) return;
  for (const Listener& l : *list) l.handler();
}

size_t TargetNotification::Count() const {
  const std::shared_ptr<const List> list = listeners_.load();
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
