#include "stage/ar_stage.h"

#include "content/static_helper.h"
#include "frame/global_settings.h"

namespace quandelle {

std::vector<std::string> ARStage::Billing;
int32_t ARStage::ActorCount = 0;
std::vector<ObjectRef> ARStage::ActorTargetBuffer;
ActorTable ARStage::Actors;
bool ARStage::allowTouch = true;
ARActor* ARStage::MainActor = nullptr;
ARActor* ARStage::currentActor = nullptr;
bool ARStage::hasTarget = false;
bool ARStage::islockScreen = false;
int32_t ARStage::state = 0;

namespace {

SceneObject* Registered(const std::map<std::string, ObjectRef>& registry, const std::string& name) {
  auto it = registry.find(name);
  return it == registry.end() ? nullptr : it->second.Get();
}

}  // namespace

void ARStage::addActorToStage(ARActor* ara) {
  MainActor = ara;
  showButtons();
  if (ara && ara->interact == INTERACT::ALONE)
    if (SceneObject* lock = Registered(Global::Lockobj, "Lock")) lock->SetActive(false);
}

void ARStage::delActorFromStage(ARActor*) {
  MainActor = nullptr;
  hideButtons();
  state = 0;
  if (SceneObject* lock = Registered(Global::Lockobj, "Lock")) lock->SetActive(true);
}

void ARStage::showButtons() {
  if (!MainActor) return;
  for (const auto& name : MainActor->buttons)
    if (SceneObject* button = Registered(Global::Buttons, name)) button->SetActive(true);
}

void ARStage::hideButtons() {
  for (auto& [name, ref] : Global::Buttons)
    if (ref) ref->SetActive(false);
}

void ARStage::StaticHelper_missTargetEvent() { hasTarget = false; }
void ARStage::StaticHelper_foundTargetEvent() {}
void ARStage::ResetOneEvent() {}

void ARStage::InteractANDupdate() {}
void ARStage::InteractSTRINGupdate() {}

void ARStage::OnEnabled() {
  if (listening_) return;
  listening_ = true;
  StaticHelper::missTargetEvent.Add(this, [this] { StaticHelper_missTargetEvent(); });
  StaticHelper::foundTargetEvent.Add(this, [this] { StaticHelper_foundTargetEvent(); });
  StaticHelper::stringResetOneEvent.Add(this, [this] { ResetOneEvent(); });
}

void ARStage::OnDestroyed() {
  if (!listening_) return;
  StaticHelper::missTargetEvent.Remove(this);
  StaticHelper::foundTargetEvent.Remove(this);
  StaticHelper::stringResetOneEvent.Remove(this);
}

void ARStage::OnFrame() {
  if (!MainActor) return;
  if (MainActor->interact == INTERACT::AND) InteractANDupdate();
  if (MainActor->interact == INTERACT::STRING) InteractSTRINGupdate();
}

void ARStage::ResetForTests() {
  Billing.clear();
  ActorCount = 0;
  ActorTargetBuffer.clear();
  Actors.ResetForTesting();
  allowTouch = true;
  MainActor = nullptr;
  currentActor = nullptr;
  hasTarget = false;
  islockScreen = false;
  state = 0;
}

}  // namespace quandelle
