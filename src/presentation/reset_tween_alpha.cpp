/*
 * Looks the tween up at each enabling, rewinds it, then switches it on.
 */
#include "presentation/reset_tween_alpha.h"

#include "platform/view/tween.h"

namespace quandelle {

void ResetTweenAlpha::OnEnabled() {
  auto* tween = Object().GetComponent<AlphaTween>();
  if (!tween) return;
  tween->ResetToBeginning();
  tween->SetEnabled(true);
}

}  // namespace quandelle
