// SAI: the presenter of one image target's actor.
//
// One per target, on the target's object (added by the data-set loader with
// ActorName = the target's name). While the target is tracked (NeedShow, set
// by the target's tracking handler) it loads the actor's model package,
// places the model on the target, loads the actor's sounds and, for a story
// actor, runs the opening voice-overs; it makes the actor the stage's main
// actor the moment loading starts. When the target is lost it removes the
// model again, unless the screen is locked. Main thread; every load and
// timer is a sequence of this component, so removal stops them all.
#pragma once

#include <memory>
#include <string>

#include "content/actor_model.h"
#include "platform/core/behaviour.h"
#include "platform/media/model_package.h"
#include "platform/net/request.h"

namespace quandelle {

class SAI : public Behaviour {
 public:
  ARActor* ara = nullptr;
  std::string ActorName;
  bool isFind = false;
  bool NeedShow = false;

  // Composes the model and sound URLs and starts the model load and the
  // sound loads of the actor's style. A failure is written to the on-screen
  // debug log and the frame goes on.
  void show();
  Sequence loadMainModel(std::string path);
  // Cross-fades the model's clip `animaName` in over 0.2 s (looped when
  // `isPool`), stopping every other clip, unless it is missing or playing.
  void PlayAnimation(const std::string& animaName, bool isPool);

  bool IsShowing() const { return isShowing; }

 protected:
  void OnStarted() override;
  void OnFrame() override;
  void OnDisabled() override;

 private:
  void Remove();
  // Unloads the package `www` still holds with its assets and drops `www`.
  void ReleaseRequest();
  // A package that did not come: no model, the stage emptied of this actor,
  // and a retry only on a later recognition.
  void LoadFailed(const std::string& why);
  Sequence IdleStart();

  // Starts the loads of the actor's sounds (ActorSounds) into the slots
  // still empty, and plays the clip of a slot already filled where the rule
  // says so. `variant` is the random actor's model drawn for this show.
  void LoadSounds(const std::string& folder, int variant);
  // Loaders: a Function slot, a StringStep slot, a tap rule's sound, a step
  // rule's sound.
  Sequence loadSound(std::string path, Function* fe, int i);
  Sequence loadSound(std::string path, StringStep* ss, int i);
  Sequence loadSound(std::string path, FingerEvent* fe);
  Sequence loadSound(std::string path, ScenenStepFinerEvent* rule);
  // Opening timers of a story actor.
  Sequence WaitPlayStartVoiceover(float time);
  Sequence WaitPlayOneStepAC(float time);
  Sequence WaitSetA2ObjActive(float waitTime);

  bool isShowing = false;
  bool isTimeStart = false;
  float times = 2;
  std::string fullpath;
  std::shared_ptr<Request> www;  // holds the decoded package until it is instantiated
  ObjectRef model_;  // the model this presenter placed, until removal
  ObjectRef liziObj;
  bool loadFailed_ = false;
};

// A one-shot effect that removes itself 3 seconds after it starts.
class DestroyParticle : public Behaviour {
 protected:
  void OnStarted() override;

 private:
  Sequence DestroyLater();
};

}  // namespace quandelle
