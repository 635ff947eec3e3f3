#include "platform/ui_events.h"

#include <vector>

#include "platform/engine.h"

namespace quandelle {
namespace {

std::vector<std::function<void()>> queued;

void Dispatch() {
  auto events = std::move(queued);
  queued.clear();
  for (auto& event : events) event();
}

}  // namespace

void UiEvents::Queue(std::function<void()> event) {
  static const bool hooked = (Engine::AddServicePhaseHandler(FramePhase::UiDispatch, Dispatch), true);
  (void)hooked;
  queued.push_back(std::move(event));
}

void UiEvents::ResetForTests() { queued.clear(); }

}  // namespace quandelle
