// Touches on UI controls, delivered in frame step 2 (UI dispatch), before
// the gestures of the same touch reach the scene in step 3.
//
// Backends (the desktop window) and the scenario runner queue what a touch
// did to a control; the next frame runs it in step 2, in queue order. Main
// thread. The queue belongs to one engine, found with UiEvents::Of(engine).
#pragma once

#include <functional>
#include <vector>

#include "platform/core/engine_service.h"

namespace quandelle {

class UiEvents : public EngineService {
 public:
  static UiEvents& Of(Engine& engine);

  void Queue(std::function<void()> event) { queued_.push_back(std::move(event)); }

  // Step 2: the click and press handlers queued by the input of this frame.
  void Step(Engine&) override;

 private:
  std::vector<std::function<void()>> queued_;
};

}  // namespace quandelle
