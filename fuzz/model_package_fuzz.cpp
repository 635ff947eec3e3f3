// The model package reader on any bytes: FromBytes parses the package or
// throws std::runtime_error; a package it accepts can be instantiated into a
// scene and unloaded.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "fuzz_support.h"
#include "platform/core/engine.h"
#include "platform/media/model_package.h"
#include "platform/core/scene_object.h"

using namespace quandelle;

namespace {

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Engine& engine = FuzzEngine();
  std::vector<uint8_t> bytes(data, data + size);
  std::shared_ptr<ModelPackage> package;
  try {
    package = ModelPackage::FromBytes(bytes, "fuzz.pak3d");
  } catch (const std::runtime_error&) {
    return 0;
  }
  SceneObject& instance = package->Instantiate(*engine.ActiveScene());
  package->Unload(true);
  SceneObject::Destroy(&instance);
  engine.RunFrame(1.0f / 60);
  return 0;
}
