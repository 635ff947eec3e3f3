// ButtonEvent: the control panel of the AR scene, and the app's sound
// player under the panel's name (stage/sound_player.h).
//
// The panel is a behaviour of the AR scene's panel object. When it is first
// enabled it attaches its handlers to the scene's controls (set as members
// by the scene), registers the right-hand buttons, the lock group and the
// reset button in Global's registries, shows the first-use manual and
// prepares the menu slide. Its handlers act on the stage's main actor:
// speech, claw and howl, the hold-to-act vehicle controls, the lock to the
// screen and the exit dialog. The vehicle hold flags are cleared whenever
// the main actor changes, so a new actor never starts moving because a
// button of the one before was still held; the claw's hold is kept and acts
// on whichever actor is the main one.
//
// Main thread only.
#pragma once

#include <memory>
#include <vector>

#include "content/actor_rules.h"
#include "platform/media/audio.h"
#include "platform/core/behaviour.h"
#include "platform/view/tween.h"
#include "stage/sound_player.h"

namespace quandelle {

class ARActor;

class ButtonEvent : public Behaviour {
 public:
  ButtonEvent();

  // Controls, set by the scene.
  std::vector<ObjectRef> LeftButtons;   // Chinese name, English name, description
  std::vector<ObjectRef> RightButtons;  // 17 slots; 0 to 10 get handlers
  ObjectRef ResetButton;
  ObjectRef HideUI;
  ObjectRef ShowUI;
  ObjectRef OnLock;
  ObjectRef OffLock;
  ObjectRef RemovableMenu;
  ObjectRef MenuRoot;
  ObjectRef cusCamera;
  ObjectRef LockLight;
  ObjectRef ArLight;
  ObjectRef CustomCamera;
  ObjectRef LockGameObj;
  ObjectRef Return_Main;
  ObjectRef Tex_Manual_01;
  ObjectRef Btn_Manual_01;
  ObjectRef Tex_Manual_02;
  ObjectRef Btn_Manual_02;
  ObjectRef Tex_Manual_03;
  ObjectRef Btn_Manual_03;

  // The sound player (stage/sound_player.h) under the panel's name.
  static inline ObjectRef& mListener = SoundPlayer::mListener;
  static AudioSource* PlaySound(Engine& engine, std::shared_ptr<AudioClip> clip, float volume, float pitch,
                                bool soundLoop) {
    return SoundPlayer::PlaySound(engine, std::move(clip), volume, pitch, soundLoop);
  }
  static void stopAllSounds(Engine& engine) { SoundPlayer::stopAllSounds(engine); }
  static void PauseSound(Engine& engine) { SoundPlayer::PauseSound(engine); }
  static bool GetActive(const ObjectRef& go) { return SoundPlayer::GetActive(go); }

  // ---- panel handlers ----
  void HideUIEvent(ObjectRef bn);
  void ShowUIEvent(ObjectRef bn);
  void ShotScreen(ObjectRef obj, bool state);
  void ClickManual01(ObjectRef obj);
  void ClickManual02(ObjectRef obj);
  void ClickManual03(ObjectRef obj);
  void ShowMenuRoot();
  void HideMenuRoot();
  // Speech, claw, howl, fly.
  void SpeakChineseName(ObjectRef obj, bool state);
  void SpeakEnglishName(ObjectRef obj, bool state);
  void SpeakDescription(ObjectRef obj, bool state);
  void AnimatClawEvent(ObjectRef obj, bool state);
  void AnimatHowlEvent(ObjectRef obj, bool state);
  void AnimatFlyEvent(ObjectRef obj, bool state);
  void Claw();
  // Vehicles.
  void UpEvent(ObjectRef obj, bool state);
  void DownEvent(ObjectRef obj, bool state);
  void LeftEvent(ObjectRef obj, bool state);
  void RightEvent(ObjectRef obj, bool state);
  void FlightEvent(ObjectRef obj, bool state);
  void ShipEvent(ObjectRef obj, bool state);
  void CarDriveEvent(ObjectRef obj, bool state);
  void MilitaryFireEvet(ObjectRef obj, bool state);
  void UpStart();
  void DownStart();
  void TurnLeftStart();
  void TurnRightStart();
  // Plays the clip of a held moving button and its sound unless the clip is
  // playing, and switches the movement effect on.
  void StartPlayAnimation(ActionButton button);
  // Lock, exit, step reset.
  void OnLockEvent(ObjectRef btn);
  void OffLockEvent(ObjectRef btn);
  void ReturnMainScene(ObjectRef obj);
  void ResetOneEvent(ObjectRef btn);
  void StringScenenReset(ObjectRef obj, bool state);

  // State the scenario dump shows.
  struct HoldFlags {
    bool isLongClaw, isUp, isDown, isTurnLeft, isTurnRight, isFlight, isShip, isCarDrive;
  };
  HoldFlags Holds() const {
    return {isLongClaw, isUp, isDown, isTurnLeft, isTurnRight, isFlight, isShip, isCarDrive};
  }
  PositionTween* MenuSlide() const { return MenuTween.Get(); }

 protected:
  void OnEnabled() override;
  void OnFrame() override;
  void OnDestroyed() override;

 private:
  void StartPanel();
  Sequence ManualSequence();
  void SetUpMenuSlide();
  void AttachHandlers();
  void RegisterControls();
  void VehicleRelease(bool stopEverything);
  // Clears the vehicle holds when the main actor is no longer the one they
  // were made for.
  void ForgetHoldsOfAnEarlierActor();
  void SetHold(bool& flag, bool state);
  Sequence HideFireParticle(ObjectRef fire);
  SceneObject* Model() const;

  ComponentRef<PositionTween> MenuTween;
  float UpSpeed = 20;
  float RotateSpeed = 18;
  ObjectRef mainMoel;
  ObjectRef arGround;
  ObjectRef arCamera;
  bool isLongClaw = false;
  bool isUp = false, isDown = false, isTurnLeft = false, isTurnRight = false;
  bool isFlight = false, isShip = false, isCarDrive = false;
  ObjectRef flyParticle;
  bool started_ = false;
  const ARActor* holdsFor_ = nullptr;
};

}  // namespace quandelle
