// UI widgets as scene-object components: label, slider (also the progress
// bar), button.
//
// Headless they are objects with state; a desktop backend draws and hit-tests
// them. A button has one click handler slot and one press handler slot:
// attaching a handler replaces the one before. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/scene_object.h"

namespace quandelle {

class Label : public Component {
 public:
  std::string text;
};

class Slider : public Component {
 public:
  float minValue = 0;
  float maxValue = 1;
  float Value() const { return value_; }
  // Clamped to [minValue, maxValue].
  void SetValue(float value);

 private:
  float value_ = 0;
};

class Button : public Component {
 public:
  using ClickHandler = std::function<void()>;
  using PressHandler = std::function<void(bool pressed)>;

  void SetClickHandler(ClickHandler handler) { onClick_ = std::move(handler); }
  void SetPressHandler(PressHandler handler) { onPress_ = std::move(handler); }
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
