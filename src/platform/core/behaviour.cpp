#include "platform/core/behaviour.h"

#include <stdexcept>

#include "platform/core/engine.h"

namespace quandelle {

Behaviour::~Behaviour() {
  // Destroying() has run from the object's destructor, while this behaviour
  // was still whole.
  if (engine_) engine_->Unregister(this);
}

void Behaviour::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  Refresh();
}

void Behaviour::Refresh() {
  if (destroyed_) return;
  bool active = Object().ActiveInHierarchy() && !Object().IsDestroyed();
  if (active && !created_) {
    created_ = true;
    OnCreated();
    // OnCreated may have hidden or destroyed the object, or disabled this
    // behaviour; a nested Refresh has then delivered what was due.
    if (destroyed_) return;
    active = Object().ActiveInHierarchy() && !Object().IsDestroyed();
  }
  bool shouldBeEnabled = active && enabled_;
  if (shouldBeEnabled && !enabledDelivered_) {
    enabledDelivered_ = true;
    OnEnabled();
  } else if (!shouldBeEnabled && enabledDelivered_) {
    enabledDelivered_ = false;
    OnDisabled();
  }
}

void Behaviour::Destroying() {
  if (destroyed_) return;
  if (enabledDelivered_) {
    enabledDelivered_ = false;
    OnDisabled();
  }
  destroyed_ = true;
  if (created_) OnDestroyed();
  if (engine_) engine_->StopSequencesOf(this);
}

void Behaviour::StartSequence(Sequence sequence) {
  if (!engine_) throw std::logic_error("a behaviour of " + Object().Name() + " that no engine runs starts a sequence");
  engine_->Start(this, std::move(sequence));
}

void Behaviour::StopAllSequences() {
  if (engine_) engine_->StopSequencesOf(this);
}

void Behaviour::RegisterHandler(std::string name, std::function<void(const std::string&)> handler) {
  handlers_.emplace_back(std::move(name), std::move(handler));
}

bool Behaviour::Invoke(const std::string& name, const std::string& arg) {
  for (auto& [n, h] : handlers_)
    if (n == name) {
      h(arg);
      return true;
    }
  return false;
}

}  // namespace quandelle
