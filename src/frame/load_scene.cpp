#include "frame/load_scene.h"

#include "frame/initialize_resource.h"
#include "platform/core/engine.h"
#include "platform/view/input.h"
#include "platform/view/ui.h"

namespace quandelle {

void LoadScene::OnStarted() {
  auto attach = Button::AttachClick;
  attach(Aircraft_btn, [this](ObjectRef b) { LoadAircraftScene(b); });
  attach(Boat_btn, [this](ObjectRef b) { LoadBoatScene(b); });
  attach(Nonvehicles_btn, [this](ObjectRef b) { LoadNonVehiclesScene(b); });
  attach(Vehicles_btn, [this](ObjectRef b) { LoadVehiclesScene(b); });
  attach(Exit_btn, [this](ObjectRef b) { ExitMainScene(b); });
}

void LoadScene::OnFrame() {
  if (Input::GetKeyUp(Key::Escape)) Engine::Current().Quit();
}

void LoadScene::LoadAircraftScene(ObjectRef) { InitializeResource::LoadingArBook("", "feixingqi"); }
void LoadScene::LoadBoatScene(ObjectRef) { InitializeResource::LoadingArBook("", "chuanting"); }
void LoadScene::LoadNonVehiclesScene(ObjectRef) { InitializeResource::LoadingArBook("", "feijidongche"); }
void LoadScene::LoadVehiclesScene(ObjectRef) { InitializeResource::LoadingArBook("", "jidongche"); }
void LoadScene::LoadDongWuScene(ObjectRef) { InitializeResource::LoadingArBook("", "AnimalLast"); }
void LoadScene::LoadJunShiScene(ObjectRef) { InitializeResource::LoadingArBook("", "Ajunshi"); }
void LoadScene::LoadKongLongScene(ObjectRef) { InitializeResource::LoadingArBook("", "Akonglong"); }
void LoadScene::ExitMainScene(ObjectRef) { Engine::Current().Quit(); }

}  // namespace quandelle
