// Keys, mouse and touches as the frame sees them.
//
// Backends (the desktop window, the scenario runner, tests) queue events
// between frames; step 1 of the frame makes the queued events this frame's
// events, so GetKeyUp() and friends answer for the whole frame. The events
// belong to one engine's input service, found with Input::Of(engine). Main
// thread.
#pragma once

#include <vector>

#include "platform/core/engine_service.h"

namespace quandelle {

enum class Key { Escape };

enum class TouchPhase { Began, Moved, Stationary, Ended };

struct Touch {
  int fingerId = 0;
  float x = 0, y = 0;  // screen pixels
  TouchPhase phase = TouchPhase::Began;
};

class Input : public EngineService {
 public:
  static Input& Of(Engine& engine);

  // Backend side: events for the next frame.
  void QueueKeyUp(Key key);
  void QueueMouseButtonUp(int button);
  void QueueMouseButtonDown(int button);
  void QueueTouches(std::vector<Touch> touches);

  // This frame's events.
  bool GetKeyUp(Key key) const;
  bool GetMouseButtonUp(int button) const;
  bool GetMouseButtonDown(int button) const;
  const std::vector<Touch>& Touches() const { return frame_.touches; }

  // Step 1: the queued input becomes this frame's.
  void Step(Engine&) override;

 private:
  struct Events {
    std::vector<Key> keysUp;
    std::vector<int> mouseUp;
    std::vector<int> mouseDown;
    std::vector<Touch> touches;
  };
  Events queued_;
  Events frame_;
};

}  // namespace quandelle
