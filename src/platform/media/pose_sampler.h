// PoseSampler: the poses that playing clips give their nodes.
//
// Sample() takes Animation components (animation.h), samples every channel
// of each playing clip at the clip's time, blends what several clips (of one
// component or of several) give the same node and property, and writes the
// result: a node's local translation, rotation and scale, and the morph
// weights of its ModelMesh. Blending is by clip weight: weights that add up
// to 1 or more are normalised; below 1 the rest is the node's rest pose
// (from the package's node template), so a clip fading in from nothing moves
// its nodes out of their rest pose. Rotations blend as normalised sums of
// aligned quaternions; within a clip, LINEAR rotation keys are slerped.
//
// A sampler holds no state between calls apart from scratch memory; it may
// be owned by whoever runs the animation step. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/media/animation.h"
#include "platform/core/math.h"
#include "platform/core/scene_object.h"

namespace quandelle {

class ModelMesh;

// The pose of a node that no clip moves: its package template.
struct RestPose {
  Vec3 position;
  Quat rotation;
  Vec3 scale{1, 1, 1};
  std::vector<float> weights;  // morph weights of the node's mesh
};

// Rest poses of a model's animated nodes, by path from the instance root
// ("" for the root; see AnimationClip::Channel::target). Shared by every
// instance of a package.
using RestPoses = std::unordered_map<std::string, RestPose>;

// Which node each channel of one clip moves, for one Animation (kept in its
// clip state, made on first sampling).
struct PoseBinding {
  struct Target {
    ObjectRef node;            // empty: the channel's node does not exist
    ModelMesh* mesh = nullptr;  // for weights; lives as long as `node`
    const RestPose* rest = nullptr;
  };
  const AnimationClip* clip = nullptr;  // what the binding was made for
  std::vector<Target> targets;          // by channel
  std::shared_ptr<const RestPoses> rests;
  // Rest poses taken from the nodes themselves when the clip's component is
  // in no model instance (clips made in code).
  std::vector<std::unique_ptr<RestPose>> ownRests;
};

class PoseSampler {
 public:
  // Poses the nodes of every active and enabled Animation in `animations`.
  void Sample(const std::vector<Animation*>& animations);

  // The value of `channel` at key time `time` (clamped to its first and last
  // keys): Width() floats into `out`. Rotations come out normalised.
  static void SampleChannel(const AnimationClip::Channel& channel, float time, float* out);

 private:
  // What the clips give one node in this call.
  struct Blend {
    SceneObject* node = nullptr;
    ModelMesh* mesh = nullptr;
    const RestPose* rest = nullptr;
    float weight[4] = {0, 0, 0, 0};  // by property
    Vec3 position, scale;
    float rotation[4] = {0, 0, 0, 0};
    std::vector<float> weights;
  };

  void Bind(Animation& animation, Animation::State& state);
  Blend& BlendOf(const PoseBinding::Target& target, SceneObject* node);
  void Add(Blend& blend, const AnimationClip::Channel& channel, const float* value, float weight);
  static void Write(Blend& blend);

  std::vector<Blend> blends_;
  size_t used_ = 0;
  std::unordered_map<SceneObject*, size_t> blendOf_;
  std::vector<float> value_;
};

}  // namespace quandelle
