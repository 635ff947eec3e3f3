#include "presentation/sai.h"

#include "content/actor_rules.h"
#include "frame/global_settings.h"
#include "platform/media/animation.h"
#include "platform/media/audio.h"
#include "platform/core/engine.h"
#include "platform/core/layers.h"
#include "platform/core/log.h"
#include "platform/core/random.h"
#include "platform/view/ui.h"
#include "stage/ar_stage.h"
#include "stage/sound_player.h"

namespace quandelle {
namespace {

SceneObject* Model(const ARActor* actor) { return actor ? actor->MainModel.Get() : nullptr; }

void SetLayerOfActive(SceneObject& object, int layer) {
  if (!object.ActiveInHierarchy()) return;
  object.SetLayer(layer);
  for (auto& child : object.Children()) SetLayerOfActive(*child, layer);
}

// Plays a clip with the one-voice player when it has been loaded.
void PlayIfLoaded(Engine& engine, const std::shared_ptr<AudioClip>& clip) {
  if (clip) SoundPlayer::PlaySound(engine, clip, 1, 1, false);
}

// The request's worker reads and decodes the sound; a sound that cannot be
// had leaves its slot as it was, with the cause in the log.
std::shared_ptr<AudioClip> TakeOrLog(const std::string& path, Request& request) {
  if (request.Failed()) {
    Log::Error(path + " error: " + request.Error());
    return nullptr;
  }
  return request.TakeAudioClip();
}

}  // namespace

void SAI::OnStarted() { isShowing = false; }

void SAI::OnFrame() {
  if (!ara) {
    if (ARActor* found = ARStage::Actors.FindByTarget(ActorName)) ara = found;
  } else if (NeedShow) {
    if (!isShowing && !www && !loadFailed_) {
      show();
      // A package request that was done before the load began to wait for
      // it has already failed inside show(): the actor stays off the stage,
      // as after a failure in a later frame.
      if (!loadFailed_) {
        isFind = true;
        ARStage::addActorToStage(ara);
      }
    }
  } else {
    // A page lost after a failed load may be tried again when it is found.
    loadFailed_ = false;
    if (isShowing && !ARStage::islockScreen) Remove();
    return;
  }

  if (isTimeStart) {
    times -= GetEngine().DeltaTime();
    if (times <= 0) {
      SceneObject* model = Model(ara);
      auto* animation = model ? model->GetComponent<Animation>() : nullptr;
      if (model && (!animation || !animation->IsPlaying())) PlayAnimation(kIdleClip, true);
      times = 2;
    }
  }
}

void SAI::show() {
  try {
    const std::string folder = Global::ModelPrePath + ara->path;
    const int variant = ara->interact == INTERACT::RADOM ? Random::Range(1, kRandomVariants + 1) : 0;
    fullpath = folder + ModelPackageFile(*ara, variant);
    if (!variant) Log::Info("----------->>>" + fullpath);
    StartSequence(loadMainModel(fullpath));
    // Nothing to load sounds for when the package failed at once.
    if (loadFailed_) return;
    LoadSounds(folder, variant);
    if (ara->interact == INTERACT::STRING) {
      StartSequence(WaitPlayStartVoiceover(1.5f));
      StartSequence(WaitPlayOneStepAC(5.5f));
      StartSequence(WaitSetA2ObjActive(1.5f));
    }
  } catch (const std::exception& e) {
    ScreenLog::Write(std::string("show ") + ActorName + ": " + e.what());
  }
}

Sequence SAI::loadMainModel(std::string path) {
  // The request's worker reads and decodes the package; this frame only
  // instantiates it.
  auto request = Request::GetModelPackage(path, Request::On(GetEngine()));
  www = request;
  co_await Done(*request);
  if (request->Failed()) {
    LoadFailed(request->Error());
    co_return;
  }
  std::shared_ptr<ModelPackage> package = request->TakePackage();
  // A package of the same file unloaded with its assets takes this one's too.
  if (!package || !package->IsLoaded()) {
    LoadFailed("the package " + path + " was unloaded before it was placed");
    co_return;
  }

  SceneObject& model = package->Instantiate(Object());
  model_ = &model;
  ara->MainModel = &model;
  package->Unload(false);

  SetLayerOfActive(model, Layers::NameToLayer("Model"));
  model.SetLocalPosition({0, 0, 0});
  if (const auto* offset = ara->OffsetForTarget(ActorName); offset && offset->has_value()) {
    if (**offset == "left") model.SetWorldPosition(model.WorldPosition() - Vec3{256, 0, 0});
    else if (**offset == "right") model.SetWorldPosition(model.WorldPosition() + Vec3{256, 0, 0});
  }
  model.SetLocalEuler({0, 90, 0});
  model.SetLocalScale({1, 1, 1});
  if (ara->interact == INTERACT::RADOM) {
    model.SetLocalEuler({0, 180, 0});
  } else {
    if (SceneObject* tx = model.FindChild("tx")) {
      liziObj = tx;
      tx->SetParent(&Object(), true);
    }
    if (ara->kind == KIND::ANIMAL) StartSequence(IdleStart());
  }
  isShowing = true;
  if (ara->interact == INTERACT::ALONE && ara->MainModel) model.SetLocalScale({0.005f, 0.005f, 0.005f});
}

void SAI::LoadFailed(const std::string& why) {
  Log::Error("model of " + ActorName + " not loaded: " + why);
  www.reset();
  isFind = false;
  loadFailed_ = true;
  // The actor has nothing to show: the panel must not act on a model that
  // never came, and its sounds and timers end with it.
  if (ARStage::MainActor == ara) ARStage::delActorFromStage(ara);
  SoundPlayer::stopAllSounds(GetEngine());
  StopAllSequences();
}

Sequence SAI::IdleStart() {
  co_await Seconds(0.2f);
  isTimeStart = true;
  PlayAnimation(kIdleClip, true);
}

void SAI::Remove() {
  ReleaseRequest();
  // Only the model this presenter placed: another page of the same actor
  // may be showing the actor's current model.
  const bool mainIsMine = ara->MainModel.Get() == model_.Get();
  if (SceneObject* model = model_.Get()) SceneObject::Destroy(model);
  model_ = nullptr;
  ARStage::delActorFromStage(ara);
  SoundPlayer::stopAllSounds(GetEngine());
  if (mainIsMine) ara->MainModel = nullptr;
  StopAllSequences();
  isShowing = false;
  isFind = false;
  isTimeStart = false;
  if (liziObj) SceneObject::Destroy(liziObj.Get());
  liziObj = nullptr;
  ModelPackage::ReclaimMemory(GetEngine());
}

void SAI::ReleaseRequest() {
  if (!www) return;
  // A request still running is left to end; its package goes with it.
  if (auto package = www->TakePackage()) package->Unload(true);
  www.reset();
}

void SAI::OnDisabled() { ReleaseRequest(); }

void SAI::PlayAnimation(const std::string& animaName, bool isPool) {
  SceneObject* model = Model(ara);
  if (!model) return;
  auto* animation = model->GetComponent<Animation>();
  if (!animation || !animation->Has(animaName) || animation->IsPlaying(animaName)) return;
  animation->SetWrapMode(animaName, isPool ? WrapMode::Loop : WrapMode::Once);
  animation->CrossFade(animaName, 0.2f, PlayMode::StopAll);
}

// ---- Sounds ---------------------------------------------------------------

void SAI::LoadSounds(const std::string& folder, int variant) {
  for (const ActorSound& sound : ActorSounds(*ara)) {
    if (sound.variant != 0 && sound.variant != variant) continue;
    if (sound.skipWhenLoaded)
      if (std::shared_ptr<AudioClip>* held = ClipIn(*ara, *sound.skipWhenLoaded); held && *held) {
        if (sound.whenLoaded != ActorSound::WhenLoaded::Nothing)
          SoundPlayer::PlaySound(GetEngine(), *held, 1, 1, sound.whenLoaded == ActorSound::WhenLoaded::PlayLooped);
        continue;
      }
    const std::string path = folder + sound.file;
    const auto rule = static_cast<size_t>(sound.slot.index);
    switch (sound.slot.record) {
      case SoundSlot::Record::Function: StartSequence(loadSound(path, &ara->function, sound.slot.index)); break;
      case SoundSlot::Record::StringStep: StartSequence(loadSound(path, &ara->stringStep, sound.slot.index)); break;
      case SoundSlot::Record::TapRule: StartSequence(loadSound(path, &ara->fingerEvents.at(rule))); break;
      case SoundSlot::Record::StepRule: StartSequence(loadSound(path, &ara->stepFineerEvents.at(rule))); break;
    }
  }
}

Sequence SAI::loadSound(std::string path, Function* fe, int i) {
  Log::Info("load sound path ========" + path);
  auto request = Request::GetAudioClip(path, Request::On(GetEngine()));
  co_await Done(*request);
  std::shared_ptr<AudioClip> clip = TakeOrLog(path, *request);
  if (!clip) co_return;
  if (auto* slot = fe->Slot(i)) *slot = clip;
  if (i == 7) {
    co_await NextFrame();
    SoundPlayer::PlaySound(GetEngine(), fe->Song, 1, 1, true);
  }
}

Sequence SAI::loadSound(std::string path, StringStep* ss, int i) {
  auto request = Request::GetAudioClip(path, Request::On(GetEngine()));
  co_await Done(*request);
  if (auto clip = TakeOrLog(path, *request))
    if (auto* slot = ss->Slot(i)) *slot = clip;
}

Sequence SAI::loadSound(std::string path, FingerEvent* fe) {
  auto request = Request::GetAudioClip(path, Request::On(GetEngine()));
  co_await Done(*request);
  if (auto clip = TakeOrLog(path, *request)) fe->sound = clip;
}

Sequence SAI::loadSound(std::string path, ScenenStepFinerEvent* rule) {
  auto request = Request::GetAudioClip(path, Request::On(GetEngine()));
  co_await Done(*request);
  if (auto clip = TakeOrLog(path, *request)) rule->stepSound = clip;
}

Sequence SAI::WaitPlayStartVoiceover(float time) {
  co_await Seconds(time);
  PlayIfLoaded(GetEngine(), ara->stringStep.StartVoiceover);
}

Sequence SAI::WaitPlayOneStepAC(float time) {
  co_await Seconds(time);
  PlayIfLoaded(GetEngine(), ara->stringStep.OneStepAC);
}

Sequence SAI::WaitSetA2ObjActive(float waitTime) {
  co_await Seconds(waitTime);
  if (SceneObject* model = Model(ara))
    if (SceneObject* a1 = model->FindChild("A1")) a1->SetActive(true);
}

void DestroyParticle::OnStarted() { StartSequence(DestroyLater()); }

Sequence DestroyParticle::DestroyLater() {
  co_await Seconds(3);
  SceneObject::Destroy(&Object());
}

}  // namespace quandelle
