#include "update/loading_scene.h"

#include "frame/initialize_resource.h"
#include "platform/ui.h"
#include "update/update_thread.h"

namespace quandelle {

void BuildLoadingScene(Scene& scene) {
  SceneObject& status = scene.CreateObject("label");
  status.AddComponent<Label>();
  SceneObject& percent = scene.CreateObject("LoadingProgress");
  percent.AddComponent<Label>();
  SceneObject& bar = scene.CreateObject("ProgressBar");
  bar.AddComponent<Slider>();
  bar.SetActive(false);
  SceneObject& picture = scene.CreateObject("Pre_Introduce_Image");
  auto& look = picture.AddComponent<Sprite>();
  look.width = 640;
  look.height = 360;
  picture.SetActive(false);

  // The manifest is asked for the book being opened unless an id was set.
  if (UpdateThread::BookID.empty()) UpdateThread::BookID = InitializeResource::LoadingDabaBaseNane;
  SceneObject& root = scene.CreateObject("UpdateThread");
  auto& driver = root.AddComponent<UpdateThread>();
  driver.label = &status;
  driver.LoadingProgress = &percent;
  driver.ProgressBar = &bar;
  driver.Pre_Introduce_Image = &picture;
}

}  // namespace quandelle
