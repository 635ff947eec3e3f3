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
  if (Input::GetKeyUp(Key::Escape)) DeviceUtil::ShowExitDialog("Quandelle");
  FocusStep();
}

void MainThread::FocusStep() {
  bool trigger = false;
  switch (Platform::Kind()) {
    case PlatformKind::DesktopEditor:
      trigger = Input::GetMouseButtonUp(0);
      break;
    case PlatformKind::Android:
    case PlatformKind::IPhone:
      trigger = !Input::Touches().empty() && Input::Touches().front().phase == TouchPhase::Began;
      break;
    case PlatformKind::Other:
      break;
  }
  if (!trigger) return;
  Tracker& tracker = Tracker::Of(GetEngine());
  AutoFocusIsOk = tracker.SetFocusMode(FocusMode::ContinuousAuto);
  if (!AutoFocusIsOk) tracker.SetFocusMode(FocusMode::TriggerAuto);
  Log::Info(std::string("AutoFocusIsOk:............") + (AutoFocusIsOk ? "True" : "False"));
}

}  // namespace quandelle
