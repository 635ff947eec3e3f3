#include "app/scenes.h"

#include "frame/initialize_resource.h"
#include "frame/main_thread.h"
#include "platform/ui.h"

namespace quandelle {
namespace {

void BuildStart(Scene& scene, const SceneOptions& options) {
  SceneObject& bar = scene.CreateObject("ProgressBar");
  bar.AddComponent<Slider>();

  // Built inactive so that its behaviours are created with their members set.
  SceneObject& controller = scene.CreateObject("StartController");
  controller.SetActive(false);
  auto& init = controller.AddComponent<InitializeResource>();
  init.ProgressBar = &bar;
  controller.AddComponent<StartController>();
  controller.SetActive(true);
  if (!options.book.empty()) InitializeResource::LoadingDabaBaseNane = options.book;
}

void BuildARTarget(Scene& scene) {
  SceneObject& main = scene.CreateObject("Main");
  main.AddComponent<MainThread>();
}

void BuildUIScene(Scene& scene) {
  SceneObject& label = scene.CreateObject("Title");
  label.AddComponent<Label>().text = "Quandelle";
}

}  // namespace

void RegisterScenes(Engine& engine, const SceneOptions& options) {
  engine.RegisterScene(kStartScene, [options](Scene& s) { BuildStart(s, options); });
  engine.RegisterScene("ARTarget", BuildARTarget);
  engine.RegisterScene("UIScene", BuildUIScene);
}

}  // namespace quandelle
