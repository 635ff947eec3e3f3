/*
 * Sets the target's angle each frame, then lowers it by the elapsed time, wrapping between -360
 * and 360 degrees.
 */
#include "stage/rotate_control.h"

#include "platform/core/engine.h"

namespace quandelle {

void RotateControl::OnFrame() {
  if (displacement < -360) displacement = 360;
  else if (displacement > 360) displacement = -360;
  if (!targetRotate) return;
  targetRotate->SetLocalEuler({1, 1, displacement});
  if (autoMove) displacement -= speedY * GetEngine().DeltaTime();
}

}  // namespace quandelle
