// Animation: named clips on a scene object, their playback timing and the
// poses they give.
//
// An AnimationClip is the asset: a name, a length and the keyframe channels
// that move nodes. Clips come from model packages (shared with the package
// until it is unloaded, see model_package.h) or are made in code. The
// Animation component, owned by its scene object, holds one state per clip:
// wrap mode, speed, time, weight, playing. Main thread only.
//
// Timing is the engine's: once per frame, before any behaviour runs, every
// active and enabled Animation advances its playing clips by the frame's
// delta times their speed. A clip started in a frame begins to advance in the
// next one, so a once-clip of length L played at time T reads as stopped from
// the first frame at or after T + L.
//
// Poses: in the same step, right after advancing, a PoseSampler
// (pose_sampler.h) samples every playing clip at its time and writes the
// blended result into the nodes its channels name, headless too. A once-clip
// that reached its end in this step is sampled at its end one last time, so
// its nodes keep its last key; a node no clip moves keeps the pose it has.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/behaviour.h"
#include "platform/core/math.h"

namespace quandelle {

enum class WrapMode { Once, Loop };

struct PoseBinding;

// Which clips a Play or CrossFade stops or fades out: the others of the same
// layer (the default), or all others.
enum class PlayMode { StopSameLayer, StopAll };

class AnimationClip {
 public:
  // One animated property of one node. `target` is the path of the node from
  // the root of the model instance ("" for the root itself, "a/b" below it;
  // see ModelInstance in model_package.h).
  struct Channel {
    // Weights: the morph-target weights of the node's mesh (ModelMesh).
    enum class Property { Translation, Rotation, Scale, Weights };
    // Cubic splines store three elements per key: the in-tangent, the value
    // and the out-tangent (tangents in units per second, as glTF does).
    enum class Interpolation { Linear, Step, CubicSpline };
    std::string target;
    Property property = Property::Translation;
    Interpolation interpolation = Interpolation::Linear;
    std::vector<float> times;   // seconds, ascending
    std::vector<float> values;  // Width() floats per element: one element per key,
                                // three for cubic splines; engine coordinates

    // Floats of one element: 3 (translation, scale), 4 (rotation, x y z w)
    // or the number of morph targets (weights).
    size_t Width() const;
  };

  // `start` is the time of the clip's first key: clip time 0 samples the
  // keys there, and `length` is measured from it.
  AnimationClip(std::string name, float length, std::vector<Channel> channels = {}, float start = 0);
  ~AnimationClip();
  AnimationClip(const AnimationClip&) = delete;
  AnimationClip& operator=(const AnimationClip&) = delete;

  const std::string& Name() const { return name_; }
  // Seconds from the first key to the last.
  float Length() const { return length_; }
  // Key time of the clip's first key (see the constructor).
  float Start() const { return start_; }
  const std::vector<Channel>& Channels() const { return channels_; }

  // False once the package it came from was unloaded with all its assets;
  // the keyframes are gone then and the clip no longer plays.
  bool IsLoaded() const { return loaded_; }
  // Frees the keyframes and marks the clip unloaded (model_package.cpp).
  void Release();
  // Bytes of keyframe data held.
  size_t Bytes() const { return bytes_; }
  // Bytes of keyframe data held by all clips alive in the process (any
  // thread).
  static size_t LiveKeyframeBytes();

 private:
  std::string name_;
  float length_;
  float start_;
  std::vector<Channel> channels_;
  bool loaded_ = true;
  size_t bytes_ = 0;
};

class Animation : public Behaviour {
 public:
  // The playback state of one clip.
  struct State {
    std::string name;
    std::shared_ptr<AnimationClip> clip;
    WrapMode wrapMode = WrapMode::Once;
    float speed = 1.0f;
    float time = 0;      // seconds into the clip
    float weight = 0;    // 0..1; 1 while playing without a fade
    int layer = 0;
    bool playing = false;
    // Fading: the weight moves toward `fadeTarget` by `fadeRate` per second;
    // a clip fading out stops when its weight reaches 0.
    float fadeTarget = 1.0f;
    float fadeRate = 0;
    unsigned long startFrame = 0;
    // A once-clip that ended in the last Advance: sampled at `heldTime` with
    // this weight in the same step (0: none).
    float heldWeight = 0;
    float heldTime = 0;
    // The nodes the clip's channels move, found when it is first sampled
    // (pose_sampler.cpp).
    std::shared_ptr<PoseBinding> binding;
  };

  Animation();
  ~Animation() override;

  // Adds a clip under `name` (the clip's own name when empty); a clip of the
  // same name is replaced.
  void AddClip(std::shared_ptr<AnimationClip> clip, std::string name = "");
  // A clip made in code (no keyframes).
  void AddClip(std::string name, float length, WrapMode wrapMode = WrapMode::Once);
  void RemoveClip(std::string_view name);

  // True when a clip of that name is here and loaded.
  bool Has(std::string_view name) const;
  // The state of a loaded clip, or nullptr.
  State* Find(std::string_view name);
  const State* Find(std::string_view name) const;
  const std::vector<State>& States() const { return states_; }
  // Names of the loaded clips, in the order added.
  std::vector<std::string> ClipNames() const;

  // Plays `name` from its start (or goes on when it is already playing) at
  // full weight and stops the clips `mode` names. Returns false, doing
  // nothing, when there is no such loaded clip or the component is not
  // active and enabled.
  bool Play(std::string_view name, PlayMode mode = PlayMode::StopSameLayer);
  // Fades `name` in over `fade` seconds (starting it from its beginning when
  // it is not playing) and fades out the clips `mode` names; they stop when
  // their weight reaches 0. A fade of 0 or less is Play. Returns false like
  // Play.
  bool CrossFade(std::string_view name, float fade = 0.3f, PlayMode mode = PlayMode::StopSameLayer);

  bool IsPlaying(std::string_view name) const;
  // Any clip playing (fading out counts).
  bool IsPlaying() const;
  // Stops and rewinds every clip, or one.
  void Stop();
  void Stop(std::string_view name);

  // Length of a loaded clip in seconds; 0 when there is none.
  float Length(std::string_view name) const;
  // Settings of a clip; ignored for a name that is not here.
  void SetWrapMode(std::string_view name, WrapMode mode);
  void SetSpeed(std::string_view name, float speed);
  void SetLayer(std::string_view name, int layer);
  void SetTime(std::string_view name, float seconds);

  // Moves every playing clip on by `dt` × its speed and its fades by `dt`;
  // clips started in `frame` are left alone. The engine's frame calls it for
  // every active and enabled Animation; tests may call it directly.
  void Advance(float dt, unsigned long frame);

 protected:
  void OnDisabled() override;

 private:
  State* FindAny(std::string_view name);
  bool Usable(std::string_view name, State*& state);
  void StopOthers(const State& keep, PlayMode mode, float fade);

  friend class PoseSampler;
  std::vector<State> states_;
  ComponentListing listing_;
};

}  // namespace quandelle
