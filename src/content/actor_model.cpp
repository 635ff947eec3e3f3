/*
 * Finds sound slots by number, placement texts by target name and actor records by name. The table
 * keeps two views under one mutex: the map owns the records and the vector lists bare pointers in
 * registration order, so Register and ResetForTesting must change both together.
 */
#include "content/actor_model.h"

#include <mutex>

namespace quandelle {

std::shared_ptr<AudioClip>* Function::Slot(int index) {
  switch (index) {
    case 1: return &Narrate;
    case 2: return &Chinese;
    case 3: return &English;
    case 4: return &Claw;
    case 5: return &Howl;
    case 6: return &MachineSound;
    case 7: return &Song;
    default: return nullptr;
  }
}

std::shared_ptr<AudioClip>* StringStep::Slot(int index) {
  switch (index) {
    case 1: return &OneStepAC;
    case 2: return &TwoSetpAC;
    case 3: return &ThreeSetpAC;
    case 4: return &FourSetpAC;
    case 5: return &FiveSetpAC;
    case 6: return &StartVoiceover;
    case 7: return &EndVoiceover;
    default: return nullptr;
  }
}

const std::optional<std::string>* ARActor::OffsetForTarget(std::string_view targetName) const {
  const size_t first = targetName.find('_');
  if (first == std::string_view::npos) return &offset;
  std::string_view rest = targetName.substr(first + 1);
  // Parts after the second are ignored: "lion_0_b" gives rest "0_b" and second "0".
  const std::string_view second = rest.substr(0, rest.find('_'));
  if (second == "0") return &offset0;
  if (second == "1") return &offset1;
  return nullptr;
}

std::string_view TargetBaseName(std::string_view targetName) {
  return targetName.substr(0, targetName.find('_'));
}

DuplicateActorError::DuplicateActorError(std::string name, std::string existingPath)
    : std::runtime_error("actor name \"" + name + "\" is already registered (by the actor at \"" +
                         existingPath + "\"); names must be unique across all books"),
      name_(std::move(name)),
      existingPath_(std::move(existingPath)) {}

ARActor& ActorTable::Register(std::unique_ptr<ARActor> actor) {
  std::unique_lock lock(mutex_);
  // The null stays in the map only until the move below, under the same exclusive lock, so no
  // reader can see it. On a duplicate nothing is inserted and the first record stays.
  auto [it, inserted] = byName_.try_emplace(actor->name, nullptr);
  if (!inserted) throw DuplicateActorError(actor->name, it->second->path);
  it->second = std::move(actor);
  order_.push_back(it->second.get());
  return *it->second;
}

ARActor* ActorTable::Find(std::string_view name) const {
  std::shared_lock lock(mutex_);
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second.get();
}

ARActor* ActorTable::FindByTarget(std::string_view targetName) const {
  // Takes no lock here, since Find does and a thread must not lock a shared_mutex twice.
  return Find(TargetBaseName(targetName));
}

std::vector<ARActor*> ActorTable::InOrder() const {
  std::shared_lock lock(mutex_);
  return order_;
}

size_t ActorTable::Size() const {
  std::shared_lock lock(mutex_);
  return order_.size();
}

void ActorTable::ResetForTesting() {
  std::unique_lock lock(mutex_);
  order_.clear();
  byName_.clear();
}

}  // namespace quandelle
