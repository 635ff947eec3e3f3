// Spins an object of a scene or model package about its local z axis, 50
// degrees per second toward smaller angles. Main thread.
#pragma once

#include "platform/core/behaviour.h"

namespace quandelle {

class RotateControl : public Behaviour {
 public:
  ObjectRef targetRotate;

  float Displacement() const { return displacement; }

 protected:
  void OnFrame() override;

 private:
  float displacement = 0;
  float speedY = 50;
  bool autoMove = true;
};

}  // namespace quandelle
