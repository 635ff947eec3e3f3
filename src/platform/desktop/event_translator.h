// From SDL's mouse, touch, key and window events to the engine's input:
// the input queues (input.h), the UI's presses and releases (ui_events.h)
// and the gestures (gestures.h), in that order of precedence.
//
// Mouse: a left press on a button (a Button whose Sprite covers the point,
// topmost in drawing order) presses it and its release releases it (a click
// when released over it), and a release that did not move from the press
// is then a tap as well, which the gestures get after the UI (a touch on a
// button is a touch on the scene); a press on any other visible sprite is
// taken by the UI and goes no further. Elsewhere a left click is a tap at its point
// (the ray through it), a left drag of more than a few pixels is a drag, and
// the wheel is a pinch (one notch: kWheelPinchPixels), ended a few frames
// after the wheel stops. Touch: one finger as the left button, two fingers
// a pinch by the change of their distance; SDL's mouse events made from
// touches are ignored. While the window host's exit dialog is open, only its
// buttons answer (Escape cancels it). Escape is the back key. Screen points
// count from the bottom-left corner: SDL's y is flipped here. A window that
// changes size gives the engine's screen its new drawable size and
// orientation (FitScreenToWindow).
//
// Main thread.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "platform/view/camera.h"
#include "platform/view/input.h"
#include "platform/core/scene_object.h"

union SDL_Event;

namespace quandelle {

class Engine;
class Screen;
class WindowHost;

// The orientation of a screen of width x height pixels: `current` when it
// already has that shape (the app's choice between the two landscapes or
// the two portraits stands), otherwise Portrait when taller than wide and
// LandscapeLeft when not.
ScreenOrientation OrientationForSize(int width, int height, ScreenOrientation current);
// Makes `screen` width x height pixels in an orientation of that shape. A
// size that is not positive (a minimised window) changes nothing.
void FitScreenToWindow(Screen& screen, int width, int height);

class EventTranslator {
 public:
  // A notch grows or shrinks a shown model by a few hundredths of its size
  // (the stage's pinch factor); the stage keeps it within its floor and
  // ceiling.
  static constexpr float kWheelPinchPixels = 10;
  static constexpr float kDragThresholdPixels = 6;
  static constexpr int kWheelPinchEndFrames = 8;

  // Translates for `engine`, which outlives it.
  explicit EventTranslator(Engine& engine, std::shared_ptr<WindowHost> host = nullptr)
      : engine_(engine), host_(std::move(host)) {}

  // Handles one event for a screen of width x height pixels. False for the
  // events that close the window (quit, close).
  bool Handle(const SDL_Event& event, int width, int height);
  // Handles every pending event, then what ends with the batch (a wheel
  // pinch that stopped, this frame's touches). False once the window was
  // closed.
  bool PollEvents(int width, int height);
  // The back key (Escape, a phone's back key, the browser's back button):
  // closes the exit dialog when it is open, and is the engine's Escape
  // otherwise.
  void BackKey();
  void EndBatch();

  // The object of the topmost button at a screen point (empty: none), and
  // whether a visible sprite covers it at all.
  ObjectRef ButtonAt(ScreenVector point, bool* onUi = nullptr) const;

 private:
  void Press(ScreenVector at);
  void Move(ScreenVector at);
  void Release(ScreenVector at);
  void Pinch(float delta);

  Engine& engine_;
  std::shared_ptr<WindowHost> host_;
  bool leftDown_ = false;
  bool onUi_ = false;
  bool dragging_ = false;
  ObjectRef pressed_;
  ScreenVector downAt_, lastAt_;
  int wheelIdleFrames_ = -1;  // frames since the last wheel notch; -1: no wheel pinch
  // Fingers down, by SDL finger id, in screen pixels.
  std::map<long long, ScreenVector> fingers_;
  long long primaryFinger_ = -1;
  float pinchDistance_ = 0;
  bool touchPinch_ = false;
  std::vector<Touch> touches_;
};

}  // namespace quandelle
