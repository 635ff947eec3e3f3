/*
 * Follows one target's tracking status and passes it on to the scene. A status change reaches
 * OnTrackableStateChanged, which picks the found or the lost path; both switch the renderers and
 * colliders below the object, set the SAI's NeedShow and notify StaticHelper. The actor remembered
 * by the found path decides how much the lost path does.
 */
#include "arscene/my_trackable_event_handler.h"

#include "content/static_helper.h"
#include "platform/core/log.h"
#include "platform/core/physics.h"
#include "platform/media/renderer.h"
#include "presentation/sai.h"
#include "stage/ar_stage.h"

namespace quandelle {

void MyTrackableEventHandler::OnStarted() {
  mTrackableBehaviour = Object().GetComponent<TargetBehaviour>();
  if (mTrackableBehaviour)
    registration_ = mTrackableBehaviour->RegisterStatusHandler(
        [this](TargetStatus previous, TargetStatus now) { OnTrackableStateChanged(previous, now); });
}

void MyTrackableEventHandler::OnDestroyed() {
  // The registered handler holds `this`, so it must not stay registered once this object goes. A
  // registration of 0 means there is none.
  if (mTrackableBehaviour && registration_) mTrackableBehaviour->UnregisterStatusHandler(registration_);
}

const std::string& MyTrackableEventHandler::TargetName() const {
  return mTrackableBehaviour ? mTrackableBehaviour->TargetName() : Object().Name();
}

void MyTrackableEventHandler::OnTrackableStateChanged(TargetStatus, TargetStatus newStatus) {
  if (newStatus == TargetStatus::DETECTED || newStatus == TargetStatus::TRACKED ||
      newStatus == TargetStatus::EXTENDED_TRACKED)
    OnTrackingFound();
  else
    OnTrackingLost();
}

void MyTrackableEventHandler::SetRenderersAndColliders(bool enabled) {
  for (auto* renderer : Object().GetComponentsInChildren<Renderer>(true)) renderer->enabled = enabled;
  for (auto* collider : Object().GetComponentsInChildren<BoxCollider>(true)) collider->enabled = enabled;
}

void MyTrackableEventHandler::OnTrackingFound() {
  SetRenderersAndColliders(true);
  Log::Info("Trackable------ " + TargetName() + " found");
  // With the screen locked the target's renderers still come on, but the actor, the current actor
  // and the SAI's request stay as they were.
  if (ARStage::islockScreen) return;
  ARActor* found = ARStage::Actors.FindByTarget(TargetName());
  if (!found) return;
  // Set only here and kept after a loss, so a non-null actor means that the target was found at
  // least once while the screen was unlocked.
  actor = found;
  modelname = TargetName();
  if (auto* sai = Object().GetComponent<SAI>()) sai->NeedShow = true;
  ARStage::currentActor = actor;
  StaticHelper::FoundTarge();
}

void MyTrackableEventHandler::OnTrackingLost() {
  if (actor)
    if (auto* sai = Object().GetComponent<SAI>()) sai->NeedShow = false;
  SetRenderersAndColliders(false);
  Log::Info("Trackable " + TargetName() + " lost");
  // A target that never got its actor is hidden and logged, without a miss notification, since no
  // found one went before it.
  if (!actor) return;
  Log::Info("actor.name:" + modelname + "-------mTrackableBehaviour.TrackableName:" + TargetName());
  if (modelname == TargetName()) StaticHelper::MissTarget();
}

}  // namespace quandelle
