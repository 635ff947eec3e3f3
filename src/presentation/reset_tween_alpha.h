// ResetTweenAlpha: replays the fade of its object every time the object
// appears.
//
// Attached in scenes and model packages beside an AlphaTween. Each time the
// component is enabled (its object activated, or the component itself
// enabled) it puts the object's alpha tween back to its beginning, so the
// old end value never shows, and enables it, so the fade plays again. An
// object without an alpha tween is left alone. Owned by its object; main
// thread only.
#pragma once

#include "platform/core/behaviour.h"

namespace quandelle {

class ResetTweenAlpha : public Behaviour {
 protected:
  void OnEnabled() override;
};

}  // namespace quandelle
