#include "platform/ui_events.h"

#include <vector>

#include "platform/engine.h"

namespace quandelle {
namespace {

std::vector<std::function<void()>> queued;
const Engine* hookedEngine = nullptr;

void Dispatch() {
  auto events = std::move(queued);
  queued.clear();
  for (auto& event : events) event();
}

}  // namespace

void UiEvents::Queue(std::function<void()> event) {
  Engine& engine = Engine::Current();
  if (hookedEngine != &engine) {
    hookedEngine = &engine;
    engine.AddPhaseHandler(FramePhase::UiDispatch, Dispatch);
  }
  queued.push_back(std::move(event));
}

void UiEvents::ResetForTests() {
  queued.clear();
  hookedEngine = nullptr;
}

}  // namespace quandelle
