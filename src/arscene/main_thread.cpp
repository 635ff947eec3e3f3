/*
 * Equips the AR scene's main object with its stage and loader, then polls input each frame for the
 * exit key and for a request to focus.
 */
#include "arscene/main_thread.h"

#include "arscene/set_loader.h"
#include "frame/device_util.h"
#include "platform/view/input.h"
#include "platform/core/log.h"
#include "platform/core/platform_info.h"
#include "platform/track/tracker.h"
#include "stage/ar_stage.h"

namespace quandelle {

void MainThread::OnCreated() {
  Object().AddComponent<ARStage>();
  Object().AddComponent<SetLoader>();
}

void MainThread::OnFrame() {
  if (Input::Of(GetEngine()).GetKeyUp(Key::Escape)) DeviceUtil::ShowExitDialog(GetEngine(), "Quandelle");
  FocusStep();
}

// The desktop editor reacts when the mouse button is released, phones when the first touch begins;
// a finger that stays down does not ask again. Other platforms never ask.
void MainThread::FocusStep() {
  bool trigger = false;
  switch (Platform::Kind()) {
    case PlatformKind::DesktopEditor:
      trigger = Input::Of(GetEngine()).GetMouseButtonUp(0);
      break;
    case PlatformKind::Android:
    case PlatformKind::IPhone: {
      const std::vector<Touch>& touches = Input::Of(GetEngine()).Touches();
      trigger = !touches.empty() && touches.front().phase == TouchPhase::Began;
      break;
    }
    case PlatformKind::Other:
      break;
  }
  if (!trigger) return;
  Tracker& tracker = Tracker::Of(GetEngine());
  AutoFocusIsOk = tracker.SetFocusMode(FocusMode::ContinuousAuto);
  // A camera that refuses continuous focus is asked for a single focusing run instead.
  // AutoFocusIsOk tells only about the first request.
  if (!AutoFocusIsOk) tracker.SetFocusMode(FocusMode::TriggerAuto);
  Log::Info(std::string("AutoFocusIsOk:............") + (AutoFocusIsOk ? "True" : "False"));
}

}  // namespace quandelle
