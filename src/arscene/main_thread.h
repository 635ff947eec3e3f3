// The AR scene's main object behaviour: sets up the stage and the book
// loader on its object, shows the host's exit dialog on the back key and
// asks the camera to focus when the user touches the screen.
//
// One per visit of the AR scene, on its main object; main thread.
#pragma once

#include "platform/core/behaviour.h"

namespace quandelle {

class MainThread : public Behaviour {
 public:
  bool AutoFocusIsOk = false;

 protected:
  void OnCreated() override;
  void OnFrame() override;

 private:
  void FocusStep();
};

}  // namespace quandelle
