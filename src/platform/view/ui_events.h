// Touches on UI controls, delivered in frame step 2 (UI dispatch), before
// the gestures of the same touch reach the scene in step 3.
//
// Backends (the desktop window) and the scenario runner queue what a touch
// did to a control; the next frame runs it in step 2, in queue order. Main
// thread. The queue belongs to the current engine.
#pragma once

#include <functional>

namespace quandelle {

class UiEvents {
 public:
  // Throws std::logic_error when there is no engine.
  static void Queue(std::function<void()> event);
};

}  // namespace quandelle
