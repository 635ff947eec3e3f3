#include "app/scenes.h"

#include "app/menu_scene.h"
#include "app/panel_layout.h"
#include "content/actor_rules.h"
#include "arscene/main_thread.h"
#include "frame/initialize_resource.h"
#include "frame/progress_bar.h"
#include "panel/button_event.h"
#include "platform/media/audio.h"
#include "platform/view/camera.h"
#include "platform/core/layers.h"
#include "platform/view/light.h"
#include "platform/core/physics.h"
#include "platform/view/ui.h"
#include "screenshot/shot_screen_controller.h"
#include "stage/custom_camera_controller.h"
#include "update/loading_scene.h"

namespace quandelle {
namespace {

void BuildStart(Scene& scene, const SceneOptions& options) {
  SceneObject& bar = CreateProgressBar(scene);

  // Built inactive so that its behaviours are created with their members set.
  SceneObject& controller = scene.CreateObject("StartController");
  controller.SetActive(false);
  auto& init = controller.AddComponent<InitializeResource>();
  init.ProgressBar = &bar;
  if (options.menu) init.firstScene = "UIScene";
  else if (options.updateFirst) init.firstScene = "LoadingScene";
  controller.AddComponent<StartController>();
  controller.SetActive(true);
  if (!options.book.empty()) InitializeResource::LoadingDabaBaseNane = options.book;
}

// A UI button: an object with a Button, active or not from the start.
SceneObject& AddButton(SceneObject& parent, const std::string& name, bool active) {
  SceneObject& object = parent.AddChild(name);
  object.SetLayer(Layers::kUI);
  object.AddComponent<Button>();
  object.SetActive(active);
  return object;
}

// The lock rig: a second camera that shows the locked model in front of it,
// with the lighting used while locked. Taps seen through it go to the stage.
// The lens sits a little to the right of the anchor: a locked animal, placed
// 50 mm right of the anchor and reaching further right with its tail, then
// stands in the middle of the area between the panel's columns, and the
// other models stay inside it.
SceneObject& BuildLockRig(Scene& scene, SceneObject& stageObject) {
  SceneObject& rig = scene.CreateObject("CustomCamera");
  rig.SetActive(false);
  rig.SetLocalPosition({0, 5000, 0});  // away from the pages, so only the locked model is in view
  rig.AddChild("cusCamera");
  SceneObject& lens = rig.AddChild("LockLens");
  lens.SetLocalPosition({70, 0, 0});
  auto& camera = lens.AddComponent<Camera>();
  camera.cullingMask = Layers::Bit(Layers::kModel);
  camera.depth = 1;
  lens.AddComponent<CustomCameraController>().ARCamera = &stageObject;
  return rig;
}

void BuildPanel(Scene& scene, SceneObject& lockRig, SceneObject& arLight, SceneObject& lockLight,
                const SceneOptions& options) {
  SceneObject& canvas = scene.CreateObject("Panel");
  canvas.SetLayer(Layers::kUI);
  canvas.SetActive(false);  // the panel starts once its members are set
  auto& panel = canvas.AddComponent<ButtonEvent>();
  // What the toggle hides: every control but the toggle itself; the manual
  // and the screenshot hint stay outside (LayOutPanel binds the group to
  // the toggle).
  SceneObject& controls = canvas.AddChild("Controls");
  controls.SetLayer(Layers::kUI);

  SceneObject& left = controls.AddChild("LeftButtons");
  for (size_t i = 0; i < kSpeechButtons.size(); ++i)
    panel.LeftButtons[i] = &AddButton(left, kSpeechButtons[i].name, true);
  // Right-hand buttons show only for actors that name them.
  SceneObject& right = controls.AddChild("RightButtons");
  for (size_t i = 0; i < kActionButtons.size(); ++i)
    panel.RightButtons[i] = &AddButton(right, kActionButtons[i].name, false);

  SceneObject& reset = AddButton(controls, "Reset", false);
  panel.ResetButton = &reset;
  Button::AttachClick(&reset, [&panel](ObjectRef ref) { panel.StringScenenReset(ref, false); });
  panel.HideUI = &AddButton(canvas, "HideUI", true);
  panel.ShowUI = &AddButton(canvas, "ShowUI", false);
  SceneObject& lock = controls.AddChild("Lock");
  panel.LockGameObj = &lock;
  panel.OnLock = &AddButton(lock, "OnLock", true);
  panel.OffLock = &AddButton(lock, "OffLock", false);
  panel.Return_Main = &AddButton(controls, "Return_Main", true);
  SceneObject& menu = canvas.AddChild("RemovableMenu");
  menu.SetLayer(Layers::kUI);
  menu.SetLocalPosition({1160, 360, 0});
  auto& menuSprite = menu.AddComponent<Sprite>();
  menuSprite.width = 120;
  menuSprite.height = 480;
  panel.RemovableMenu = &menu;
  panel.MenuRoot = &canvas.AddChild("MenuRoot");

  // The first-use manual: three pages, each with its button.
  ObjectRef* pages[] = {&panel.Tex_Manual_01, &panel.Tex_Manual_02, &panel.Tex_Manual_03};
  ObjectRef* pageButtons[] = {&panel.Btn_Manual_01, &panel.Btn_Manual_02, &panel.Btn_Manual_03};
  for (int i = 0; i < 3; ++i) {
    SceneObject& page = canvas.AddChild("Tex_Manual_0" + std::to_string(i + 1));
    page.SetLayer(Layers::kUI);
    page.SetActive(false);
    *pages[i] = &page;
    *pageButtons[i] = &AddButton(page, "Btn_Manual_0" + std::to_string(i + 1), true);
  }
  if (options.soundWaiting) {
    SceneObject& prompt = (*pages[0])->AddChild("Lbl_TouchToStart");
    prompt.SetLayer(Layers::kUI);
    prompt.AddComponent<Label>();
    auto& shown = canvas.AddComponent<ShownWhile>();
    shown.target = &prompt;
    shown.condition = options.soundWaiting;
  }

  // The screenshot button and the hint that tells where the picture went.
  SceneObject& shot = AddButton(controls, "Btn_ShotScreen", true);
  Button::AttachPress(&shot, [&panel](ObjectRef ref, bool state) { panel.ShotScreen(ref, state); });
  SceneObject& hint = canvas.AddChild("Lbl_ShowStoreInfo");
  hint.SetLayer(Layers::kUI);
  hint.AddComponent<Label>();
  hint.SetActive(false);
  auto& screenshot = canvas.AddComponent<ShotScreenController>();
  screenshot.SDCardPath = "Quandelle";
  screenshot.Btn_ShotScreen = &shot;
  screenshot.Lbl_ShowStoreInfo = &hint;
  screenshot.pictureSaved = options.pictureSaved;

  panel.CustomCamera = &lockRig;
  panel.cusCamera = lockRig.FindChild("cusCamera");
  panel.ArLight = &arLight;
  panel.LockLight = &lockLight;
  LayOutPanel(canvas);
  canvas.SetActive(true);
}

void BuildARTarget(Scene& scene, const SceneOptions& options) {
  // The AR camera looks down at the page from in front of it, 45 degrees
  // above it, as a reader holds a phone over a book: a page at rest (a
  // 210 mm page at the origin) fills about half the view's height. It
  // hears the scene, so every sound plays on its object.
  SceneObject& camera = scene.CreateObject("ARCamera");
  camera.SetTag("MainCamera");
  camera.SetLocalPosition({0, 255, -255});
  camera.SetLocalRotation(Quat::LookRotation(Vec3{0, -1, 1}, {0, 1, 0}));
  camera.AddComponent<Camera>().cullingMask = Layers::kEverything;
  camera.AddComponent<AudioListener>();

  SceneObject& main = scene.CreateObject("Main");
  main.AddComponent<MainThread>();

  // The lighting of the page view and the one used while locked.
  // Both shine down from the front left.
  SceneObject& arLight = scene.CreateObject("ArLight");
  arLight.SetLocalEuler({50, -30, 0});
  arLight.AddComponent<Light>();
  SceneObject& lockLight = scene.CreateObject("LockLight");
  lockLight.SetLocalEuler({35, 20, 0});
  lockLight.AddComponent<Light>().intensity = 1.2f;
  lockLight.SetActive(false);

  // The ground an animal walks on: a thin box under the page.
  SceneObject& ground = scene.CreateObject("ARGround");
  ground.SetTag("ARGround");
  ground.SetLayer(Layers::kGround);
  auto& box = ground.AddComponent<BoxCollider>();
  box.center = {0, -0.5f, 0};
  box.size = {4000, 1, 4000};

  BuildPanel(scene, BuildLockRig(scene, main), arLight, lockLight, options);
}

}  // namespace

void RegisterScenes(Engine& engine, const SceneOptions& options) {
  engine.RegisterScene(kStartScene, [options](Scene& s) { BuildStart(s, options); });
  engine.RegisterScene("ARTarget", [options](Scene& s) { BuildARTarget(s, options); });
  engine.RegisterScene("UIScene", BuildUIScene);
  engine.RegisterScene("LoadingScene", BuildLoadingScene);
}

}  // namespace quandelle
