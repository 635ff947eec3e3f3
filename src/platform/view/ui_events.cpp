#include "platform/view/ui_events.h"

#include <vector>

#include "platform/core/engine_services.h"

namespace quandelle {
namespace {

// Step 2: the click and press handlers queued by the input of this frame.
struct UiEventService : EngineService {
  std::vector<std::function<void()>> queued;

  void Step(Engine&) override {
    auto events = std::move(queued);
    queued.clear();
    for (auto& event : events) event();
  }
};

const ServiceRegistration registration(ServiceSlot::UiEvents, [](Engine&, Backends&) -> std::unique_ptr<EngineService> {
  return std::make_unique<UiEventService>();
});

}  // namespace

void UiEvents::Queue(std::function<void()> event) {
  CurrentService<UiEventService>(ServiceSlot::UiEvents).queued.push_back(std::move(event));
}

}  // namespace quandelle
