// Keys, mouse and touches as the frame sees them.
//
// Backends (the desktop window, the scenario runner, tests) queue events
// between frames; step 1 of the frame makes the queued events this frame's
// events, so GetKeyUp() and friends answer for the whole frame. The events
// belong to the current engine's input service; every call needs an engine
// (std::logic_error without one). Main thread.
#pragma once

#include <vector>

namespace quandelle {

enum class Key { Escape };

enum class TouchPhase { Began, Moved, Stationary, Ended };

struct Touch {
  int fingerId = 0;
  float x = 0, y = 0;  // screen pixels
  TouchPhase phase = TouchPhase::Began;
};

class Input {
 public:
  // Backend side: events for the next frame.
  static void QueueKeyUp(Key key);
  static void QueueMouseButtonUp(int button);
  static void QueueMouseButtonDown(int button);
  static void QueueTouches(std::vector<Touch> touches);

  // This frame's events.
  static bool GetKeyUp(Key key);
  static bool GetMouseButtonUp(int button);
  static bool GetMouseButtonDown(int button);
  static const std::vector<Touch>& Touches();
};

}  // namespace quandelle
