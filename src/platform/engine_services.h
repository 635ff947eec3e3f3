// The engine's services as the engine sees them: how each is made and the
// step of the frame it takes. Included by engine.cpp and by each service's
// own file, never by the system.
#pragma once

#include <memory>

#include "platform/engine.h"

namespace quandelle {

// Step 1: the queued input becomes this frame's.
std::unique_ptr<EngineService> MakeInputService();
void BeginInputFrame(Engine& engine);

// Step 1: clips advance and pose their nodes, skins' joint matrices follow
// (animation.cpp).
std::unique_ptr<EngineService> MakeAnimationService();
void AdvanceAnimations(Engine& engine);
// Step 1: the audio device advances the playing sources (audio.cpp).
void UpdateAudio(Engine& engine);

// Step 2.
std::unique_ptr<EngineService> MakeUiEventService();
void DispatchUiEvents(Engine& engine);

// Step 3.
std::unique_ptr<EngineService> MakeGestureService();
void DeliverGestures(Engine& engine);

// Step 4.
std::unique_ptr<EngineService> MakeTrackerService();
void RunTrackerStep(Engine& engine);

// Step 7: the screen's size and orientation and the framebuffer.
std::unique_ptr<EngineService> MakeScreenService();
void DrawRequestedFrame(Engine& engine);

// The service in `slot` of the current engine as its own type. Throws
// std::logic_error when there is no engine.
template <class T>
T& CurrentService(ServiceSlot slot) {
  return static_cast<T&>(Engine::Current().Service(slot));
}

}  // namespace quandelle
