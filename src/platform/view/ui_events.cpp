/*
 * Registers the UI event queue as an engine service and runs its queued events in order at each
 * step.
 */
#include "platform/view/ui_events.h"

#include "platform/core/engine_services.h"

namespace quandelle {
namespace {

const ServiceRegistration registration(ServiceSlot::UiEvents, [](Engine&, Backends&) -> std::unique_ptr<EngineService> {
  return std::make_unique<UiEvents>();
});

}  // namespace

UiEvents& UiEvents::Of(Engine& engine) { return ServiceOf<UiEvents>(engine, ServiceSlot::UiEvents); }

void UiEvents::Step(Engine&) {
  // Taken out first, so an event that queues another leaves it for the next step and the loop's
  // vector never grows.
  auto events = std::move(queued_);
  queued_.clear();
  for (auto& event : events) event();
}

}  // namespace quandelle
