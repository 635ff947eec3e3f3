/*
 * Turns taps, pinches and drags into reactions of the actor on stage, and moves those reactions on
 * frame by frame. OnEnabled hooks the handlers up; OnTap picks an Interact method by the actor's
 * interaction kind, and OnFrame continues what a tap began: walking to a point for AND, stepping
 * through stages for STRING. The two halves talk through shared state: hasTarget and targetPoint
 * for the walk, state and reback for the stages. Much of that state is static, so it outlives a
 * single stage object, and addActorToStage must have set MainActor before a gesture has an effect.
 */
#include "stage/ar_stage.h"

#include <algorithm>

#include "content/actor_rules.h"
#include "content/static_helper.h"
#include "frame/global_settings.h"
#include "platform/media/animation.h"
#include "platform/core/engine.h"
#include "stage/sound_player.h"

namespace quandelle {

std::vector<std::string> ARStage::Billing;
int32_t ARStage::ActorCount = 0;
std::vector<ObjectRef> ARStage::ActorTargetBuffer;
ActorTable ARStage::Actors;
// Gate for all three gestures. Code elsewhere closes it to keep a touch from reaching the actor;
// the next OnTap opens it again.
bool ARStage::allowTouch = true;
ARActor* ARStage::MainActor = nullptr;
ARActor* ARStage::currentActor = nullptr;
// True while the main actor has a ground point to walk to; InteractANDupdate does nothing without
// it.
bool ARStage::hasTarget = false;
bool ARStage::islockScreen = false;
// Number of STRING stages started so far, 0 to 5. It also names the current clip: 3 means "A3".
int32_t ARStage::state = 0;
// Multiplies the growth limit of a pinch while islockScreen is set; unlocked, the factor is 1.
float ARStage::lockedScale = 500;

namespace {

// Uses find rather than operator[], so asking for an unknown name gives null and adds no empty
// entry to the registry.
SceneObject* Registered(const std::map<std::string, ObjectRef>& registry, const std::string& name) {
  auto it = registry.find(name);
  return it == registry.end() ? nullptr : it->second.Get();
}

}  // namespace

// MainActor has to be set before showButtons, which reads the button names from it. A null actor
// is accepted and shows no buttons.
void ARStage::addActorToStage(ARActor* ara) {
  MainActor = ara;
  showButtons();
  if (ara && ara->interact == INTERACT::ALONE)
    if (SceneObject* lock = Registered(Global::Lockobj, "Lock")) lock->SetActive(false);
}

// The argument is ignored: whichever actor is on stage leaves. Clearing state lets the next STRING
// actor begin at "A1".
void ARStage::delActorFromStage(ARActor*) {
  MainActor = nullptr;
  hideButtons();
  state = 0;
  if (SceneObject* lock = Registered(Global::Lockobj, "Lock")) lock->SetActive(true);
}

void ARStage::showButtons() {
  if (!MainActor) return;
  for (const auto& name : MainActor->buttons)
    if (SceneObject* button = Registered(Global::Buttons, name)) button->SetActive(true);
}

// Goes through the whole registry instead of the actor's own list, because delActorFromStage has
// already cleared MainActor when it calls this.
void ARStage::hideButtons() {
  for (auto& [name, ref] : Global::Buttons)
    if (ref) ref->SetActive(false);
}

// Ends a walk where the model stands, since InteractANDupdate returns early from then on.
void ARStage::StaticHelper_missTargetEvent() { hasTarget = false; }
void ARStage::StaticHelper_foundTargetEvent() {}

namespace {

// Accepts null, so callers can pass the result of a lookup that may have failed straight in.
Animation* AnimationOf(SceneObject* object) { return object ? object->GetComponent<Animation>() : nullptr; }

void PlayClip(SceneObject* object, const std::string& clip) {
  if (Animation* animation = AnimationOf(object)) animation->Play(clip);
}

void Play(Engine& engine, const std::shared_ptr<AudioClip>& clip) {
  SoundPlayer::PlaySound(engine, clip, 1, 1, false);
}

}  // namespace

void ARStage::OnTap(const TapGesture& gesture) {
  if (allowTouch && gesture.HasSelection() && MainActor) {
    switch (MainActor->interact) {
      case INTERACT::AND: InteractAND(gesture); break;
      case INTERACT::STRING: InteractSTRING(gesture); break;
      case INTERACT::OTHER: InteractOTHER(gesture); break;
      case INTERACT::RADOM: InteractRADOM(gesture); break;
      case INTERACT::ALONE: break;
    }
  }
  // Runs for a dropped tap too: a closed gate swallows exactly one tap, and the one after it works
  // again.
  allowTouch = true;
}

// A tap on the ground sends an animal walking; a tap on a body part plays the actions its rules
// give for that part. OnTap has checked that there is a selection and a main actor.
void ARStage::InteractAND(const TapGesture& gesture) {
  SceneObject& selection = *gesture.selection;
  if (selection.Tag() == "ARGround") {
    if (!MainActor || MainActor->kind != KIND::ANIMAL) return;
    SceneObject* model = MainActor->MainModel.Get();
    if (!model) return;
    targetPoint = {gesture.hitPoint.x, 0, gesture.hitPoint.z};
    model->SetWorldRotation(Quat::LookRotation(targetPoint - model->WorldPosition(), {0, 1, 0}));
    hasTarget = true;
    if (Animation* animation = AnimationOf(model)) {
      animation->CrossFade(kWalkClip, 0.2f, PlayMode::StopAll);
      animation->SetWrapMode(kWalkClip, WrapMode::Loop);
    }
    return;
  }
  // Comes before the zone check, so a tap on anything but the ground stops the walk, even if no
  // rule matches.
  hasTarget = false;
  PartOfBody zone = getPartName(selection.Name());
  // While locked, the tap counts for the main actor whatever object was hit; otherwise the hit
  // object's place in the scene tree decides.
  std::string root = islockScreen ? MainActor->name : findRootName(selection);
  ARActor* actor = Actors.FindByTarget(root);
  if (zone == PartOfBody::NULL_ || !actor) return;
  // There is no early exit: each rule listing the zone fires, and the last one leaves its action
  // in acting.
  for (FingerEvent& rule : actor->fingerEvents) {
    for (PartOfBody part : rule.parts) {
      if (part != zone) continue;
      actor->acting = rule.action;
      PlayClip(actor->MainModel.Get(), EnumName(rule.action));
      if (rule.sound) Play(GetEngine(), rule.sound);
    }
  }
}

// Matches by substring, first test wins: a name holding both "tr_head" and "tr_body" is HEAD.
PartOfBody ARStage::getPartName(const std::string& pname) {
  if (pname.find("tr_head") != std::string::npos) return PartOfBody::HEAD;
  // A tab character is what the tail test has always looked for; no modelling
  // tool lets an author type one into a name, so "tr_tail" counts as well.
  if (pname.find('\t') != std::string::npos || pname.find("tr_tail") != std::string::npos) return PartOfBody::TAIL;
  if (pname.find("tr_butt") != std::string::npos) return PartOfBody::BUTT;
  if (pname.find("tr_body") != std::string::npos) return PartOfBody::BODY;
  return PartOfBody::NULL_;
}

// Climbs to the ancestor directly below "ROOT": for ROOT/Tiger/hips/tr_head it returns "Tiger".
// Without a "ROOT" above, it returns the name of the topmost object.
std::string ARStage::findRootName(const SceneObject& trans) {
  const SceneObject* at = &trans;
  while (at->Parent() && at->Parent()->Name() != "ROOT") at = at->Parent();
  return at->Name();
}

void ARStage::InteractANDupdate() {
  if (!MainActor || MainActor->kind != KIND::ANIMAL || !hasTarget) return;
  SceneObject* model = MainActor->MainModel.Get();
  if (!model) return;
  Vec3 position = model->WorldPosition();
  Vec3 d = position - targetPoint;
  // Compares squared lengths, so 1e-10 means a distance of 0.00001. The test uses the position
  // before this frame's step, so the idle clip starts in a frame after the one that arrived.
  if (Vec3::Dot(d, d) < 1e-10f) {
    hasTarget = false;
    PlayClip(model, kIdleClip);
  }
  model->SetWorldPosition(
      Vec3::MoveTowards(position, targetPoint, MainActor->WALK_SPEED * GetEngine().DeltaTime()));
}

void ARStage::InteractOTHER(const TapGesture& gesture) {
  int32_t zone = getScenenName(gesture.selection->Name());
  // Works on currentActor, looked up again by name in the table, not on the MainActor that OnTap
  // checked.
  ARActor* actor = currentActor ? Actors.Find(currentActor->name) : nullptr;
  if (zone == 0 || !actor) return;
  SceneObject* model = actor->MainModel.Get();
  for (ScenenStepFinerEvent& rule : actor->stepFineerEvents) {
    for (PartOfScene part : rule.pares) {
      if (static_cast<int32_t>(part) != zone) continue;
      actor->step = rule.step;
      SceneObject* object = model && rule.objName ? model->FindPath(*rule.objName) : nullptr;
      // The step is already recorded here; a missing object costs only its clip, reset and sound.
      if (!object) continue;
      const std::string clip = EnumName(rule.step);
      PlayClip(object, clip);
      if (rule.resetAni) StartSequence(WaitPlayResetAnimaiton(5, object, clip));
      if (rule.stepSound) Play(GetEngine(), rule.stepSound);
    }
  }
}

// Returns 1 to 5, compared with the PartOfScene values, or 0 for no zone. The earliest word in the
// table wins, wherever it stands: "stone_two" contains "one" and gives 1.
int32_t ARStage::getScenenName(const std::string& step) {
  static const char* const kZones[] = {"one", "two", "three", "four", "five"};
  for (int32_t i = 0; i < 5; ++i)
    if (step.find(kZones[i]) != std::string::npos) return i + 1;
  return 0;
}

// The parameters are taken by value because the coroutine outlives the caller's loop variables.
// The reset clip is the played clip's name plus "R", and is skipped if absent or already playing.
Sequence ARStage::WaitPlayResetAnimaiton(float time, ObjectRef obj, std::string aniName) {
  co_await Seconds(time);
  Animation* animation = AnimationOf(obj.Get());
  const std::string reset = aniName + "R";
  if (animation && animation->Has(reset) && !animation->IsPlaying(reset)) animation->Play(reset);
}

// A tap during the clip is ignored, so it neither restarts the clip nor repeats the sound.
void ARStage::InteractRADOM(const TapGesture& gesture) {
  SceneObject* model = MainActor->MainModel.Get();
  Animation* animation = AnimationOf(model);
  if (!model || gesture.selection->Name() != kRandomTapObject ||
      (animation && animation->IsPlaying(kRandomTapClip)))
    return;
  PlayClip(model, kRandomTapClip);
  // The player stops every sound even when the machine sound is not loaded.
  Play(GetEngine(), MainActor->function.MachineSound);
}

void ARStage::ResetOneEvent() {
  if (!MainActor || !MainActor->isResetAni) return;
  PlayClip(MainActor->MainModel.Get(), "A1R");
  StartSequence(WaitObjSetActive(0.5f, "A1", true));
}

void ARStage::InteractSTRING(const TapGesture& gesture) {
  SceneObject* model = MainActor->MainModel.Get();
  if (!model) return;
  const std::string& name = gesture.selection->Name();
  // Stage n starts on a tap of "An" while n-1 stages have started; the
  // object hidden after stage 4 is "four".
  static const char* const kHidden[] = {"A1", "A2", "A3", "four", "A5"};
  // With state 2 only n = 3 passes, so only a tap on "A3" counts; it raises state to 3. Repeated
  // or out-of-order taps fall through without effect.
  for (int32_t n = 1; n <= 5; ++n) {
    if (name != "A" + std::to_string(n) || state != n - 1) continue;
    if (n == 1) {
      // Looked up at the first stage only and kept in a member, because InteractSTRINGupdate may
      // switch the effect off later.
      teXiaoParticle = MainActor->ParticleName ? FindARStage(*MainActor->ParticleName, *model) : nullptr;
      if (SceneObject* holder = model->FindChild(MainActor->name))
        if (Animation* animation = AnimationOf(holder)) {
          animation->SetSpeed("A1", 0.5f);
          animation->Play("A1");
        }
    } else {
      PlayClip(model, name);
    }
    StartSequence(WaitObjSetActive(1, kHidden[n - 1], false));
    if (n == 1 && teXiaoParticle)
      if (SceneObject* effect = teXiaoParticle->FindChild("texiao")) effect->SetActive(true);
    // Arms InteractSTRINGupdate, which clears the flag again so that the follow-up of a stage
    // happens once and not in every frame.
    reback = true;
    ++state;
    return;
  }
}

void ARStage::InteractSTRINGupdate() {
  // The range check also protects the table index below. MainActor is not tested here; OnFrame has
  // done so.
  if (!reback || state < 1 || state > 5) return;
  SceneObject* model = MainActor->MainModel.Get();
  if (!model) return;
  if (Animation* animation = AnimationOf(model); animation && animation->IsPlaying("A" + std::to_string(state)))
    return;
  if (MainActor->stateAllNum == state) {
    Play(GetEngine(), MainActor->stringStep.EndVoiceover);
    if (state == 1 && teXiaoParticle)
      if (SceneObject* effect = teXiaoParticle->FindChild("texiao")) effect->SetActive(false);
    if (SceneObject* reset = Registered(Global::ResetBtn, "Reset")) reset->SetActive(true);
    reback = false;
    return;
  }
  const StringStep& s = MainActor->stringStep;
  const std::shared_ptr<AudioClip>* next[] = {&s.TwoSetpAC, &s.ThreeSetpAC, &s.FourSetpAC, &s.FiveSetpAC};
  // After stage 1 this shows "A2" and plays next[0], TwoSetpAC. Stage 5 has no successor, and
  // state - 1 would be past the table's four entries.
  if (state <= 4) {
    StartSequence(WaitObjSetActive(0.5f, "A" + std::to_string(state + 1), true));
    if (*next[state - 1]) Play(GetEngine(), *next[state - 1]);
  }
  reback = false;
}

Sequence ARStage::WaitObjSetActive(float waitTime, std::string objName, bool active) {
  co_await Seconds(waitTime);
  // MainActor is read after the wait, so the name is looked up in the model of whichever actor is
  // on stage by then, if there is one.
  SceneObject* model = MainActor ? MainActor->MainModel.Get() : nullptr;
  if (SceneObject* object = model ? model->FindChild(objName) : nullptr) object->SetActive(active);
}

// Sibling order matters: with children P (a leaf), Q (with children) and R, a search for "R" goes
// into Q and never reaches R.
ObjectRef ARStage::FindARStage(const std::string& name, const SceneObject& trans) {
  for (auto& child : trans.Children()) {
    if (child->IsDestroyed()) continue;
    if (child->Name() == name) return child.get();
    // The first branch with children of its own is searched, and only it.
    if (!child->Children().empty()) return FindARStage(name, *child);
  }
  return nullptr;
}

void ARStage::OnPinch(const PinchGesture& gesture) {
  if (!allowTouch || !MainActor || MainActor->interact != INTERACT::AND) return;
  SceneObject* model = MainActor->MainModel.Get();
  if (!model) return;
  switch (gesture.phase) {
    case GesturePhase::Began:
      SetPinching(true);
      break;
    case GesturePhase::Updated: {
      if (!pinching) break;
      constexpr float floor = kMinPinchScale;
      if (model->LocalScale().x <= floor) model->SetLocalScale({floor, floor, floor});
      const Vec3 s = model->LocalScale();
      float d = gesture.delta * (islockScreen ? 7.0f : pinchScaleFactor);
      // The growth is bounded so that a model cannot fill the world, the
      // shrinking so that no axis goes below the floor (a negative scale
      // would turn the model over).
      float limit = kMaxPinchGrowth * (islockScreen ? lockedScale : 1.0f);
      // Example for shrinking: scale (2, 3, 4), floor 0.5 and d = -5 give max(-5, 0.5 - 2) = -1.5,
      // so (0.5, 1.5, 2.5). The outer bounds at 0 keep a model already past a limit from being
      // pushed the opposite way.
      if (d > 0) d = std::max(0.0f, std::min(d, limit - s.x));
      else d = std::min(0.0f, std::max(d, floor - std::min({s.x, s.y, s.z})));
      model->SetLocalScale(s + Vec3{d, d, d});
      break;
    }
    // Any phase other than Began and Updated ends the pinch; later updates are ignored until a new
    // Began.
    default:
      SetPinching(false);
      break;
  }
}

void ARStage::OnDrag(const DragGesture& gesture) {
  if (!allowTouch || !MainActor || MainActor->interact != INTERACT::AND) return;
  SceneObject* model = MainActor->MainModel.Get();
  if (!model) return;
  switch (gesture.phase) {
    case GesturePhase::Began:
      SetRotating(true);
      break;
    case GesturePhase::Updated:
      // Only the horizontal movement counts, and it turns the model about its y axis alone.
      if (rotating) model->Rotate({0, -(RotationNum * gesture.movement.x), 0});
      break;
    default:
      SetRotating(false);
      break;
  }
}

void ARStage::OnEnabled() {
  // Being enabled a second time must not register the handlers twice.
  if (listening_) return;
  listening_ = true;
  StaticHelper::missTargetEvent.Add(this, [this] { StaticHelper_missTargetEvent(); });
  StaticHelper::foundTargetEvent.Add(this, [this] { StaticHelper_foundTargetEvent(); });
  StaticHelper::stringResetOneEvent.Add(this, [this] { ResetOneEvent(); });
  Gestures::Of(GetEngine()).OnTap(*this, [this](const TapGesture& gesture) { OnTap(gesture); });
  Gestures::Of(GetEngine()).OnPinch(*this, [this](const PinchGesture& gesture) { OnPinch(gesture); });
  Gestures::Of(GetEngine()).OnDrag(*this, [this](const DragGesture& gesture) { OnDrag(gesture); });
}

// The events hold callbacks that capture this object, so they have to be removed before it goes
// away.
void ARStage::OnDestroyed() {
  if (!listening_) return;
  StaticHelper::missTargetEvent.Remove(this);
  StaticHelper::foundTargetEvent.Remove(this);
  StaticHelper::stringResetOneEvent.Remove(this);
}

void ARStage::OnFrame() {
  if (!MainActor) return;
  if (MainActor->interact == INTERACT::AND) InteractANDupdate();
  if (MainActor->interact == INTERACT::STRING) InteractSTRINGupdate();
}

// Static members keep their values from one test to the next unless they are put back here.
void ARStage::ResetForTests() {
  Billing.clear();
  ActorCount = 0;
  ActorTargetBuffer.clear();
  Actors.ResetForTesting();
  allowTouch = true;
  MainActor = nullptr;
  currentActor = nullptr;
  hasTarget = false;
  islockScreen = false;
  state = 0;
}

}  // namespace quandelle
