// Poses on the virtual clock: the cost of sampling the clips of 20 shown
// actors with 30 animated nodes each (a rotation and a translation channel
// per node, 31 keys a second), with one clip an actor and with two blended,
// the joint matrices of a 30-joint skin per actor, and the whole frame
// around them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/media/animation.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/media/pose_sampler.h"
#include "platform/media/skin.h"

using namespace quandelle;

namespace {

constexpr int kActors = 20;
constexpr int kLimbs = 5;
constexpr int kSegments = 6;  // kLimbs * kSegments = 30 animated nodes
constexpr int kKeys = 31;

using Channel = AnimationClip::Channel;

// A looping clip that swings every segment of every limb and moves it a
// little, `phase` apart from its siblings.
std::shared_ptr<AnimationClip> Swing(const std::string& name, float phase) {
  std::vector<Channel> channels;
  for (int l = 0; l < kLimbs; ++l) {
    std::string path;
    for (int s = 0; s < kSegments; ++s) {
      path += (s ? "/" : "") + ("L" + std::to_string(l) + "_" + std::to_string(s));
      Channel rotation{path, Channel::Property::Rotation, Channel::Interpolation::Linear, {}, {}};
      Channel translation{path, Channel::Property::Translation, Channel::Interpolation::Linear, {}, {}};
      for (int k = 0; k < kKeys; ++k) {
        float t = k / float(kKeys - 1);
        float a = 0.4f * std::sin(6.2831853f * t + phase * (l + s));
        rotation.times.push_back(t);
        translation.times.push_back(t);
        rotation.values.insert(rotation.values.end(), {std::sin(a / 2), 0, 0, std::cos(a / 2)});
        translation.values.insert(translation.values.end(), {0, 0.1f + 0.01f * a, 0});
      }
      channels.push_back(std::move(rotation));
      channels.push_back(std::move(translation));
    }
  }
  return std::make_shared<AnimationClip>(name, 1.0f, std::move(channels));
}

struct Actors {
  Engine engine;
  std::vector<Animation*> animations;
  std::vector<SkinnedMesh*> skins;

  explicit Actors(bool blend) {
    Log::SetSink([](bool, std::string_view) {});
    engine.RegisterScene("Bench", [](Scene&) {});
    engine.StartWith("Bench");
    auto walk = Swing("WALK", 0.3f), idle = Swing("STANDBY", 0.7f);
    auto skinAsset = std::make_shared<SkinAsset>("skin", std::vector<std::string>(kLimbs * kSegments),
                                                 std::vector<Mat4>(kLimbs * kSegments), std::nullopt);
    for (int a = 0; a < kActors; ++a) {
      SceneObject& target = engine.ActiveScene()->CreateObject("Target" + std::to_string(a));
      SceneObject& model = target.AddChild("Model(Clone)");
      std::vector<ObjectRef> joints;
      for (int l = 0; l < kLimbs; ++l) {
        SceneObject* at = &model;
        for (int s = 0; s < kSegments; ++s) {
          at = &at->AddChild("L" + std::to_string(l) + "_" + std::to_string(s));
          joints.emplace_back(at);
        }
      }
      skins.push_back(&model.AddChild("Body").AddComponent<SkinnedMesh>(skinAsset, std::move(joints)));
      auto& animation = model.AddComponent<Animation>();
      animation.AddClip(walk);
      animation.AddClip(idle);
      animation.SetWrapMode("WALK", WrapMode::Loop);
      animation.SetWrapMode("STANDBY", WrapMode::Loop);
      animation.Play("WALK");
      if (blend) {
        // Two clips on every node, blended by weight.
        animation.SetLayer("STANDBY", 1);
        animation.Play("STANDBY");
      }
      animations.push_back(&animation);
    }
    engine.RunFrame(1 / 60.0f);
  }
  ~Actors() { Log::Reset(); }
};

void BM_SamplePoses(benchmark::State& state) {
  Actors actors(state.range(0) != 0);
  PoseSampler sampler;
  unsigned long frame = 1000;
  for (auto _ : state) {
    for (Animation* a : actors.animations) a->Advance(1 / 60.0f, ++frame);
    sampler.Sample(actors.animations);
  }
  state.counters["nodes"] = kActors * kLimbs * kSegments;
}
BENCHMARK(BM_SamplePoses)->Arg(0)->Arg(1)->ArgName("blend")->Unit(benchmark::kMicrosecond);

void BM_JointMatrices(benchmark::State& state) {
  Actors actors(false);
  JointMatrixUpdater updater;
  for (auto _ : state) updater.Update(actors.skins);
  state.counters["joints"] = kActors * kLimbs * kSegments;
}
BENCHMARK(BM_JointMatrices)->Unit(benchmark::kMicrosecond);

void BM_FrameWithPoses(benchmark::State& state) {
  Actors actors(true);
  for (auto _ : state) actors.engine.RunFrame(1 / 60.0f);
}
BENCHMARK(BM_FrameWithPoses)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
