// Tweens: behaviours that move a value of their object from a start to an
// end over a duration of engine time, the way UI panels slide and fade.
//
// A tween plays while it is enabled (Behaviour::SetEnabled) and its object
// is active: in every frame step 5 it advances its factor by the frame's
// delta over its duration and applies the value at that factor, so it
// follows the virtual clock exactly. Factor 0 is `from`, 1 is `to`. Played
// forward it runs toward 1, played in reverse toward 0; on reaching its end
// it applies the end value and disables itself (each play runs once). A
// tween that is added to an object starts enabled at factor 0; disable it
// at once to prepare it without moving anything (it applies nothing until
// its first frame).
//
//   PositionTween  the object's local position
//   AlphaTween     the alpha of the object's Sprite and Label
//
// Owned by their objects; main thread only.
#pragma once

#include "platform/core/behaviour.h"
#include "platform/core/math.h"

namespace quandelle {

class Tween : public Behaviour {
 public:
  // Seconds from start to end; 0 or less: the first frame jumps to the end.
  float duration = 1;

  float Factor() const { return factor_; }
  bool Forward() const { return forward_; }

  // Puts the tween at the start of its direction (factor 0 forward, 1 in
  // reverse) and applies that value now; it does not enable the tween.
  void ResetToBeginning();
  // Enable and run toward `to` (PlayForward) or `from` (PlayReverse), from
  // the current factor.
  void PlayForward() { Play(true); }
  void PlayReverse() { Play(false); }
  void Play(bool forward);
  // Sets the factor (clamped to [0, 1]) and applies its value now.
  void Sample(float factor);

 protected:
  // Applies the value at `factor` to the object.
  virtual void Apply(float factor) = 0;
  void OnFrame() override;

 private:
  float factor_ = 0;
  double elapsed_ = 0;  // seconds into the tween from `from`
  bool forward_ = true;
};

class PositionTween : public Tween {
 public:
  Vec3 from;
  Vec3 to;

 protected:
  void Apply(float factor) override;
};

class AlphaTween : public Tween {
 public:
  float from = 1;
  float to = 1;

 protected:
  void Apply(float factor) override;
};

}  // namespace quandelle
