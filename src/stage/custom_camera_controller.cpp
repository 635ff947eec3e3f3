#include "stage/custom_camera_controller.h"

#include "stage/ar_stage.h"

namespace quandelle {

void CustomCameraController::SetARStage() {
  // The stage dies with its scene: a stale pointer reads as empty.
  if (arStage && !ARCamera) arStage = nullptr;
  if (!arStage && ARCamera) arStage = ARCamera->GetComponent<ARStage>();
}

void CustomCameraController::OnTap(const TapGesture& gesture) {
  if (arStage) arStage->OnTap(gesture);
}

void CustomCameraController::OnStarted() {
  SetARStage();
  Gestures::Of(GetEngine()).OnTap(*this, [this](const TapGesture& gesture) { OnTap(gesture); }, &Object());
}

void CustomCameraController::OnFrame() { SetARStage(); }

}  // namespace quandelle
