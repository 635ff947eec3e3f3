// UI widgets as scene-object components: label, slider (also the progress
// bar), button, sprite.
//
// Headless they are objects with state; a desktop backend draws and hit-tests
// them. A button has one click handler slot and one press handler slot:
// attaching a handler replaces the one before. A sprite is the look of a
// control or panel: a coloured rectangle of a local size, drawn over the
// camera picture (the headless screen renderer in screen.h fills it).
//
// UI positions are screen pixels: a widget's object's world position x and
// y measure from the bottom-left corner of the screen, like the screen
// points of camera.h (z is ignored), so a parent object moves its children
// with it. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/core/color.h"
#include "platform/core/scene_object.h"

namespace quandelle {

class Label : public Component {
 public:
  Label();

  std::string text;
  Color color;  // of the text; an alpha tween fades it

 private:
  ComponentListing listing_;
};

class Slider : public Component {
 public:
  Slider();

  float minValue = 0;
  float maxValue = 1;
  float Value() const { return value_; }
  // Clamped to [minValue, maxValue].
  void SetValue(float value);

 private:
  float value_ = 0;
  ComponentListing listing_;
};

class Button : public Component {
 public:
  using ClickHandler = std::function<void()>;
  using PressHandler = std::function<void(bool pressed)>;

  void SetClickHandler(ClickHandler handler) { onClick_ = std::move(handler); }
  void SetPressHandler(PressHandler handler) { onPress_ = std::move(handler); }

  // Handlers that receive the control they are attached to, as panel and
  // menu handlers do. A control that is gone or has no Button gets none;
  // false then.
  static bool AttachClick(const ObjectRef& control, std::function<void(ObjectRef)> handler);
  static bool AttachPress(const ObjectRef& control, std::function<void(ObjectRef, bool)> handler);
  bool interactable = true;

  // What a touch on the button does: press on touch-down, release on
  // touch-up, and a click when released over the button. Nothing happens
  // while the button is not interactable or not active in the hierarchy.
  void Press();
  void Release(bool over = true);
  // Press and release over the button.
  void Click();
  bool IsHeld() const { return held_; }

 private:
  bool Usable() const;
  ClickHandler onClick_;
  PressHandler onPress_;
  bool held_ = false;
};

// A coloured rectangle of `width` x `height` pixels times its object's
// scale (x and y), centred on its object's screen position. It is drawn
// while it is enabled and its object is active in the hierarchy; its alpha
// blends it over what is below (0: invisible).
class Sprite : public Component {
 public:
  Sprite();

  float width = 100;
  float height = 100;
  Color color;
  bool enabled = true;

  float Alpha() const { return color.a; }
  // Clamped to [0, 1].
  void SetAlpha(float alpha);

  // The screen area the sprite covers, in pixels from the bottom-left corner.
  struct Area {
    float xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  };
  Area ScreenArea() const;
  // Drawn this frame: enabled, alpha above 0, on an object active in the
  // hierarchy and not destroyed.
  bool IsVisible() const;

 private:
  ComponentListing listing_;
};

}  // namespace quandelle

namespace quandelle {

// The on-screen debug log: the last lines written, shown over the scene by a
// desktop backend. Every line also goes to the log. Main thread.
class ScreenLog {
 public:
  static void Write(const std::string& line);
  static const std::vector<std::string>& Lines();
  static void ResetForTests();
};

}  // namespace quandelle
