#include "app/scenes.h"

#include "frame/initialize_resource.h"
#include "frame/main_thread.h"
#include "platform/audio.h"
#include "platform/camera.h"
#include "platform/layers.h"
#include "platform/physics.h"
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
  // The AR camera looks down at the page from in front of it; it hears the
  // scene, so every sound plays on its object.
  SceneObject& camera = scene.CreateObject("ARCamera");
  camera.SetTag("MainCamera");
  camera.localPosition = {0, 600, -600};
  camera.localRotation = Quat::LookRotation(Vec3{0, -600, 600}, {0, 1, 0});
  camera.AddComponent<Camera>().cullingMask = ~Layers::Bit(Layers::kLock);
  camera.AddComponent<AudioListener>();

  SceneObject& main = scene.CreateObject("Main");
  main.AddComponent<MainThread>();

  // The ground an animal walks on: a thin box under the page.
  SceneObject& ground = scene.CreateObject("ARGround");
  ground.SetTag("ARGround");
  ground.SetLayer(Layers::kGround);
  auto& box = ground.AddComponent<BoxCollider>();
  box.center = {0, -0.5f, 0};
  box.size = {4000, 1, 4000};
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
