#include "platform/view/tween.h"

#include <algorithm>

#include "platform/core/engine.h"
#include "platform/view/ui.h"

namespace quandelle {
namespace {
// Sums of 32-bit frame deltas miss an exact multiple of the step by a little;
// a tween this close to its end (in seconds) has ended, so a 0.5 s tween at
// 60 fps ends in its 30th frame, as the engine's waits do.
constexpr double kTimeSlack = 1e-5;
}  // namespace

void Tween::ResetToBeginning() { Sample(forward_ ? 0.0f : 1.0f); }

void Tween::Play(bool forward) {
  forward_ = forward;
  SetEnabled(true);
}

void Tween::Sample(float factor) {
  factor_ = std::clamp(factor, 0.0f, 1.0f);
  elapsed_ = static_cast<double>(factor_) * std::max(duration, 0.0f);
  Apply(factor_);
}

void Tween::OnFrame() {
  if (duration <= 0) {
    Sample(forward_ ? 1.0f : 0.0f);
    SetEnabled(false);
    return;
  }
  // The time into the tween is kept in double so that long tweens end in the
  // frame their duration says, like the engine's own waits.
  double dt = GetEngine().DeltaTime();
  elapsed_ = std::clamp(forward_ ? elapsed_ + dt : elapsed_ - dt, 0.0, static_cast<double>(duration));
  bool ended = forward_ ? elapsed_ + kTimeSlack >= duration : elapsed_ <= kTimeSlack;
  if (ended) elapsed_ = forward_ ? duration : 0.0;
  factor_ = static_cast<float>(elapsed_ / duration);
  Apply(factor_);
  if (ended) SetEnabled(false);
}

void PositionTween::Apply(float factor) { Object().SetLocalPosition(from + (to - from) * factor); }

void AlphaTween::Apply(float factor) {
  float alpha = from + (to - from) * factor;
  if (auto* sprite = Object().GetComponent<Sprite>()) sprite->SetAlpha(alpha);
  if (auto* label = Object().GetComponent<Label>()) label->color.a = std::clamp(alpha, 0.0f, 1.0f);
}

}  // namespace quandelle
