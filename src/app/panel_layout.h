// The look of the AR scene's control panel: where each control sits on the
// 1280 x 720 screen, its sprite and its label (Chinese, as the book's
// readers see it). The panel's behaviour only names and switches the
// controls; this gives them a place and a face, so that the window can draw
// and hit-test them.
#pragma once

#include <functional>
#include <string>

#include "platform/core/behaviour.h"
#include "platform/core/color.h"
#include "platform/core/scene_object.h"

namespace quandelle {

// The colours of controls: most buttons, the quiet ones along the top, and
// the warm ones that stand out.
inline constexpr Color kButtonColor{0.11f, 0.42f, 0.72f, 0.88f};
inline constexpr Color kQuietColor{0.2f, 0.22f, 0.26f, 0.8f};
// The line on the manual's first page that asks for the touch a browser
// wants before it plays sound.
inline constexpr const char* kTouchToStart = "轻触屏幕，开启声音 · Touch to start";
inline constexpr Color kWarmColor{0.85f, 0.42f, 0.18f, 0.9f};

// Gives `control` (none: nothing) its place at `at`, a sprite of width x
// height pixels in `color` and a white label with `text`, adding the sprite
// and the label where it has none.
void FaceControl(SceneObject* control, Vec3 at, float width, float height, const std::string& text,
                 Color color = kButtonColor);

// Keeps its object on `follow` (the menu that may slide away) and stacks
// its active children from the top down, kSpacing pixels apart, so that an
// actor's few right-hand buttons sit together whatever their slots.
class ButtonColumn : public Behaviour {
 public:
  static constexpr float kTop = 200;
  static constexpr float kSpacing = 72;
  ObjectRef follow;

 protected:
  void OnFrame() override { Arrange(); }
  void OnStarted() override { Arrange(); }

 private:
  void Arrange();
};

// The scene's half of the panel's hide and show toggle: `controls` is shown
// while `showUI` (the button that shows the controls again) is not, from the
// frame of the click on.
class ControlsToggle : public Behaviour {
 public:
  ObjectRef showUI, controls;

 protected:
  void OnFrame() override { Follow(); }
  void OnStarted() override { Follow(); }

 private:
  void Follow();
};

// Shows `target` in the frames in which `condition` holds, from the first
// frame on (the browser's touch-to-start line while its sound waits).
class ShownWhile : public Behaviour {
 public:
  ObjectRef target;
  std::function<bool()> condition;

 protected:
  void OnFrame() override { Follow(); }
  void OnStarted() override { Follow(); }

 private:
  void Follow() {
    if (target && condition) target->SetActive(condition());
  }
};

// Lays out the panel object `canvas` as BuildPanel makes it (the controls
// found by their names; one that is missing is skipped) and binds its
// toggle to the group "Controls".
void LayOutPanel(SceneObject& canvas);

}  // namespace quandelle
