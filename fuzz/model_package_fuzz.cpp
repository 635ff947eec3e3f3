// The model package reader on any bytes, always inside a valid GLB
// container: the input is a JSON chunk and a binary chunk, which the target
// wraps with the right header, lengths and padding, so that mutations reach
// the glTF the container holds instead of breaking the container. An input
// that is a GLB already (the corpus' packages) gives its two chunks as far
// as its own lengths say, clamped to what it holds; any other input is
// split after a two-byte length of its JSON chunk.
//
// FromBytes parses the package or throws std::runtime_error; a package it
// accepts is instantiated into a scene, each of its clips is played for a
// few frames on every animation of the instance (the clip sampler and the
// skins run in the frame's animation step), and the package is unloaded.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/core/engine.h"
#include "platform/core/scene_object.h"
#include "platform/media/animation.h"
#include "platform/media/model_package.h"

using namespace quandelle;

namespace {

constexpr uint32_t kGlbMagic = 0x46546C67;  // "glTF"
constexpr uint32_t kJsonChunk = 0x4E4F534A;
constexpr uint32_t kBinChunk = 0x004E4942;
// Frames each clip plays for, and the most clips played of one input.
constexpr int kFramesPerClip = 3;
constexpr size_t kMaxClipsPlayed = 16;

Engine& FuzzEngine() {
  static Engine* engine = [] {
    fuzz::QuietLog();
    auto* e = new Engine();
    e->RegisterScene("Fuzz", [](Scene&) {});
    e->StartWith("Fuzz");
    return e;
  }();
  return *engine;
}

uint32_t Read32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  std::memcpy(b, &v, 4);
  out.insert(out.end(), b, b + 4);
}

void PutChunk(std::vector<uint8_t>& out, uint32_t type, const uint8_t* data, size_t size, uint8_t pad) {
  size_t padded = (size + 3) & ~size_t{3};
  Put32(out, static_cast<uint32_t>(padded));
  Put32(out, type);
  out.insert(out.end(), data, data + size);
  out.insert(out.end(), padded - size, pad);
}

// The JSON and binary chunks of the input, in a GLB container.
std::vector<uint8_t> Container(const uint8_t* data, size_t size) {
  const uint8_t *json = data, *bin = nullptr;
  size_t jsonSize = 0, binSize = 0;
  if (size >= 20 && Read32(data) == kGlbMagic) {
    json = data + 20;
    jsonSize = std::min<size_t>(Read32(data + 12), size - 20);
    size_t rest = 20 + jsonSize;
    if (size >= rest + 8) {
      bin = data + rest + 8;
      binSize = std::min<size_t>(Read32(data + rest), size - rest - 8);
    }
  } else if (size >= 2) {
    jsonSize = std::min<size_t>(data[0] | (size_t{data[1]} << 8), size - 2);
    json = data + 2;
    bin = json + jsonSize;
    binSize = size - 2 - jsonSize;
  }
  std::vector<uint8_t> out;
  Put32(out, kGlbMagic);
  Put32(out, 2);
  Put32(out, 0);  // the total, below
  PutChunk(out, kJsonChunk, json, jsonSize, ' ');
  if (bin && binSize) PutChunk(out, kBinChunk, bin, binSize, 0);
  uint32_t total = static_cast<uint32_t>(out.size());
  std::memcpy(out.data() + 8, &total, 4);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Engine& engine = FuzzEngine();
  std::shared_ptr<ModelPackage> package;
  try {
    package = ModelPackage::FromBytes(Container(data, size), "fuzz.pak3d");
  } catch (const std::runtime_error&) {
    return 0;
  }
  SceneObject& instance = package->Instantiate(*engine.ActiveScene());
  size_t played = 0;
  for (Animation* animation : instance.GetComponentsInChildren<Animation>(true))
    for (const std::string& clip : animation->ClipNames()) {
      if (played == kMaxClipsPlayed || !animation->Play(clip)) continue;
      ++played;
      for (int i = 0; i < kFramesPerClip; ++i) engine.RunFrame(1.0f / 60);
    }
  package->Unload(true);
  SceneObject::Destroy(&instance);
  engine.RunFrame(1.0f / 60);
  return 0;
}
