/*
 * Turns the clip states of Animation components into local poses and morph weights in one pass per
 * call. Sample() walks the states and lets Bind() resolve a clip's channel paths to nodes and rest
 * poses when the state has no binding for that clip yet. SampleChannel() evaluates a channel into
 * the value_ scratch, and Add() sums it by clip weight into the accumulator BlendOf() keeps per
 * node. Nodes are written only after the last clip is added, because Write() needs the total
 * weights to choose between normalising and filling up from the rest pose.
 */
#include "platform/media/pose_sampler.h"

#include <algorithm>
#include <cmath>

#include "platform/media/model_package.h"

namespace quandelle {
namespace {

using Channel = AnimationClip::Channel;

// Weights that add up to this much count as whole (float sums of fades).
constexpr float kWhole = 1.0f - 1e-5f;

int PropertyIndex(Channel::Property p) { return static_cast<int>(p); }

// Both inputs must have unit length, or their dot product is not the cosine of the angle. Close
// rotations are mixed linearly, which leaves the result slightly short; SampleChannel() normalises
// it afterwards.
void Slerp(const float* a, const float* b, float u, float* out) {
  float d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
  // Flipping b when the dot product is negative takes the shorter arc: -0.9 is treated as 0.9, an
  // angle of about 26 degrees instead of 154.
  float sign = d < 0 ? -1.0f : 1.0f;
  d *= sign;
  float wa = 1 - u, wb = u * sign;
  // Nearly the same rotation: sin(theta) would divide by almost nothing.
  if (d < 0.9995f) {
    float theta = std::acos(d);
    float s = std::sin(theta);
    wa = std::sin((1 - u) * theta) / s;
    wb = std::sin(u * theta) / s * sign;
  }
  for (int i = 0; i < 4; ++i) out[i] = wa * a[i] + wb * b[i];
}

void Normalise4(float* q) {
  float l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  // Opposite rotations can cancel to nearly nothing in a weighted sum; the identity then replaces
  // a division by almost zero.
  if (l < 1e-12f) {
    q[0] = q[1] = q[2] = 0;
    q[3] = 1;
    return;
  }
  for (int i = 0; i < 4; ++i) q[i] /= l;
}

// The object a clip's channel paths start from: the root of the model
// instance `animation` is in, or its own object outside any instance.
SceneObject& PathRoot(Animation& animation, ModelInstance*& instance) {
  // The nearest instance wins, starting with the object itself, so a clip inside a nested instance
  // resolves its paths from the inner root.
  for (SceneObject* o = &animation.Object(); o; o = o->Parent())
    if ((instance = o->GetComponent<ModelInstance>())) return *o;
  instance = nullptr;
  return animation.Object();
}

}  // namespace

void PoseSampler::SampleChannel(const Channel& c, float time, float* out) {
  const size_t n = c.times.size();
  const size_t w = c.Width();
  if (n == 0 || w == 0) return;
  const bool cubic = c.interpolation == Channel::Interpolation::CubicSpline;
  // A cubic key holds in-tangent, value and out-tangent, w floats each. For w = 3 a key takes 9
  // floats, and the value of key 2 starts at 3 + 2 * 9 = 21.
  const size_t stride = cubic ? 3 * w : w;
  const float* values = c.values.data() + (cubic ? w : 0);  // the value of key k at values + k * stride
  auto copy = [&](size_t k) { std::copy_n(values + k * stride, w, out); };

  // The negated comparison also sends a NaN time to the first key.
  if (n == 1 || !(time > c.times[0])) {
    copy(0);
  } else if (time >= c.times[n - 1]) {
    copy(n - 1);
  } else {
    // The search finds the first key after `time`, and the key before it opens the interval: with
    // keys at 0, 1, 2 and time 1 it finds 2, so k = 1. It needs ascending times; the clamps above
    // ensure that k + 1 exists.
    size_t k = static_cast<size_t>(std::upper_bound(c.times.begin(), c.times.end(), time) - c.times.begin()) - 1;
    const float t0 = c.times[k], td = c.times[k + 1] - t0;
    const float u = td > 0 ? (time - t0) / td : 0;
    const float* v0 = values + k * stride;
    const float* v1 = v0 + stride;
    switch (c.interpolation) {
      case Channel::Interpolation::Step: copy(k); break;
      case Channel::Interpolation::Linear:
        if (c.property == Channel::Property::Rotation) {
          Slerp(v0, v1, u, out);
        } else {
          for (size_t i = 0; i < w; ++i) out[i] = v0[i] + (v1[i] - v0[i]) * u;
        }
        break;
      case Channel::Interpolation::CubicSpline: {
        // Hermite basis; the tangents are per second, so they are scaled by
        // the key interval.
        const float* outTangent = v0 + w;  // of key k
        const float* inTangent = v1 - w;   // of key k + 1
        const float u2 = u * u, u3 = u2 * u;
        // At u = 0 only h00 is 1 and at u = 1 only h01, so the curve meets both keys. At u = 0.5
        // the values count 0.5 each and the tangents 0.125 and -0.125.
        const float h00 = 2 * u3 - 3 * u2 + 1, h10 = u3 - 2 * u2 + u, h01 = -2 * u3 + 3 * u2, h11 = u3 - u2;
        for (size_t i = 0; i < w; ++i)
          out[i] = h00 * v0[i] + h10 * td * outTangent[i] + h01 * v1[i] + h11 * td * inTangent[i];
        break;
      }
    }
  }
  if (c.property == Channel::Property::Rotation) Normalise4(out);
}

// Keeps targets parallel to the clip's channels. A channel that is skipped leaves its node handle
// empty, which Sample() passes over.
void PoseSampler::Bind(Animation& animation, Animation::State& state) {
  auto binding = std::make_shared<PoseBinding>();
  binding->clip = state.clip.get();
  ModelInstance* instance = nullptr;
  SceneObject& root = PathRoot(animation, instance);
  // Sharing ownership of the map keeps the `rest` pointers into it valid as long as the binding
  // lives.
  if (instance) binding->rests = instance->restPoses;
  const auto& channels = state.clip->Channels();
  binding->targets.resize(channels.size());
  for (size_t i = 0; i < channels.size(); ++i) {
    const Channel& c = channels[i];
    PoseBinding::Target& t = binding->targets[i];
    SceneObject* node = root.FindPath(c.target);
    if (!node) continue;
    // The app places, turns, scales and walks an instance by its root, so a
    // clip moves what is below the root and leaves the root where the app
    // put it.
    if (instance && node == &root && c.property != Channel::Property::Weights) continue;
    if (c.property == Channel::Property::Weights) {
      t.mesh = node->GetComponent<ModelMesh>();
      if (!t.mesh) continue;  // no mesh to morph
    }
    t.node = node;
    if (binding->rests)
      if (auto it = binding->rests->find(c.target); it != binding->rests->end()) t.rest = &it->second;
    if (!t.rest) {
      // Not a package node: its rest pose is the pose it has now.
      for (size_t j = 0; j < i && !t.rest; ++j)
        if (binding->targets[j].node == t.node) t.rest = binding->targets[j].rest;
      if (!t.rest) {
        auto rest = std::make_unique<RestPose>();
        rest->position = node->LocalPosition();
        rest->rotation = node->LocalRotation();
        rest->scale = node->LocalScale();
        if (auto* mesh = node->GetComponent<ModelMesh>()) rest->weights = mesh->weights;
        t.rest = rest.get();
        // Each rest pose has its own allocation, so the raw pointers in targets survive the growth
        // of this vector.
        binding->ownRests.push_back(std::move(rest));
      }
    }
  }
  state.binding = std::move(binding);
}

// The reference returned is good only until the next call, since a new entry may reallocate
// blends_.
PoseSampler::Blend& PoseSampler::BlendOf(const PoseBinding::Target& target, SceneObject* node) {
  auto [it, added] = blendOf_.try_emplace(node, used_);
  if (!added) {
    Blend& b = blends_[it->second];
    // A translation, rotation or scale channel makes the entry without a mesh; the first weights
    // channel supplies it.
    if (!b.mesh) b.mesh = target.mesh;
    return b;
  }
  if (used_ == blends_.size()) blends_.emplace_back();
  Blend& b = blends_[used_++];
  b.node = node;
  b.mesh = target.mesh;
  b.rest = target.rest;
  // The entry may be reused from an earlier call, so its sums start again from zero.
  std::fill(std::begin(b.weight), std::end(b.weight), 0.0f);
  b.position = b.scale = Vec3{};
  std::fill(std::begin(b.rotation), std::end(b.rotation), 0.0f);
  b.weights.clear();
  return b;
}

void PoseSampler::Add(Blend& b, const Channel& c, const float* v, float weight) {
  switch (c.property) {
    case Channel::Property::Translation: b.position += Vec3{v[0], v[1], v[2]} * weight; break;
    case Channel::Property::Scale: b.scale += Vec3{v[0], v[1], v[2]} * weight; break;
    case Channel::Property::Rotation: {
      // q and -q are one rotation: add each on the side of what is there.
      float d = b.rotation[0] * v[0] + b.rotation[1] * v[1] + b.rotation[2] * v[2] + b.rotation[3] * v[3];
      float w = d < 0 ? -weight : weight;
      for (int i = 0; i < 4; ++i) b.rotation[i] += v[i] * w;
      break;
    }
    case Channel::Property::Weights: {
      size_t n = c.Width();
      // Clips may carry different numbers of morph weights; the ones a clip lacks add nothing.
      if (b.weights.size() < n) b.weights.resize(n, 0.0f);
      for (size_t i = 0; i < n; ++i) b.weights[i] += v[i] * weight;
      break;
    }
  }
  b.weight[PropertyIndex(c.property)] += weight;
}

void PoseSampler::Write(Blend& b) {
  const RestPose& rest = *b.rest;
  // Weights 0.75 and 0.75 on values 2 and 4 sum to 4.5, and 4.5 / 1.5 = 3. A single weight 0.25 on
  // value 2 over a rest of 10 gives 0.5 + 7.5 = 8.
  auto blendVec = [](Vec3 sum, float total, const Vec3& restValue) {
    return total >= kWhole ? sum / total : sum + restValue * (1 - total);
  };
  if (float total = b.weight[PropertyIndex(Channel::Property::Translation)]; total > 0)
    b.node->SetLocalPosition(blendVec(b.position, total, rest.position));
  if (float total = b.weight[PropertyIndex(Channel::Property::Scale)]; total > 0)
    b.node->SetLocalScale(blendVec(b.scale, total, rest.scale));
  if (float total = b.weight[PropertyIndex(Channel::Property::Rotation)]; total > 0) {
    float* q = b.rotation;
    // A total above 1 needs no division here, because normalising removes the length anyway.
    if (total < kWhole) {
      const float r[4] = {rest.rotation.x, rest.rotation.y, rest.rotation.z, rest.rotation.w};
      float d = q[0] * r[0] + q[1] * r[1] + q[2] * r[2] + q[3] * r[3];
      float w = (d < 0 ? -1.0f : 1.0f) * (1 - total);
      for (int i = 0; i < 4; ++i) q[i] += r[i] * w;
    }
    Normalise4(q);
    b.node->SetLocalRotation(Quat{q[0], q[1], q[2], q[3]});
  }
  if (float total = b.weight[PropertyIndex(Channel::Property::Weights)]; total > 0 && b.mesh) {
    std::vector<float>& out = b.mesh->weights;
    // The mesh's own count rules: extra clip weights are dropped and missing ones count as 0.
    for (size_t i = 0; i < out.size(); ++i) {
      float sum = i < b.weights.size() ? b.weights[i] : 0.0f;
      float restValue = i < rest.weights.size() ? rest.weights[i] : 0.0f;
      out[i] = total >= kWhole ? sum / total : sum + restValue * (1 - total);
    }
  }
}

void PoseSampler::Sample(const std::vector<Animation*>& animations) {
  used_ = 0;
  blendOf_.clear();
  for (Animation* animation : animations) {
    if (!animation->IsActiveAndEnabled()) continue;
    for (Animation::State& s : animation->states_) {
      // A state that is not playing still takes part, at heldTime, while its heldWeight is above
      // zero.
      float weight = s.playing ? s.weight : s.heldWeight;
      if (weight <= 0 || !s.clip->IsLoaded()) continue;
      if (!s.binding || s.binding->clip != s.clip.get()) Bind(*animation, s);
      // State time counts from the clip's start, key time does not: a start of 2 and a time of 0.5
      // sample the keys at 2.5.
      const float time = s.clip->Start() + (s.playing ? s.time : s.heldTime);
      const auto& channels = s.clip->Channels();
      for (size_t i = 0; i < channels.size(); ++i) {
        const PoseBinding::Target& target = s.binding->targets[i];
        // Read through the handle on each call, so a node that has gone since binding is skipped
        // along with its raw mesh pointer.
        SceneObject* node = target.node.Get();
        if (!node) continue;
        const Channel& c = channels[i];
        value_.resize(c.Width());
        SampleChannel(c, time, value_.data());
        Add(BlendOf(target, node), c, value_.data(), weight);
      }
    }
  }
  // Entries from used_ onwards are left over from larger calls and must not be written.
  for (size_t i = 0; i < used_; ++i) Write(blends_[i]);
}

}  // namespace quandelle
