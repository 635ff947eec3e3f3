// The seam between the engine and its services (engine.h), apart from the
// engine itself, so that a service's header need not include the engine's.
#pragma once

#include <cstddef>

namespace quandelle {

class Engine;

// One engine service: the state of one step of the frame and the step
// itself. Each is defined beside what it serves (input, animation, audio, UI
// events, gestures, the tracker, the screen, requests), registers its maker
// for its slot (engine_services.h) and is reached through the engine that
// owns it; the engine knows none of their types.
class EngineService {
 public:
  virtual ~EngineService() = default;
  // This service's step of the frame, in the order of the slots.
  virtual void Step(Engine& engine) = 0;
};

// The slots in the order their steps run in a frame.
enum class ServiceSlot { Requests, Input, Animation, Audio, UiEvents, Gestures, Tracker, Screen };
inline constexpr size_t kServiceSlots = 8;

}  // namespace quandelle
