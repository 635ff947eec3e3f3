// The tracking handler of one image target: turns the tracker's status
// changes into show and hide requests to the target's presenter and into the
// found and miss notifications.
//
// On the target's object beside its TargetBehaviour and SAI (added by
// SetLoader). Main thread.
#pragma once

#include <string>

#include "content/actor_model.h"
#include "platform/core/behaviour.h"
#include "platform/track/tracker.h"

namespace quandelle {

class MyTrackableEventHandler : public Behaviour {
 public:
  ARActor* actor = nullptr;
  std::string modelname;

  void OnTrackableStateChanged(TargetStatus previous, TargetStatus newStatus);
  void OnTrackingFound();
  void OnTrackingLost();

 protected:
  void OnStarted() override;
  void OnDestroyed() override;

 private:
  void SetRenderersAndColliders(bool enabled);
  const std::string& TargetName() const;

  ComponentRef<TargetBehaviour> mTrackableBehaviour;
  int registration_ = 0;
};

}  // namespace quandelle
