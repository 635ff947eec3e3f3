#include "platform/view/input.h"

#include <algorithm>

#include "platform/core/engine_services.h"

namespace quandelle {
namespace {

struct Events {
  std::vector<Key> keysUp;
  std::vector<int> mouseUp;
  std::vector<int> mouseDown;
  std::vector<Touch> touches;
};

// Step 1: the queued input becomes this frame's.
struct InputService : EngineService {
  Events queued;
  Events frame;

  void Step(Engine&) override {
    frame = std::move(queued);
    queued = Events{};
  }
};

const ServiceRegistration registration(ServiceSlot::Input, [](Engine&, Backends&) -> std::unique_ptr<EngineService> {
  return std::make_unique<InputService>();
});

InputService& State() { return CurrentService<InputService>(ServiceSlot::Input); }

template <class T>
bool Has(const std::vector<T>& v, const T& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

}  // namespace

void Input::QueueKeyUp(Key key) { State().queued.keysUp.push_back(key); }
void Input::QueueMouseButtonUp(int button) { State().queued.mouseUp.push_back(button); }
void Input::QueueMouseButtonDown(int button) { State().queued.mouseDown.push_back(button); }
void Input::QueueTouches(std::vector<Touch> touches) { State().queued.touches = std::move(touches); }

bool Input::GetKeyUp(Key key) { return Has(State().frame.keysUp, key); }
bool Input::GetMouseButtonUp(int button) { return Has(State().frame.mouseUp, button); }
bool Input::GetMouseButtonDown(int button) { return Has(State().frame.mouseDown, button); }
const std::vector<Touch>& Input::Touches() { return State().frame.touches; }

}  // namespace quandelle
