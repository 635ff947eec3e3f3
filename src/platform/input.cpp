/*
 * Keeps two sets of input events in the engine's input service: the queue that backends fill and
 * the set that the current frame reads. BeginInputFrame moves the first into the second, so an
 * event queued during a frame is seen only after the next such call, and then until the one after
 * it.
 */
#include "platform/input.h"

#include <algorithm>

#include "platform/engine_services.h"

namespace quandelle {
namespace {

struct Events {
  std::vector<Key> keysUp;
  std::vector<int> mouseUp;
  std::vector<int> mouseDown;
  std::vector<Touch> touches;
};

struct InputService : EngineService {
  Events queued;
  Events frame;
};

InputService& State() { return CurrentService<InputService>(ServiceSlot::Input); }

template <class T>
bool Has(const std::vector<T>& v, const T& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

}  // namespace

std::unique_ptr<EngineService> MakeInputService() { return std::make_unique<InputService>(); }

void BeginInputFrame(Engine& engine) {
  auto& s = static_cast<InputService&>(engine.Service(ServiceSlot::Input));
  s.frame = std::move(s.queued);
  // A moved-from vector has no guaranteed content, so the queue is emptied explicitly.
  s.queued = Events{};
}

void Input::QueueKeyUp(Key key) { State().queued.keysUp.push_back(key); }
void Input::QueueMouseButtonUp(int button) { State().queued.mouseUp.push_back(button); }
void Input::QueueMouseButtonDown(int button) { State().queued.mouseDown.push_back(button); }
// Replaces the queued touches, while keys and buttons add up: of two calls before a frame, the
// last one counts.
void Input::QueueTouches(std::vector<Touch> touches) { State().queued.touches = std::move(touches); }

bool Input::GetKeyUp(Key key) { return Has(State().frame.keysUp, key); }
bool Input::GetMouseButtonUp(int button) { return Has(State().frame.mouseUp, button); }
bool Input::GetMouseButtonDown(int button) { return Has(State().frame.mouseDown, button); }
const std::vector<Touch>& Input::Touches() { return State().frame.touches; }

}  // namespace quandelle
