// ButtonEvent: the control panel of the AR scene, and the app's sound
// player.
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
// The sound player is process-wide and enforces one voice at a time: every
// PlaySound first stops every sound that is playing. All sounds play on
// audio sources of the object that carries the scene's audio listener.
//
// Main thread only.
#pragma once

#include <memory>
#include <vector>

#include "platform/audio.h"
#include "platform/behaviour.h"

namespace quandelle {

class ARActor;
class PositionTween;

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

  // The scene's listener object; found on first use and again once its
  // object has gone (a scene change).
  static ObjectRef mListener;

  // ---- the sound player ----
  // Stops every sound, then plays `clip` at `pitch`, looping when
  // `soundLoop`, unless the clip is empty or the user's "Sound" volume times
  // `volume` is not above 0.01. Returns the source that plays, or nullptr.
  static AudioSource* PlaySound(std::shared_ptr<AudioClip> clip, float volume, float pitch, bool soundLoop);
  static void stopAllSounds();
  static void PauseSound();
  // Whether `go` exists and is active in the scene hierarchy.
  static bool GetActive(const ObjectRef& go);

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
  void StartPlayAnimation(const std::string& AnimaName);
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
  PositionTween* MenuSlide() const { return MenuTween; }

 protected:
  void OnEnabled() override;
  void OnFrame() override;
  void OnDestroyed() override;

 private:
  static AudioListener* FindListener();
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

  PositionTween* MenuTween = nullptr;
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
