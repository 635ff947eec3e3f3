#include "update/loading_scene.h"

#include "frame/global_settings.h"
#include "frame/progress_bar.h"
#include "platform/core/layers.h"
#include "platform/view/ui.h"
#include "update/update_thread.h"

namespace quandelle {

void BuildLoadingScene(Scene& scene) {
  // Laid out on the 1280 x 720 screen as the start scene's bar is: the bar
  // low in the middle, the percentage just above it and the status line
  // above that; the introduction pictures (copies made children of the
  // driver's object) in the space above them.
  SceneObject& status = scene.CreateObject("label");
  status.SetLayer(Layers::kUI);
  status.SetLocalPosition({640, 196, 0});
  status.AddComponent<Label>();
  SceneObject& percent = scene.CreateObject("LoadingProgress");
  percent.SetLayer(Layers::kUI);
  percent.SetLocalPosition({640, 156, 0});
  percent.AddComponent<Label>();
  SceneObject& bar = CreateProgressBar(scene);
  bar.SetActive(false);
  SceneObject& picture = scene.CreateObject("Pre_Introduce_Image");
  picture.SetLayer(Layers::kUI);
  auto& look = picture.AddComponent<Sprite>();
  look.width = 640;
  look.height = 360;
  picture.SetActive(false);

  SceneObject& root = scene.CreateObject("UpdateThread");
  root.SetLocalPosition({640, 400, 0});
  auto& driver = root.AddComponent<UpdateThread>();
  driver.label = &status;
  driver.LoadingProgress = &percent;
  driver.ProgressBar = &bar;
  driver.Pre_Introduce_Image = &picture;
  driver.paths = Global::CurrentContentPaths();
}

}  // namespace quandelle
