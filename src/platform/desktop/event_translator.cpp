/*
 * PollEvents drains SDL's queue through Handle, which turns positions into screen points and
 * passes the left button and the first finger alike to Press, Move and Release. Those three share
 * the state of one gesture: Press finds out whether the UI takes it, Move turns a long enough way
 * into a drag, and Release settles on a button release, a drag's end or a tap. A second finger
 * sets touchPinch_, which holds back tap and drag until the last finger lifts. EndBatch has to
 * follow a frame's events, because it counts the idle frames that end a wheel pinch and hands over
 * the collected touches.
 */
#include "platform/desktop/event_translator.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <utility>

#include "platform/desktop/window_host.h"
#include "platform/core/engine.h"
#include "platform/view/gestures.h"
#include "platform/view/ui.h"
#include "platform/view/screen.h"
#include "platform/view/ui_events.h"

namespace quandelle {
namespace {

float Distance(ScreenVector a, ScreenVector b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Presses and releases reach the button in the UI step of the next frame,
// if it is still there.
void QueuePress(Engine& engine, ObjectRef control) {
  // The lambda keeps a copy of the ObjectRef, not a Button pointer, and looks the component up
  // when it runs, so an object that lost its button in between is skipped.
  UiEvents::Of(engine).Queue([control] {
    if (auto* b = control ? control->GetComponent<Button>() : nullptr) b->Press();
  });
}
void QueueRelease(Engine& engine, ObjectRef control, bool over) {
  UiEvents::Of(engine).Queue([control, over] {
    if (auto* b = control ? control->GetComponent<Button>() : nullptr) b->Release(over);
  });
}

}  // namespace

// A square counts as landscape, since portrait needs a height strictly above the width. With a
// landscape `current`, 1080 x 1920 gives Portrait; with PortraitUpsideDown, 1920 x 1080 gives
// LandscapeLeft.
ScreenOrientation OrientationForSize(int width, int height, ScreenOrientation current) {
  const bool portrait = height > width;
  const bool isPortrait = current == ScreenOrientation::Portrait || current == ScreenOrientation::PortraitUpsideDown;
  if (portrait == isPortrait) return current;
  return portrait ? ScreenOrientation::Portrait : ScreenOrientation::LandscapeLeft;
}

void FitScreenToWindow(Screen& screen, int width, int height) {
  if (width <= 0 || height <= 0) return;
  if (width != screen.Width() || height != screen.Height()) screen.SetResolution(width, height);
  ScreenOrientation o = OrientationForSize(width, height, screen.Orientation());
  if (o != screen.Orientation()) screen.SetOrientation(o);
}

ObjectRef EventTranslator::ButtonAt(ScreenVector point, bool* onUi) const {
  // The topmost sprite is the last one drawn: the sprites in scene order.
  ObjectRef hit;
  bool covered = false;
  for (const Sprite* sprite : engine_.ComponentsInSceneOrder<Sprite>()) {
    if (!sprite->IsVisible()) continue;
    Sprite::Area a = sprite->ScreenArea();
    // The area is half open: a point on xMax or yMax is outside, so two sprites sharing an edge do
    // not both claim it.
    if (point.x < a.xMin || point.x >= a.xMax || point.y < a.yMin || point.y >= a.yMax) continue;
    covered = true;
    const Button* button = sprite->Object().GetComponent<Button>();
    // Later sprites overwrite the answer. A plain sprite, or a button that is not interactable,
    // drawn over a button clears hit while covered stays true, so the UI still takes the press.
    hit = button && button->interactable ? ObjectRef(&sprite->Object()) : ObjectRef();
  }
  if (onUi) *onUi = covered;
  return hit;
}

void EventTranslator::Press(ScreenVector at) {
  leftDown_ = true;
  dragging_ = false;
  downAt_ = lastAt_ = at;
  // Under the dialog the press counts as taken by the UI and is not queued; Release then tests the
  // dialog's own buttons.
  if (host_ && host_->DialogOpen()) {
    onUi_ = true;
    return;
  }
  Input::Of(engine_).QueueMouseButtonDown(0);
  pressed_ = ButtonAt(at, &onUi_);
  if (pressed_) QueuePress(engine_, pressed_);
}

void EventTranslator::Move(ScreenVector at) {
  if (!leftDown_ || onUi_ || touchPinch_) {
    lastAt_ = at;
    return;
  }
  // The first update carries the whole way from the press, so the deltas add up to the full
  // movement. Pressed at x 100, a move to 104 stays within the 6 pixels and does nothing, a move
  // to 110 begins the drag with 10, and one to 113 adds 3.
  if (!dragging_ && Distance(at, downAt_) > kDragThresholdPixels) {
    dragging_ = true;
    if (!Gestures::Of(engine_).DragInProgress()) Gestures::Of(engine_).DragBegin();
    Gestures::Of(engine_).DragUpdate({at.x - downAt_.x, at.y - downAt_.y});
  } else if (dragging_) {
    Gestures::Of(engine_).DragUpdate({at.x - lastAt_.x, at.y - lastAt_.y});
  }
  lastAt_ = at;
}

void EventTranslator::Release(ScreenVector at) {
  // A release whose press was not seen here has nothing to finish.
  if (!leftDown_) return;
  leftDown_ = false;
  if (host_ && host_->DialogOpen()) {
    const Screen& screen = Screen::Of(engine_);
    auto layout = WindowHost::Layout(screen.Width(), screen.Height());
    if (layout.confirm.Contains(at.x, at.y)) host_->ConfirmDialog();
    else if (layout.cancel.Contains(at.x, at.y)) host_->CancelDialog();
    return;
  }
  Input::Of(engine_).QueueMouseButtonUp(0);
  if (pressed_) {
    // `over` holds when the same object is still the topmost button at the point of release.
    QueueRelease(engine_, pressed_, ButtonAt(at) == pressed_);
    pressed_ = nullptr;
    // A touch on a button is also a touch on the scene, after the UI saw
    // it, as on a touch screen: the panel's handler closes the tap gate,
    // and this tap, which the stage then ignores, opens it again.
    if (Distance(at, downAt_) <= kDragThresholdPixels && !touchPinch_) Gestures::Of(engine_).QueueTapAt(at);
  } else if (dragging_) {
    if (Gestures::Of(engine_).DragInProgress()) Gestures::Of(engine_).DragEnd();
  } else if (!onUi_ && !touchPinch_) {
    Gestures::Of(engine_).QueueTapAt(at);
  }
  dragging_ = false;
  onUi_ = false;
}

void EventTranslator::Pinch(float delta) {
  if (!Gestures::Of(engine_).PinchInProgress()) Gestures::Of(engine_).PinchBegin();
  Gestures::Of(engine_).PinchUpdate(delta);
}

void EventTranslator::BackKey() {
  if (host_ && host_->DialogOpen()) host_->CancelDialog();
  else Input::Of(engine_).QueueKeyUp(Key::Escape);
}

bool EventTranslator::Handle(const SDL_Event& e, int width, int height) {
  // Pixel rows run from 0 to height - 1: in a window 600 high, SDL's row 0 becomes 599 and row 599
  // becomes 0.
  auto point = [height](int x, int y) { return ScreenVector{float(x), float(height - 1 - y)}; };
  auto finger = [width, height](const SDL_TouchFingerEvent& f) {
    return ScreenVector{f.x * width, (1.0f - f.y) * height};
  };
  switch (e.type) {
    case SDL_QUIT: return false;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) return false;
      if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        // The event counts in window points; the screen is the drawable's
        // pixels, which may be more.
        int w = e.window.data1, h = e.window.data2;
        if (SDL_Window* window = SDL_GetWindowFromID(e.window.windowID))
          if (SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL) SDL_GL_GetDrawableSize(window, &w, &h);
        FitScreenToWindow(Screen::Of(engine_), w, h);
      }
      break;
    case SDL_KEYUP:
      if (e.key.keysym.sym == SDLK_ESCAPE || e.key.keysym.sym == SDLK_AC_BACK) BackKey();
      break;
    case SDL_MOUSEBUTTONDOWN:
      if (e.button.which != SDL_TOUCH_MOUSEID && e.button.button == SDL_BUTTON_LEFT) Press(point(e.button.x, e.button.y));
      break;
    case SDL_MOUSEMOTION:
      if (e.motion.which != SDL_TOUCH_MOUSEID) Move(point(e.motion.x, e.motion.y));
      break;
    case SDL_MOUSEBUTTONUP:
      if (e.button.which != SDL_TOUCH_MOUSEID && e.button.button == SDL_BUTTON_LEFT)
        Release(point(e.button.x, e.button.y));
      break;
    case SDL_MOUSEWHEEL:
      if (e.wheel.which != SDL_TOUCH_MOUSEID && e.wheel.y != 0 && !(host_ && host_->DialogOpen())) {
        // With a flipped ("natural") wheel SDL reports the opposite sign; negating it gives the
        // same pinch for both settings.
        float notches = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -float(e.wheel.y) : float(e.wheel.y);
        Pinch(notches * kWheelPinchPixels);
        wheelIdleFrames_ = 0;
      }
      break;
    case SDL_FINGERDOWN: {
      ScreenVector at = finger(e.tfinger);
      fingers_[e.tfinger.fingerId] = at;
      touches_.push_back({static_cast<int>(e.tfinger.fingerId), at.x, at.y, TouchPhase::Began});
      if (fingers_.size() == 1) {
        primaryFinger_ = e.tfinger.fingerId;
        Press(at);
      } else if (fingers_.size() == 2) {
        // A second finger turns the touch into a pinch: no tap, no drag.
        if (dragging_ && Gestures::Of(engine_).DragInProgress()) Gestures::Of(engine_).DragEnd();
        dragging_ = false;
        touchPinch_ = true;
        auto it = fingers_.begin();
        // Measured now so that the first motion reports a change of distance and not the whole
        // distance.
        pinchDistance_ = Distance(it->second, std::next(it)->second);
      }
      break;
    }
    case SDL_FINGERMOTION: {
      auto it = fingers_.find(e.tfinger.fingerId);
      // A finger whose press was not recorded has no entry, and its motion is dropped.
      if (it == fingers_.end()) break;
      it->second = finger(e.tfinger);
      touches_.push_back({static_cast<int>(e.tfinger.fingerId), it->second.x, it->second.y, TouchPhase::Moved});
      if (touchPinch_ && fingers_.size() >= 2) {
        auto first = fingers_.begin();
        float d = Distance(first->second, std::next(first)->second);
        Pinch(d - pinchDistance_);
        pinchDistance_ = d;
      } else if (e.tfinger.fingerId == primaryFinger_) {
        Move(it->second);
      }
      break;
    }
    case SDL_FINGERUP: {
      auto it = fingers_.find(e.tfinger.fingerId);
      if (it == fingers_.end()) break;
      ScreenVector at = finger(e.tfinger);
      touches_.push_back({static_cast<int>(e.tfinger.fingerId), at.x, at.y, TouchPhase::Ended});
      fingers_.erase(it);
      if (e.tfinger.fingerId == primaryFinger_) {
        // Release runs before touchPinch_ is cleared below; in the other order the first finger
        // lifted last after a pinch would count as a tap.
        Release(at);
        primaryFinger_ = -1;
      }
      if (fingers_.empty()) {
        if (touchPinch_ && Gestures::Of(engine_).PinchInProgress()) Gestures::Of(engine_).PinchEnd();
        touchPinch_ = false;
      }
      break;
    }
    default: break;
  }
  return true;
}

void EventTranslator::EndBatch() {
  // A notch sets the count to 0 and the EndBatch of that same batch makes it 1, so with a limit of
  // 8 the ninth call ends the pinch, unless another notch restarts the count or two fingers are
  // pinching.
  if (wheelIdleFrames_ >= 0 && ++wheelIdleFrames_ > kWheelPinchEndFrames) {
    if (Gestures::Of(engine_).PinchInProgress() && !touchPinch_) Gestures::Of(engine_).PinchEnd();
    wheelIdleFrames_ = -1;
  }
  if (!touches_.empty()) Input::Of(engine_).QueueTouches(std::exchange(touches_, {}));
}

bool EventTranslator::PollEvents(int width, int height) {
  // Asks SDL not to make mouse events from touches; the `which` tests in Handle drop those that
  // come all the same.
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
  bool open = true;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    // Handle stands before && so that it still runs for the events queued behind a close.
    open = Handle(e, width, height) && open;
    // The events after a resize count on the new screen.
    if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
      width = Screen::Of(engine_).Width(), height = Screen::Of(engine_).Height();
  }
  EndBatch();
  return open;
}

}  // namespace quandelle
