// Behaviour: the base of every component the engine calls.
//
// Callbacks, all on the main thread:
//  - OnCreated: once, when the behaviour is first on an active object (at
//    AddComponent time, or when its object is first activated);
//  - OnEnabled / OnDisabled: whenever it becomes or stops being active and
//    enabled;
//  - OnStarted: once, just before its first OnFrame;
//  - OnFrame: every frame (step 5 of engine.h) while active and enabled, in
//    the order the behaviours were created;
//  - OnDestroyed: when its object is destroyed (after OnDisabled).
// A behaviour owns the sequences it started; they end with it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/scene_object.h"
#include "platform/core/sequence.h"

namespace quandelle {

class Behaviour : public Component {
 public:
  ~Behaviour() override;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  bool IsActiveAndEnabled() const { return enabled_ && Object().ActiveInHierarchy(); }

  // Runs `sequence` now up to its first wait; the engine resumes it later.
  // Throws std::logic_error for a behaviour that no engine runs (its object
  // in no scene, or in a scene of no engine).
  void StartSequence(Sequence sequence);
  // Ends every sequence this behaviour started; none of them resumes again.
  void StopAllSequences();

  // A handler that SceneObject::InvokeByName can reach by `name`.
  void RegisterHandler(std::string name, std::function<void(const std::string&)> handler);
  bool Invoke(const std::string& name, const std::string& arg);

 protected:
  Behaviour() = default;

  virtual void OnCreated() {}
  virtual void OnEnabled() {}
  virtual void OnStarted() {}
  virtual void OnFrame() {}
  virtual void OnDisabled() {}
  virtual void OnDestroyed() {}

 private:
  friend class SceneObject;
  friend class Engine;

  // Brings the callbacks in line with the behaviour's current state.
  void Refresh();
  void Destroying();

  // The engine of its object's scene when it was attached, which calls it
  // and runs its sequences; nullptr for one that no engine runs.
  Engine* engine_ = nullptr;
  bool enabled_ = true;
  bool created_ = false;
  bool enabledDelivered_ = false;
  bool started_ = false;
  bool destroyed_ = false;
  std::vector<std::pair<std::string, std::function<void(const std::string&)>>> handlers_;
};

}  // namespace quandelle
