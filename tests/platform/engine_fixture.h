// Test support for the engine layer: a fixture that owns one Engine (on the
// headless backends unless a test restarts it on others), a behaviour that writes its callbacks into a
// trace, and the log lines written during a test. Main thread only.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/engine.h"
#include "platform/core/log.h"

namespace quandelle::testing {

using Trace = std::vector<std::string>;

// Writes "<name>.<callback>" into a trace for every engine callback. Hooks
// run after the line is written; `created` is given at construction because
// OnCreated can run inside AddComponent.
class Recorder : public Behaviour {
 public:
  using Hook = std::function<void(Recorder&)>;
  Recorder(Trace& trace, std::string name, Hook created = {})
      : onCreatedHook(std::move(created)), trace_(trace), name_(std::move(name)) {}

  const std::string& Name() const { return name_; }
  void Write(const std::string& what) { trace_.push_back(name_ + "." + what); }

  Hook onCreatedHook;
  Hook onEnabledHook, onStartedHook, onFrameHook, onDisabledHook, onDestroyedHook;

 protected:
  void OnCreated() override { Fire("created", onCreatedHook); }
  void OnEnabled() override { Fire("enabled", onEnabledHook); }
  void OnStarted() override { Fire("started", onStartedHook); }
  void OnFrame() override { Fire("frame", onFrameHook); }
  void OnDisabled() override { Fire("disabled", onDisabledHook); }
  void OnDestroyed() override { Fire("destroyed", onDestroyedHook); }

 private:
  void Fire(const char* what, const Hook& hook) {
    Write(what);
    if (hook) hook(*this);
  }
  Trace& trace_;
  std::string name_;
};

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() {
    Log::SetSink([this](bool error, std::string_view line) {
      (error ? errors : lines).emplace_back(line);
    });
    engine = std::make_unique<Engine>();
  }
  ~EngineTest() override {
    engine.reset();
    Log::Reset();
  }

  // Ends the engine and makes a new one on `backends` (empty members: the
  // headless ones).
  void RestartEngine(Backends backends = {}) {
    engine.reset();
    engine = std::make_unique<Engine>(std::move(backends));
  }

  // Registers `name`, loads it and runs the frame that activates it.
  Scene& StartScene(const std::string& name, Engine::SceneBuilder builder = [](Scene&) {}) {
    engine->RegisterScene(name, std::move(builder));
    engine->LoadSceneAsync(name);
    Frame();
    EXPECT_NE(engine->ActiveScene(), nullptr);
    return *engine->ActiveScene();
  }

  void Frame(float dt = 1.0f / 60.0f) { engine->RunFrame(dt); }
  void Frames(int n, float dt = 1.0f / 60.0f) {
    for (int i = 0; i < n; ++i) Frame(dt);
  }

  Trace trace;
  std::vector<std::string> lines;   // ordinary log lines
  std::vector<std::string> errors;  // error log lines
  std::unique_ptr<Engine> engine;
};

}  // namespace quandelle::testing
