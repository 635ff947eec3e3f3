// The lock camera's controller: taps seen through the lock camera go to the
// stage, so taps act the same whether the model is locked or not.
//
// On the lock camera's object, set up by the AR scene; main thread.
#pragma once

#include "platform/core/behaviour.h"
#include "platform/view/gestures.h"

namespace quandelle {

class ARStage;

class CustomCameraController : public Behaviour {
 public:
  ObjectRef ARCamera;  // the object that carries the stage
  ComponentRef<ARStage> arStage;

  void SetARStage();
  void OnTap(const TapGesture& gesture);

 protected:
  void OnStarted() override;
  void OnFrame() override;
};

}  // namespace quandelle
