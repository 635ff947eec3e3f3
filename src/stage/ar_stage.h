// The stage: the hub of interaction in the AR scene.
//
// Its process-wide members (the actor table, the main and current actor and
// the flags that presenters, tracking handlers, gestures and the panel share)
// live for the whole run and outlive the scene; reset them in tests with
// ResetForTests(). The ARStage component is added to the AR scene's main
// object, receives that object's gestures and runs the main actor's
// per-frame work. Everything here runs on the main thread, except the actor
// table, which the loader worker fills (see ActorTable).
#pragma once

#include <string>
#include <vector>

#include "content/actor_model.h"
#include "platform/view/gestures.h"
#include "platform/core/behaviour.h"
#include "platform/core/math.h"

namespace quandelle {

class ARStage : public Behaviour {
 public:
  // Process-wide state.
  static std::vector<std::string> Billing;            // names of the equipped targets
  static int32_t ActorCount;                           // targets equipped so far
  static std::vector<ObjectRef> ActorTargetBuffer;     // their objects, in Billing's order
  static ActorTable Actors;
  static bool allowTouch;
  static ARActor* MainActor;
  static ARActor* currentActor;
  static bool hasTarget;
  static bool islockScreen;
  static int32_t state;

  // Component state.
  Vec3 targetPoint;
  float pinchScaleFactor = 0.007f;
  float RotationNum = 0.1f;
  bool reback = false;
  ObjectRef teXiaoParticle;

  bool Pinching() const { return pinching; }
  void SetPinching(bool value) {
    if (pinching != value) pinching = value;
  }
  bool Rotating() const { return rotating; }
  void SetRotating(bool value) {
    if (rotating != value) rotating = value;
  }

  // The presenter starts to show `ara`: it becomes the main actor and its
  // buttons are shown; an ALONE actor hides the lock group.
  static void addActorToStage(ARActor* ara);
  // Any actor leaves: the stage is emptied, whichever actor `ara` is.
  static void delActorFromStage(ARActor* ara);
  static void showButtons();
  static void hideButtons();

  // Listeners of the target notifications.
  void StaticHelper_missTargetEvent();
  void StaticHelper_foundTargetEvent();
  void ResetOneEvent();

  // Gestures on the main object (or forwarded by the lock camera).
  void OnTap(const TapGesture& gesture);
  // Pinch scales and drag turns the main actor's model (AND actors only).
  void OnPinch(const PinchGesture& gesture);
  void OnDrag(const DragGesture& gesture);

  // Pinch never grows a model beyond this many times the scale it was shown
  // at (1 on its page, lockedScale while locked to the screen), nor shrinks
  // an axis of it below kMinPinchScale.
  static constexpr float kMaxPinchGrowth = 4.5f;
  static constexpr float kMinPinchScale = 0.5f;
  // The scale a locked model is shown at, which pinch grows from.
  static float lockedScale;

  // Taps by style.
  void InteractAND(const TapGesture& gesture);
  void InteractOTHER(const TapGesture& gesture);
  void InteractRADOM(const TapGesture& gesture);
  void InteractSTRING(const TapGesture& gesture);
  // The body zone an object name stands for.
  static PartOfBody getPartName(const std::string& pname);
  // The scene zone (0 to 5) an object name stands for.
  static int32_t getScenenName(const std::string& step);
  // The name of the topmost ancestor of `trans`, or of the one right below
  // an object named "ROOT".
  static std::string findRootName(const SceneObject& trans);
  // After `time` seconds plays `aniName` + "R" on `obj` when it has that
  // clip and is not playing it.
  Sequence WaitPlayResetAnimaiton(float time, ObjectRef obj, std::string aniName);

  // Step stories.
  Sequence WaitObjSetActive(float waitTime, std::string objName, bool active);
  static ObjectRef FindARStage(const std::string& name, const SceneObject& trans);

  // Per-frame work of the main actor's style.
  void InteractANDupdate();
  void InteractSTRINGupdate();

  // Test helper: the process-wide defaults again (the actor table emptied).
  static void ResetForTests();

 protected:
  void OnEnabled() override;
  void OnFrame() override;
  void OnDestroyed() override;

 private:
  bool pinching = false;
  bool rotating = false;
  bool listening_ = false;
};

}  // namespace quandelle
