/*
 * Turns the control panel's clicks and presses into speech, animation, movement and locking of the
 * stage's main actor. StartPanel wires the buttons and listeners once. A press on a vehicle button
 * only sets a hold flag; OnFrame acts on the flags each frame until the release clears them or the
 * main actor changes. The main actor and flags such as allowTouch, hasTarget and islockScreen are
 * static state of ARStage, shared with the stage. Most steps test for a missing actor, model or
 * scene object and then do nothing.
 */
#include "panel/button_event.h"

#include "content/actor_model.h"
#include "content/actor_rules.h"
#include "content/static_helper.h"
#include "frame/device_util.h"
#include "frame/global_settings.h"
#include "platform/media/animation.h"
#include "platform/view/camera.h"
#include "platform/view/screen.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/media/model_package.h"
#include "platform/core/preferences.h"
#include "platform/view/tween.h"
#include "platform/view/ui.h"
#include "stage/ar_stage.h"

namespace quandelle {

// ---- helpers --------------------------------------------------------------

namespace {

// An empty reference is skipped, so callers need not test the panel parts they switch.
void SetActive(const ObjectRef& object, bool active) {
  if (object) object->SetActive(active);
}

Animation* AnimationOf(SceneObject* object) { return object ? object->GetComponent<Animation>() : nullptr; }

// False also when there is no model or no Animation, so callers test the model separately.
bool IsPlaying(SceneObject* model, const std::string& clip) {
  Animation* animation = AnimationOf(model);
  return animation && animation->IsPlaying(clip);
}

void PlayOnce(Engine& engine, const std::shared_ptr<AudioClip>& clip) {
  if (clip) ButtonEvent::PlaySound(engine, clip, 1, 1, false);
}

// The main actor's sound that `rule`'s button plays; empty without one.
std::shared_ptr<AudioClip> SoundOf(const ButtonRule& rule) {
  if (!ARStage::MainActor) return nullptr;
  // The slot is a pointer into the actor; returning a copy of the shared pointer keeps the clip
  // alive for the caller.
  std::shared_ptr<AudioClip>* clip = ARStage::MainActor->function.Slot(rule.sound);
  return clip ? *clip : nullptr;
}

// Registers `object` under its own name. The registries outlive the scene:
// entries whose objects are gone are dropped, and a name registered twice
// keeps the object registered last, so a lookup always finds a live object of
// the current scene.
void Register(std::map<std::string, ObjectRef>& registry, const ObjectRef& object, const char* what) {
  // Comes before the test of the object, so even an empty reference clears out dead entries.
  std::erase_if(registry, [](const auto& entry) { return !entry.second; });
  if (!object) return;
  auto [it, added] = registry.emplace(object->Name(), object);
  if (!added) {
    // Registering the same object again is no conflict and is not logged.
    if (it->second != object)
      Log::Error(std::string(what) + " name \"" + object->Name() + "\" registered twice: the later one is kept");
    it->second = object;
  }
}

}  // namespace

// Null without a main actor or once its model is gone. A non-null result therefore also proves
// that ARStage::MainActor is set, which StartPlayAnimation and MilitaryFireEvet rely on.
SceneObject* ButtonEvent::Model() const {
  return ARStage::MainActor ? ARStage::MainActor->MainModel.Get() : nullptr;
}

// ---- start ----------------------------------------------------------------

ButtonEvent::ButtonEvent() : LeftButtons(3), RightButtons(17) {}

void ButtonEvent::OnEnabled() {
  // The object may be enabled again later; a second set-up would add the listeners and the menu
  // tween twice.
  if (started_) return;
  started_ = true;
  StartPanel();
}

void ButtonEvent::StartPanel() {
  Engine& engine = GetEngine();
  // Either object may be missing from the scene; the lock handlers test both before use.
  arGround = engine.FindWithTag("ARGround");
  arCamera = engine.FindWithTag("MainCamera");
  Screen::Of(engine).SetOrientation(ScreenOrientation::LandscapeLeft);
  StartSequence(ManualSequence());
  SetUpMenuSlide();
  AttachHandlers();
  for (const auto& button : RightButtons) Register(Global::Buttons, button, "button");
  // The panel's address is both what the lambda captures and the key by which OnDestroyed removes
  // it, so the listeners must go before the panel does.
  StaticHelper::foundTargetEvent.Add(this, [this] { ShowMenuRoot(); });
  StaticHelper::missTargetEvent.Add(this, [this] { HideMenuRoot(); });
  Register(Global::Lockobj, LockGameObj, "lock group");
  Register(Global::ResetBtn, ResetButton, "reset button");
}

void ButtonEvent::OnDestroyed() {
  // A panel that was never enabled has added no listeners. Otherwise each Remove below matches one
  // Add in StartPanel.
  if (!started_) return;
  StaticHelper::foundTargetEvent.Remove(this);
  StaticHelper::missTargetEvent.Remove(this);
}

void ButtonEvent::AttachHandlers() {
  auto click = Button::AttachClick;
  auto press = Button::AttachPress;
  click(HideUI, [this](ObjectRef o) { HideUIEvent(o); });
  click(ShowUI, [this](ObjectRef o) { ShowUIEvent(o); });

  using PressHandler = void (ButtonEvent::*)(ObjectRef, bool);
  const PressHandler left[] = {&ButtonEvent::SpeakChineseName, &ButtonEvent::SpeakEnglishName,
                               &ButtonEvent::SpeakDescription};
  // Position decides the pairing: entry i of the table serves LeftButtons[i]. The method pointer
  // is copied into the lambda, because the table is gone once AttachHandlers returns.
  for (size_t i = 0; i < 3 && i < LeftButtons.size(); ++i)
    press(LeftButtons[i], [this, h = left[i]](ObjectRef o, bool s) { (this->*h)(o, s); });
  const PressHandler right[] = {
      &ButtonEvent::AnimatClawEvent, &ButtonEvent::AnimatHowlEvent, &ButtonEvent::AnimatFlyEvent,
      &ButtonEvent::UpEvent,         &ButtonEvent::DownEvent,       &ButtonEvent::LeftEvent,
      &ButtonEvent::RightEvent,      &ButtonEvent::FlightEvent,     &ButtonEvent::ShipEvent,
      &ButtonEvent::CarDriveEvent,   &ButtonEvent::MilitaryFireEvet};
  static_assert(std::size(right) == kActionButtons.size(), "one handler per action button, in column order");
  // With the 17 places made by the constructor, indexes 0 to 10 get a press handler here.
  for (size_t i = 0; i < std::size(right) && i < RightButtons.size(); ++i)
    press(RightButtons[i], [this, h = right[i]](ObjectRef o, bool s) { (this->*h)(o, s); });

  click(OnLock, [this](ObjectRef o) { OnLockEvent(o); });
  click(OffLock, [this](ObjectRef o) { OffLockEvent(o); });
  click(Return_Main, [this](ObjectRef o) { ReturnMainScene(o); });
}

Sequence ButtonEvent::ManualSequence() {
  // Only the key's presence counts, not its value "no". Once ClickManual03 has stored it, the
  // manual stays hidden and its buttons get no handlers.
  if (Preferences::HasKey("show_manual")) co_return;
  auto click = Button::AttachClick;
  click(Btn_Manual_01, [this](ObjectRef o) { ClickManual01(o); });
  click(Btn_Manual_02, [this](ObjectRef o) { ClickManual02(o); });
  click(Btn_Manual_03, [this](ObjectRef o) { ClickManual03(o); });
  SetActive(Tex_Manual_01, true);
  co_await NextFrame();
}

void ButtonEvent::ClickManual01(ObjectRef) {
  SetActive(Tex_Manual_01, false);
  SetActive(Tex_Manual_02, true);
}

void ButtonEvent::ClickManual02(ObjectRef) {
  SetActive(Tex_Manual_01, false);
  SetActive(Tex_Manual_02, false);
  SetActive(Tex_Manual_03, true);
}

void ButtonEvent::ClickManual03(ObjectRef) {
  SetActive(Tex_Manual_03, false);
  Preferences::SetString("show_manual", "no");
  // The last page is already closed, so a failed save is logged rather than passed on.
  try {
    Preferences::Save();
  } catch (const std::exception& e) {
    Log::Error(std::string("manual read, but not remembered: ") + e.what());
  }
}

void ButtonEvent::SetUpMenuSlide() {
  if (!RemovableMenu) return;
  Sprite* sprite = RemovableMenu->GetComponent<Sprite>();
  // The menu slides down by its own height: at y 100 with a sprite 80 high, the tween runs from
  // 100 to 20. Without a sprite both ends are the same.
  float h = sprite ? sprite->height : 0;
  auto& tween = RemovableMenu->AddComponent<PositionTween>();
  tween.SetEnabled(false);  // the menu does not move at start
  Vec3 p = RemovableMenu->LocalPosition();
  tween.from = p;
  tween.to = {p.x, p.y - h, p.z};
  tween.duration = 0.5f;
  MenuTween = &tween;
}

void ButtonEvent::HideUIEvent(ObjectRef) {
  // Shared with the stage: the handlers here only clear this flag and leave setting it to other
  // code.
  ARStage::allowTouch = false;
  SetActive(HideUI, false);
  SetActive(ShowUI, true);
}

void ButtonEvent::ShowUIEvent(ObjectRef) {
  ARStage::allowTouch = false;
  SetActive(ShowUI, false);
  SetActive(HideUI, true);
}

void ButtonEvent::ShotScreen(ObjectRef, bool) { ARStage::allowTouch = false; }

// Writes to the log only; the menu root's visibility is left as it is, here and in HideMenuRoot.
void ButtonEvent::ShowMenuRoot() {
  Log::Info("MenuRoot is True !!!!!!!!!!!!!!!!!!!!!!!!");
  if (!MenuRoot) Log::Info("MenuRoot is null !!!!!!!!!!!!!!!!!!!!!!!!");
}

void ButtonEvent::HideMenuRoot() { Log::Info("MenuRoot is Lost !!!!!!!!!!!!!!!!!!!!!!!!"); }

// ---- per frame ------------------------------------------------------------

void ButtonEvent::ForgetHoldsOfAnEarlierActor() {
  // Runs every frame and before each hold is recorded. Without it, a button held while the main
  // actor changes would go on to move the new one. isLongClaw is not among the flags cleared.
  if (ARStage::MainActor == holdsFor_) return;
  holdsFor_ = ARStage::MainActor;
  isUp = isDown = isTurnLeft = isTurnRight = isFlight = isShip = isCarDrive = false;
}

// Records a press (true) or a release (false); `flag` is one of the flags that
// ForgetHoldsOfAnEarlierActor clears.
void ButtonEvent::SetHold(bool& flag, bool state) {
  // A change of the main actor since the last hold is noticed before the new
  // press counts, so a press for the new actor is never taken for an old one.
  ForgetHoldsOfAnEarlierActor();
  flag = state;
}

// The flags are independent, so several holds act in one frame. With Up and Down both held, the
// two moves cancel out. Turning only rotates the model and starts no clip.
void ButtonEvent::OnFrame() {
  ForgetHoldsOfAnEarlierActor();
  if (isLongClaw) Claw();
  if (isUp) {
    StartPlayAnimation(ActionButton::Up);
    UpStart();
  }
  if (isDown) {
    StartPlayAnimation(ActionButton::Down);
    DownStart();
  }
  if (isTurnLeft) TurnLeftStart();
  if (isTurnRight) TurnRightStart();
  if (isFlight) StartPlayAnimation(ActionButton::Flight);
  if (isShip) StartPlayAnimation(ActionButton::Ship);
  if (isCarDrive) StartPlayAnimation(ActionButton::CarDrive);
}

// ---- speech, claw, howl ---------------------------------------------------

void ButtonEvent::SpeakChineseName(ObjectRef, bool state) {
  ARStage::allowTouch = false;
  const auto clip = SoundOf(RuleOf(SpeechButton::Chinese));
  // The name is spoken on release, when `state` is false; the press only clears allowTouch.
  if (state || !clip) return;
  Log::Info("--------------->speak chinese " + clip->Name());
  PlaySound(GetEngine(), clip, 1, 1, false);
}

void ButtonEvent::SpeakEnglishName(ObjectRef, bool state) {
  ARStage::allowTouch = false;
  const auto clip = SoundOf(RuleOf(SpeechButton::English));
  if (state || !clip) return;
  Log::Info("--------------->speak english " + clip->Name());
  PlaySound(GetEngine(), clip, 1, 1, false);
}

void ButtonEvent::SpeakDescription(ObjectRef, bool state) {
  ARStage::allowTouch = false;
  if (state) return;
  // Comes before the sound is looked up, so other sounds stop even if the actor has no
  // description.
  stopAllSounds(GetEngine());
  PlayOnce(GetEngine(), SoundOf(RuleOf(SpeechButton::Description)));
}

void ButtonEvent::AnimatClawEvent(ObjectRef, bool state) {
  ARStage::allowTouch = false;
  isLongClaw = state;
  // Release does not stop the clip; it is set to play once, so the run in progress can finish.
  if (!state)
    if (Animation* animation = AnimationOf(Model())) animation->SetWrapMode(ClipOf(ActionButton::Claw), WrapMode::Once);
}

void ButtonEvent::Claw() {
  ARStage::hasTarget = false;
  SceneObject* model = Model();
  const std::string clip = ClipOf(ActionButton::Claw);
  // Claw is called every frame while the button is held. The IsPlaying test keeps clip and sound
  // from restarting each time; when the clip has ended and the button is still down, both start
  // again.
  if (!ARStage::MainActor || !model || IsPlaying(model, clip)) return;
  stopAllSounds(GetEngine());
  ARStage::MainActor->acting = ACTION::WALK;
  if (Animation* animation = AnimationOf(model)) animation->CrossFade(clip, 0.2f, PlayMode::StopAll);
  PlayOnce(GetEngine(), SoundOf(RuleOf(ActionButton::Claw)));
}

// `state` is not looked at, so press and release both come here. A release while the clip still
// plays stops at the IsPlaying test.
void ButtonEvent::AnimatHowlEvent(ObjectRef, bool) {
  ARStage::allowTouch = false;
  ARStage::hasTarget = false;
  SceneObject* model = Model();
  const std::string clip = ClipOf(ActionButton::Howl);
  if (!ARStage::MainActor || !model || IsPlaying(model, clip)) return;
  stopAllSounds(GetEngine());
  ARStage::MainActor->acting = ACTION::SOUND;
  if (Animation* animation = AnimationOf(model)) {
    animation->SetWrapMode(clip, WrapMode::Once);
    animation->CrossFade(clip, 0.2f, PlayMode::StopAll);
  }
  PlayOnce(GetEngine(), SoundOf(RuleOf(ActionButton::Howl)));
}

// Does nothing, but holds the third place in the table of AttachHandlers, whose length must equal
// that of kActionButtons.
void ButtonEvent::AnimatFlyEvent(ObjectRef, bool) {}

// ---- vehicles -------------------------------------------------------------

void ButtonEvent::VehicleRelease(bool stopEverything) {
  if (!stopEverything) return;
  // Undoes what StartPlayAnimation started: sound, clip and movement effect. flyParticle is the
  // effect's parent as found by the last frame that looked it up.
  stopAllSounds(GetEngine());
  if (Animation* animation = AnimationOf(Model())) animation->Stop();
  if (flyParticle)
    if (SceneObject* particle = flyParticle->FindChild(kMovementEffect)) particle->SetActive(false);
}

// Only records the hold; OnFrame does the moving. A release stops everything even if Down is still
// held, and the next frame then starts Down's clip again.
void ButtonEvent::UpEvent(ObjectRef, bool state) {
  ARStage::allowTouch = false;
  SetHold(isUp, state);
  if (!state) VehicleRelease(true);
}

void ButtonEvent::DownEvent(ObjectRef, bool state) {
  ARStage::allowTouch = false;
  SetHold(isDown, state);
  if (!state) VehicleRelease(true);
}

// Turning starts no clip or sound, so its release has nothing to stop.
void ButtonEvent::LeftEvent(ObjectRef, bool state) {
  ARStage::allowTouch = false;
  SetHold(isTurnLeft, state);
}

void ButtonEvent::RightEvent(ObjectRef, bool state) {
  ARStage::allowTouch = false;
  SetHold(isTurnRight, state);
}

void ButtonEvent::FlightEvent(ObjectRef, bool state) {
  ARStage::allowTouch = false;
  SetHold(isFlight, state);
  if (!state) VehicleRelease(true);
}

// Release ends the hold alone, as in CarDriveEvent: a clip already started is not stopped here,
// unlike with Up, Down and Flight.
void ButtonEvent::ShipEvent(ObjectRef, bool state) {
  ARStage::allowTouch = false;
  SetHold(isShip, state);
}

void ButtonEvent::CarDriveEvent(ObjectRef, bool state) {
  ARStage::allowTouch = false;
  SetHold(isCarDrive, state);
}

void ButtonEvent::UpStart() {
  // Scaled by the frame's time, so the speed does not depend on the frame rate: an UpSpeed of 50
  // over a frame of 0.02 s would move the model by 1.
  if (SceneObject* model = Model()) model->Translate({0, UpSpeed * GetEngine().DeltaTime(), 0});
}

void ButtonEvent::DownStart() {
  if (SceneObject* model = Model()) model->Translate({0, -UpSpeed * GetEngine().DeltaTime(), 0});
}

void ButtonEvent::TurnLeftStart() {
  if (SceneObject* model = Model()) model->Rotate({0, -RotateSpeed * GetEngine().DeltaTime(), 0});
}

void ButtonEvent::TurnRightStart() {
  if (SceneObject* model = Model()) model->Rotate({0, RotateSpeed * GetEngine().DeltaTime(), 0});
}

void ButtonEvent::StartPlayAnimation(ActionButton button) {
  SceneObject* model = Model();
  if (!model) return;
  const std::string AnimaName = ClipOf(button);
  // Called every frame of a hold, so clip and sound start only when the clip is not running. The
  // sound also needs Play to return true.
  if (!IsPlaying(model, AnimaName)) {
    if (Animation* animation = AnimationOf(model); animation && animation->Play(AnimaName, PlayMode::StopAll))
      PlayOnce(GetEngine(), SoundOf(RuleOf(button)));
  }
  // MainActor needs no test, as Model() was not null. The effect is switched on again every frame,
  // whether or not the clip had to be started.
  if (const auto& name = ARStage::MainActor->ParticleName) {
    flyParticle = model->FindPath(*name);
    if (flyParticle)
      if (SceneObject* particle = flyParticle->FindChild(kMovementEffect)) particle->SetActive(true);
  }
}

void ButtonEvent::MilitaryFireEvet(ObjectRef, bool state) {
  ARStage::hasTarget = false;
  // Fires on the press; a release gets no further than clearing hasTarget.
  if (!state) return;
  SceneObject* model = Model();
  const std::string clip = ClipOf(ActionButton::Fire);
  if (!model || IsPlaying(model, clip)) return;
  stopAllSounds(GetEngine());
  ARStage::MainActor->acting = ACTION::FIRE;
  ObjectRef fire = model->FindChild(kFireEffect);
  SetActive(fire, true);
  if (Animation* animation = AnimationOf(model)) animation->CrossFade(clip, 0.2f, PlayMode::StopAll);
  PlayOnce(GetEngine(), SoundOf(RuleOf(ActionButton::Fire)));
  StartSequence(HideFireParticle(fire));
}

// Takes the reference by value, because the sequence runs on after MilitaryFireEvet returns. If
// the model is gone within the second, the reference is empty and SetActive does nothing.
Sequence ButtonEvent::HideFireParticle(ObjectRef fire) {
  co_await Seconds(1);
  // The effect of the model that fired, even if another actor is the main
  // one by now.
  SetActive(fire, false);
}

// ---- lock, exit, step reset -----------------------------------------------

void ButtonEvent::OnLockEvent(ObjectRef) {
  ARStage::allowTouch = false;
  ARStage::islockScreen = true;
  SetActive(CustomCamera, true);
  ARStage::hasTarget = false;
  if (ARStage::MainActor) {
    SceneObject* model = Model();
    mainMoel = model;
    // Once under cusCamera, the local position and angles set below are relative to it and no
    // longer to the former parent.
    if (model && cusCamera) model->SetParent(cusCamera.Get(), true);
    // The mask has one bit per layer: 1 leaves this camera layer 0 alone, and the -1 in
    // OffLockEvent has all bits set, which brings back every layer.
    if (arCamera)
      if (auto* camera = arCamera->GetComponent<Camera>()) camera->cullingMask = 1;
    if (model) {
      // AND gets a fixed pose and scale, RADOM keeps the pose it has, and both hide the ground.
      // Other kinds get a fixed pose at a doubled scale and leave the ground as it is.
      switch (ARStage::MainActor->interact) {
        case INTERACT::AND:
          model->SetLocalPosition({50, -80, 300});
          model->SetLocalEuler({0, -90, 0});
          model->SetLocalScale({ARStage::lockedScale, ARStage::lockedScale, ARStage::lockedScale});
          SetActive(arGround, false);
          break;
        case INTERACT::RADOM:
          SetActive(arGround, false);
          break;
        default:
          if (model->Name() == "100(Clone)") {
            model->SetLocalPosition({0, -1000, 1000});
            model->SetLocalEuler({-26, 1.3f, 1.4f});
          } else {
            model->SetLocalPosition({0, 0, 650});
            model->SetLocalEuler({-90, 0, 0});
          }
          // Relative to the present scale, so it must run once per lock: 1.5 becomes 3, and a
          // second run would make it 6. Hiding OnLock below keeps the button from being clicked
          // again before the unlock.
          model->SetLocalScale(model->LocalScale() * 2.0f);
          break;
      }
    }
  }
  // Done even without a main actor, so the OffLock button is there to leave the locked state.
  SetActive(OnLock, false);
  SetActive(OffLock, true);
  SetActive(LockLight, true);
  SetActive(ArLight, false);
}

void ButtonEvent::OffLockEvent(ObjectRef) {
  ARStage::allowTouch = false;
  ARStage::islockScreen = false;
  SetActive(arGround, true);
  if (ARActor* actor = ARStage::MainActor) {
    if (arCamera)
      if (auto* camera = arCamera->GetComponent<Camera>()) camera->cullingMask = -1;
    // Unlocking does not restore the model: it is destroyed and its actor leaves the stage, so the
    // parent, pose and scale set by the lock need no undoing.
    if (SceneObject* model = actor->MainModel.Get()) SceneObject::Destroy(model);
    actor->MainModel = nullptr;
    // Uses the local pointer, since MainActor is the stage's own state and may change with the
    // removal. The actor's model reference has been cleared by now.
    ARStage::delActorFromStage(actor);
    stopAllSounds(GetEngine());
    // Comes last, when model and actor have been given up and the sounds stopped, so that their
    // memory can be reclaimed.
    ModelPackage::ReclaimMemory(GetEngine());
  }
  SetActive(OnLock, true);
  SetActive(OffLock, false);
  SetActive(LockLight, false);
  SetActive(ArLight, true);
  SetActive(CustomCamera, false);
}

void ButtonEvent::ReturnMainScene(ObjectRef) { DeviceUtil::ShowExitDialog(GetEngine(), "Quandelle"); }

// Only raises the notification: the reset is up to its listeners, and without any nothing happens.
void ButtonEvent::ResetOneEvent(ObjectRef) { StaticHelper::StringResetOne(); }

void ButtonEvent::StringScenenReset(ObjectRef, bool) {
  // Puts the step story back to its start: state 0, the voice-over of step one, and the child "A1"
  // shown. Other children are not touched here. The reset button is hidden at the end even without
  // a main actor.
  ARStage::state = 0;
  // Played without a test, like the end voice-over: the sound player stops
  // the end voice-over even when step one has no voice-over of its own.
  if (ARStage::MainActor) PlaySound(GetEngine(), ARStage::MainActor->stringStep.OneStepAC, 1, 1, false);
  if (SceneObject* model = Model())
    if (SceneObject* a1 = model->FindChild("A1")) a1->SetActive(true);
  SetActive(ResetButton, false);
}

}  // namespace quandelle
