/*
 * Keeps two sets of events: the Queue calls fill one, the Get calls answer from the other, and
 * Step() moves the first into the second, so an event queued after Step() waits for the next one.
 */
#include "platform/view/input.h"

#include <algorithm>

#include "platform/core/engine_services.h"

namespace quandelle {
namespace {

const ServiceRegistration registration(ServiceSlot::Input, [](Engine&, Backends&) -> std::unique_ptr<EngineService> {
  return std::make_unique<Input>();
});

template <class T>
bool Has(const std::vector<T>& v, const T& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

}  // namespace

Input& Input::Of(Engine& engine) { return ServiceOf<Input>(engine, ServiceSlot::Input); }

void Input::Step(Engine&) {
  frame_ = std::move(queued_);
  // A moved-from vector has no promised contents, so a fresh Events keeps old input from being
  // delivered twice.
  queued_ = Events{};
}

void Input::QueueKeyUp(Key key) { queued_.keysUp.push_back(key); }
void Input::QueueMouseButtonUp(int button) { queued_.mouseUp.push_back(button); }
void Input::QueueMouseButtonDown(int button) { queued_.mouseDown.push_back(button); }
// Replaces the touches queued so far, whereas keys and buttons accumulate until Step().
void Input::QueueTouches(std::vector<Touch> touches) { queued_.touches = std::move(touches); }

bool Input::GetKeyUp(Key key) const { return Has(frame_.keysUp, key); }
bool Input::GetMouseButtonUp(int button) const { return Has(frame_.mouseUp, button); }
bool Input::GetMouseButtonDown(int button) const { return Has(frame_.mouseDown, button); }

}  // namespace quandelle
