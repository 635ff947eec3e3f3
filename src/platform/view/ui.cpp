/*
 * Implements the behaviour of the UI components and a short list of logged lines. A button's press
 * and release are tied together by held_: Release() does nothing unless a Press() took effect
 * before it, and Click() runs the pair. The logged lines belong to the whole process, not to one
 * engine.
 */
#include "platform/view/ui.h"

#include <algorithm>
#include <cmath>

#include "platform/core/log.h"

namespace quandelle {

Label::Label() : listing_(this, typeid(Label)) {}

Slider::Slider() : listing_(this, typeid(Slider)) {}

void Slider::SetValue(float value) { value_ = std::clamp(value, minValue, maxValue); }

bool Button::Usable() const { return interactable && Object().ActiveInHierarchy(); }

void Button::Press() {
  if (!Usable() || held_) return;
  // Set before the handler runs, so a handler that calls Press() again returns at once instead of
  // recursing.
  held_ = true;
  // Handlers may replace themselves; call a copy, as Release does.
  if (auto press = onPress_) press(true);
}

void Button::Release(bool over) {
  if (!held_) return;
  held_ = false;
  // Handlers may replace themselves; call copies.
  if (auto press = onPress_) press(false);
  // Usability is tested again because the press handler may just have disabled the button; that
  // handler still got its press(false).
  if (over && Usable())
    if (auto click = onClick_) click();
}

bool Button::AttachClick(const ObjectRef& control, std::function<void(ObjectRef)> handler) {
  Button* button = control ? control->GetComponent<Button>() : nullptr;
  if (!button) return false;
  button->SetClickHandler([control, handler = std::move(handler)] { handler(control); });
  return true;
}

bool Button::AttachPress(const ObjectRef& control, std::function<void(ObjectRef, bool)> handler) {
  Button* button = control ? control->GetComponent<Button>() : nullptr;
  if (!button) return false;
  button->SetPressHandler([control, handler = std::move(handler)](bool state) { handler(control, state); });
  return true;
}

void Button::Click() {
  Press();
  Release(true);
}

void Sprite::SetAlpha(float alpha) { color.a = std::clamp(alpha, 0.0f, 1.0f); }

Sprite::Sprite() : listing_(this, typeid(Sprite)) {}

Sprite::Area Sprite::ScreenArea() const {
  Vec3 centre = Object().WorldPosition();
  Vec3 scale = Object().LossyScale();
  // The absolute value keeps minimum below maximum under a mirrored scale: width 100 at scale -2
  // around x 300 spans 200 to 400.
  float halfWidth = std::abs(width * scale.x) * 0.5f;
  float halfHeight = std::abs(height * scale.y) * 0.5f;
  return {centre.x - halfWidth, centre.y - halfHeight, centre.x + halfWidth, centre.y + halfHeight};
}

bool Sprite::IsVisible() const {
  return enabled && color.a > 0 && Object().ActiveInHierarchy() && !Object().IsDestroyed();
}

}  // namespace quandelle

namespace quandelle {
namespace {
constexpr size_t kScreenLogLines = 40;
std::vector<std::string> screenLines;
}  // namespace

void ScreenLog::Write(const std::string& line) {
  Log::Info(line);
  screenLines.push_back(line);
  // Each call adds one line, so dropping the single oldest is enough to hold the limit.
  if (screenLines.size() > kScreenLogLines) screenLines.erase(screenLines.begin());
}

const std::vector<std::string>& ScreenLog::Lines() { return screenLines; }
void ScreenLog::ResetForTests() { screenLines.clear(); }

}  // namespace quandelle
