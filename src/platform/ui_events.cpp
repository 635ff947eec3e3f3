/*
 * Keeps queued touch callbacks in a service of the engine and runs them in order when the frame
 * dispatches them.
 */
#include "platform/ui_events.h"

#include <vector>

#include "platform/engine_services.h"

namespace quandelle {
namespace {

struct UiEventService : EngineService {
  std::vector<std::function<void()>> queued;
};

}  // namespace

std::unique_ptr<EngineService> MakeUiEventService() { return std::make_unique<UiEventService>(); }

void DispatchUiEvents(Engine& engine) {
  auto& s = static_cast<UiEventService&>(engine.Service(ServiceSlot::UiEvents));
  // Taking the list first keeps the loop valid when an event queues another, which waits for the
  // next dispatch.
  auto events = std::move(s.queued);
  s.queued.clear();
  for (auto& event : events) event();
}

void UiEvents::Queue(std::function<void()> event) {
  CurrentService<UiEventService>(ServiceSlot::UiEvents).queued.push_back(std::move(event));
}

}  // namespace quandelle
