/*
 * Keeps the playback state of named clips and moves it on once per frame. Play, CrossFade and Stop
 * only change flags, weights and fade rates; Advance later turns those into new times and weights,
 * ends clips and leaves a held weight for a clip that has just finished. The service at the bottom
 * runs the step: it advances the enabled components, samples poses from their states, then updates
 * the skins. Clips also keep a process-wide count of their keyframe bytes.
 */
#include "platform/media/animation.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/core/engine.h"
#include "platform/core/engine_services.h"
#include "platform/media/pose_sampler.h"
#include "platform/media/skin.h"

namespace quandelle {
namespace {

std::atomic<size_t> liveKeyframeBytes{0};

// The frame the engine that runs `animation` is in; 0 for one no engine
// runs (a book check's model).
unsigned long FrameOf(const Component& animation) {
  const Engine* engine = animation.Object().RunningEngine();
  return engine ? engine->FrameCount() : 0;
}

// Rewinds a state but keeps its speed, wrap mode and layer. It also drops a held final pose, so
// Advance has to set heldWeight after calling this.
void Halt(Animation::State& s) {
  s.playing = false;
  s.time = 0;
  s.weight = 0;
  s.fadeTarget = 1;
  s.fadeRate = 0;
  s.heldWeight = 0;
}

}  // namespace

// ---- AnimationClip ------------------------------------------------------------

size_t AnimationClip::Channel::Width() const {
  switch (property) {
    case Property::Translation:
    case Property::Scale: return 3;
    case Property::Rotation: return 4;
    case Property::Weights: break;
  }
  // Morph weights have no fixed width, so it is derived from the array sizes. With 2 keys, cubic
  // splines and 24 values, it is 24 / (2 * 3) = 4 targets.
  size_t perKey = interpolation == Interpolation::CubicSpline ? 3 : 1;
  return times.empty() ? 0 : values.size() / (times.size() * perKey);
}

AnimationClip::AnimationClip(std::string name, float length, std::vector<Channel> channels, float start)
    : name_(std::move(name)), length_(std::max(0.0f, length)), start_(start), channels_(std::move(channels)) {
  // Capacities are counted, not sizes, since that is the memory held. The sum is stored so that
  // exactly the same amount is subtracted later.
  for (auto& c : channels_)
    bytes_ += sizeof(Channel) + c.times.capacity() * sizeof(float) + c.values.capacity() * sizeof(float) +
              c.target.capacity();
  liveKeyframeBytes += bytes_;
}

AnimationClip::~AnimationClip() { liveKeyframeBytes -= bytes_; }

void AnimationClip::Release() {
  loaded_ = false;
  // Swapping with a temporary frees the memory, where clear() would keep the vector's capacity.
  std::vector<Channel>().swap(channels_);
  liveKeyframeBytes -= bytes_;
  // With zero here, the destructor or a second Release subtracts nothing more from the shared
  // count.
  bytes_ = 0;
}

size_t AnimationClip::LiveKeyframeBytes() { return liveKeyframeBytes.load(); }

// ---- Animation ----------------------------------------------------------------

Animation::Animation() : listing_(this, typeid(Animation)) {}

Animation::~Animation() = default;

void Animation::AddClip(std::shared_ptr<AnimationClip> clip, std::string name) {
  if (!clip) return;
  if (name.empty()) name = clip->Name();
  // FindAny also sees unloaded clips, so a reloaded one takes over its old entry instead of adding
  // a duplicate name. The entry keeps its wrap mode, speed and layer, but the binding belongs to
  // the old clip's channels and must go.
  if (State* existing = FindAny(name)) {
    Halt(*existing);
    existing->clip = std::move(clip);
    existing->binding.reset();
    return;
  }
  State s;
  s.name = std::move(name);
  s.clip = std::move(clip);
  states_.push_back(std::move(s));
}

void Animation::AddClip(std::string name, float length, WrapMode wrapMode) {
  // The name is moved into the clip below, so a copy is needed to find the new state.
  std::string key = name;
  AddClip(std::make_shared<AnimationClip>(std::move(name), length), key);
  FindAny(key)->wrapMode = wrapMode;
}

void Animation::RemoveClip(std::string_view name) {
  std::erase_if(states_, [&](const State& s) { return s.name == name; });
}

Animation::State* Animation::FindAny(std::string_view name) {
  for (auto& s : states_)
    if (s.name == name) return &s;
  return nullptr;
}

Animation::State* Animation::Find(std::string_view name) {
  State* s = FindAny(name);
  // An unloaded clip counts as absent for playing and queries. The setters use FindAny and still
  // reach it.
  return s && s->clip->IsLoaded() ? s : nullptr;
}

const Animation::State* Animation::Find(std::string_view name) const {
  return const_cast<Animation*>(this)->Find(name);
}

bool Animation::Has(std::string_view name) const { return Find(name) != nullptr; }

std::vector<std::string> Animation::ClipNames() const {
  std::vector<std::string> names;
  for (auto& s : states_)
    if (s.clip->IsLoaded()) names.push_back(s.name);
  return names;
}

bool Animation::Usable(std::string_view name, State*& state) {
  state = Find(name);
  return state && IsActiveAndEnabled() && !Object().IsDestroyed();
}

void Animation::StopOthers(const State& keep, PlayMode mode, float fade) {
  for (auto& s : states_) {
    if (&s == &keep || !s.playing) continue;
    if (mode == PlayMode::StopSameLayer && s.layer != keep.layer) continue;
    // A playing clip at weight 0 must be halted here: its fade rate would be 0, Advance would skip
    // the fade, and the clip would go on playing.
    if (fade <= 0 || s.weight <= 0) {
      Halt(s);
    } else {
      s.fadeTarget = 0;
      // Scaling by the current weight makes clips finish fading together. A weight of 0.5 and a
      // fade of 0.25 s give a rate of 2 per second.
      s.fadeRate = s.weight / fade;
    }
  }
}

bool Animation::Play(std::string_view name, PlayMode mode) {
  State* s = nullptr;
  if (!Usable(name, s)) return false;
  // A clip that is already playing keeps its time and start frame; only its weight and fade are
  // reset, which also rescues one that was fading out.
  if (!s->playing) {
    s->playing = true;
    s->time = 0;
    s->startFrame = FrameOf(*this);
  }
  s->weight = 1;
  s->fadeTarget = 1;
  s->fadeRate = 0;
  StopOthers(*s, mode, 0);
  return true;
}

bool Animation::CrossFade(std::string_view name, float fade, PlayMode mode) {
  if (fade <= 0) return Play(name, mode);
  State* s = nullptr;
  if (!Usable(name, s)) return false;
  if (!s->playing) {
    s->playing = true;
    s->time = 0;
    s->weight = 0;
    s->startFrame = FrameOf(*this);
  }
  s->fadeTarget = 1;
  // Fades on from the present weight, so a clip caught while fading out does not jump. From 0.4
  // over 0.3 s the rate is 2 per second.
  s->fadeRate = (1 - s->weight) / fade;
  StopOthers(*s, mode, fade);
  return true;
}

bool Animation::IsPlaying(std::string_view name) const {
  const State* s = Find(name);
  return s && s->playing;
}

bool Animation::IsPlaying() const {
  return std::any_of(states_.begin(), states_.end(),
                     [](const State& s) { return s.playing && s.clip->IsLoaded(); });
}

void Animation::Stop() {
  for (auto& s : states_) Halt(s);
}

void Animation::Stop(std::string_view name) {
  if (State* s = FindAny(name)) Halt(*s);
}

float Animation::Length(std::string_view name) const {
  const State* s = Find(name);
  return s ? s->clip->Length() : 0.0f;
}

void Animation::SetWrapMode(std::string_view name, WrapMode mode) {
  if (State* s = FindAny(name)) s->wrapMode = mode;
}

void Animation::SetSpeed(std::string_view name, float speed) {
  if (State* s = FindAny(name)) s->speed = speed;
}

void Animation::SetLayer(std::string_view name, int layer) {
  if (State* s = FindAny(name)) s->layer = layer;
}

void Animation::SetTime(std::string_view name, float seconds) {
  if (State* s = FindAny(name)) s->time = std::clamp(seconds, 0.0f, s->clip->Length());
}

void Animation::Advance(float dt, unsigned long frame) {
  for (auto& s : states_) {
    // A held pose lasts for one step, so last step's is cleared before anything else, for stopped
    // clips too.
    s.heldWeight = 0;
    if (!s.playing) continue;
    if (!s.clip->IsLoaded()) {
      Halt(s);
      continue;
    }
    // A clip started earlier in this same frame stays at its start time, so its first pose is not
    // skipped.
    if (s.startFrame == frame) continue;
    float length = s.clip->Length();
    s.time += dt * s.speed;
    if (s.wrapMode == WrapMode::Loop && length > 0) {
      // With length 2, time 1.9 and a step of 0.3, the time wraps to 0.2. Backwards from 0.1 it
      // reaches -0.2, whose sign fmod keeps, so adding the length gives 1.8.
      s.time = std::fmod(s.time, length);
      if (s.time < 0) s.time += length;
    } else if (s.time >= length || s.time < 0) {
      // Halt zeroes the weight, so it is saved first for the final sample at the end the clip ran
      // into. A looping clip of length 0 ends here too, as it cannot wrap.
      float weight = s.weight;
      Halt(s);
      s.heldTime = s.speed < 0 ? 0 : length;
      s.heldWeight = weight;
      continue;
    }
    if (s.fadeRate > 0) {
      if (s.weight < s.fadeTarget) {
        s.weight = std::min(s.fadeTarget, s.weight + s.fadeRate * dt);
      } else {
        s.weight = std::max(s.fadeTarget, s.weight - s.fadeRate * dt);
      }
      // Float steps rarely land on the target exactly.
      if (std::fabs(s.weight - s.fadeTarget) < 1e-5f) {
        s.weight = s.fadeTarget;
        s.fadeRate = 0;
      }
      // A finished fade-out leaves no held weight, as the clip has nothing left to contribute.
      if (s.fadeTarget <= 0 && s.weight <= 0) Halt(s);
    }
  }
}

// Stopping rewinds as well, so enabling the component again does not resume its clips.
void Animation::OnDisabled() { Stop(); }

namespace {

// The engine's animation step keeps its sampler's and skins' scratch memory
// from frame to frame.
// Step 1: clips advance and pose their nodes, skins' joint matrices follow.
struct AnimationService : EngineService {
  PoseSampler sampler;
  JointMatrixUpdater skins;

  void Step(Engine& engine) override {
    // Advancing and sampling start or end nothing, so the list does not
    // change here.
    std::vector<Animation*> animations = engine.ComponentsOf<Animation>();
    // All components advance before any sampling, because the sampler reads the times and held
    // weights set here. Skins come last since joint matrices depend on the node poses just
    // written.
    for (Animation* a : animations)
      if (a->IsActiveAndEnabled()) a->Advance(engine.DeltaTime(), engine.FrameCount());
    sampler.Sample(animations);
    skins.Update(engine.ComponentsOf<SkinnedMesh>());
  }
};

const ServiceRegistration registration(ServiceSlot::Animation,
                                       [](Engine&, Backends&) -> std::unique_ptr<EngineService> {
                                         return std::make_unique<AnimationService>();
                                       });

}  // namespace

}  // namespace quandelle
