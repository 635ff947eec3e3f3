#include "platform/input.h"

#include <algorithm>

namespace quandelle {
namespace {

struct Events {
  std::vector<Key> keysUp;
  std::vector<int> mouseUp;
  std::vector<int> mouseDown;
  std::vector<Touch> touches;
};
Events queued;
Events frame;

template <class T>
bool Has(const std::vector<T>& v, const T& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

}  // namespace

void Input::QueueKeyUp(Key key) { queued.keysUp.push_back(key); }
void Input::QueueMouseButtonUp(int button) { queued.mouseUp.push_back(button); }
void Input::QueueMouseButtonDown(int button) { queued.mouseDown.push_back(button); }
void Input::QueueTouches(std::vector<Touch> touches) { queued.touches = std::move(touches); }

void Input::BeginFrame() {
  frame = std::move(queued);
  queued = Events{};
}

bool Input::GetKeyUp(Key key) { return Has(frame.keysUp, key); }
bool Input::GetMouseButtonUp(int button) { return Has(frame.mouseUp, button); }
bool Input::GetMouseButtonDown(int button) { return Has(frame.mouseDown, button); }
const std::vector<Touch>& Input::Touches() { return frame.touches; }

void Input::ResetForTests() {
  queued = Events{};
  frame = Events{};
}

}  // namespace quandelle
