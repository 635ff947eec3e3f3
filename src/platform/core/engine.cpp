#include "platform/core/engine.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/core/clock.h"
#include "platform/core/engine_services.h"
#include "platform/core/log.h"
#include "platform/core/worker_pool.h"

namespace quandelle {
namespace {
Engine* current = nullptr;

// The maker of each slot's service, registered by the service's own file
// while the program starts.
std::array<ServiceMaker, kServiceSlots>& Makers() {
  static std::array<ServiceMaker, kServiceSlots> makers{};
  return makers;
}

// Frame deltas and waits are 32-bit floats; sums of them miss an exact
// multiple of the step by a little (0.1f * 3 < 0.3f). A wait this close to its
// end counts as over, so Seconds(0.3) at 10 fps ends after three frames, not
// four. Far below any frame's length.
constexpr double kTimeSlack = 1e-5;

void LogEscaped(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    Log::Error(std::string("sequence ended by an error: ") + e.what());
  } catch (...) {
    Log::Error("sequence ended by an unknown error");
  }
}
}  // namespace

// ---- Sequence -------------------------------------------------------------

std::coroutine_handle<> Sequence::promise_type::FinalAwaiter::await_suspend(Handle h) noexcept {
  auto& p = h.promise();
  if (p.parent) {
    p.state->leaf = p.parent;
    return p.parent;
  }
  p.state->finished = true;
  if (p.error) LogEscaped(p.error);
  return std::noop_coroutine();
}

Sequence& Sequence::operator=(Sequence&& o) noexcept {
  if (this != &o) {
    if (handle_) handle_.destroy();
    handle_ = std::exchange(o.handle_, {});
  }
  return *this;
}

Sequence::~Sequence() {
  if (handle_) handle_.destroy();
}

void Sequence::await_resume() {
  if (auto error = handle_.promise().error) std::rethrow_exception(error);
}

void detail::BeginWait(SequenceState& state, SequenceState::Wait wait, double seconds) {
  Engine& engine = *state.engine;
  state.wait = wait;
  state.frame = engine.FrameCount();
  state.until = engine.Time() + seconds;
}

// ---- Scene ----------------------------------------------------------------

Scene::~Scene() {
  // Roots go in reverse creation order; each object tells its behaviours.
  while (!roots_.empty()) roots_.pop_back();
}

Engine& Scene::GetEngine() const {
  if (!engine_) throw std::logic_error("scene " + name_ + " is run by no engine");
  return *engine_;
}

SceneObject& Scene::CreateObject(std::string name) {
  auto object = std::make_unique<SceneObject>(std::move(name));
  object->scene_ = this;
  roots_.push_back(std::move(object));
  return *roots_.back();
}

namespace {
SceneObject* FindActive(const SceneObject& o, std::string_view name) {
  if (!o.ActiveSelf() || o.IsDestroyed()) return nullptr;
  if (o.Name() == name) return const_cast<SceneObject*>(&o);
  for (auto& c : o.Children())
    if (auto* f = FindActive(*c, name)) return f;
  return nullptr;
}

void CollectTag(const SceneObject& o, std::string_view tag, std::vector<SceneObject*>& out) {
  if (!o.ActiveSelf() || o.IsDestroyed()) return;
  if (o.Tag() == tag) out.push_back(const_cast<SceneObject*>(&o));
  for (auto& c : o.Children()) CollectTag(*c, tag, out);
}
}  // namespace

SceneObject* Scene::Find(std::string_view name) const {
  for (auto& r : roots_)
    if (auto* f = FindActive(*r, name)) return f;
  return nullptr;
}

SceneObject* Scene::FindPath(std::string_view path) const {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  auto cut = path.find('/');
  auto head = path.substr(0, cut);
  for (auto& r : roots_) {
    if (r->Name() != head || r->IsDestroyed()) continue;
    SceneObject* found =
        cut == std::string_view::npos ? r.get() : r->FindPath(path.substr(cut + 1));
    if (found && found->ActiveInHierarchy()) return found;
  }
  return nullptr;
}

std::vector<SceneObject*> Scene::FindAllWithTag(std::string_view tag) const {
  std::vector<SceneObject*> out;
  for (auto& r : roots_) CollectTag(*r, tag, out);
  return out;
}

std::vector<size_t> Engine::SceneOrderKey(const SceneObject& object) const {
  std::vector<size_t> key;
  for (const SceneObject* o = &object; o; o = o->Parent()) {
    const auto& siblings = o->Parent() ? o->Parent()->Children() : o->OwnerScene()->Roots();
    auto it = std::find_if(siblings.begin(), siblings.end(), [o](const auto& s) { return s.get() == o; });
    key.push_back(static_cast<size_t>(it - siblings.begin()));
  }
  key.push_back(object.OwnerScene() == active_.get() ? 0 : 1);
  std::reverse(key.begin(), key.end());
  return key;
}

// ---- Engine ---------------------------------------------------------------

// ---- Backends and component lists --------------------------------------------

ServiceRegistration::ServiceRegistration(ServiceSlot slot, ServiceMaker maker) {
  ServiceMaker& place = Makers()[static_cast<size_t>(slot)];
  if (place) throw std::logic_error("two services registered for one slot");
  place = maker;
}

ComponentListing::ComponentListing(Component* component, std::type_index kind)
    : component_(component), kind_(kind), next_(std::exchange(component->listings_, this)) {}

void ComponentListing::List(Engine& engine) {
  list_ = engine.ListOf(kind_);
  list_->push_back(component_);
}

ComponentListing::~ComponentListing() {
  if (list_) std::erase(*list_, component_);
}

std::shared_ptr<ComponentList> Engine::ListOf(std::type_index kind) {
  auto& list = lists_[kind];
  if (!list) list = std::make_shared<ComponentList>();
  return list;
}

bool Engine::Holds(const SceneObject& object) const {
  Scene* scene = object.OwnerScene();
  return scene && (scene == active_.get() || scene == persistent_.get()) && !object.IsDestroyed();
}

// ---- Engine ---------------------------------------------------------------

Engine::Engine(Backends backends) : backends_(std::move(backends)) {
  if (current) throw std::logic_error("an engine already exists");
  current = this;
  if (!backends_.clock) backends_.clock = std::make_shared<VirtualClock>();
  if (!backends_.wallTime) backends_.wallTime = std::make_shared<SystemWallTime>();
  // No host: the bridge's calls go nowhere, as on a platform without one.
  workers_ = std::make_unique<WorkerPool>();
  for (size_t slot = 0; slot < kServiceSlots; ++slot)
    if (ServiceMaker make = Makers()[slot]) services_[slot] = make(*this, backends_);
  persistent_ = std::make_unique<Scene>("persistent", this);
}

Engine::~Engine() {
  // Scenes first, while the engine and its services can still take the
  // behaviours' calls; the services go last.
  active_.reset();
  persistent_.reset();
  sequences_.clear();
  // Requests still running end now; the requests' service, the first to
  // go, publishes them before the services they report to end.
  workers_.reset();
  for (auto& service : services_) service.reset();
  current = nullptr;
}

Engine& Engine::Current() {
  if (!current) throw std::logic_error("no engine");
  return *current;
}

bool Engine::Exists() { return current != nullptr; }

void Engine::Quit() {
  if (quitRequested_) return;
  quitRequested_ = true;
  Log::Info("application quits");
}

void Engine::AddPhaseHandler(FramePhase phase, std::function<void()> handler) {
  phases_[phase].push_back(std::move(handler));
}

void Engine::RunPhase(FramePhase phase) {
  auto it = phases_.find(phase);
  if (it == phases_.end()) return;
  // A handler may add handlers (a service hooking itself in on first use);
  // the list can then reallocate, so each runs from a copy of its own.
  for (size_t i = 0; i < it->second.size(); ++i) {
    auto handler = it->second[i];
    handler();
  }
}

EngineService& Engine::Service(ServiceSlot slot) {
  EngineService* service = services_[static_cast<size_t>(slot)].get();
  if (!service) throw std::logic_error("no engine service in slot " + std::to_string(static_cast<int>(slot)));
  return *service;
}

void Engine::RunStep(ServiceSlot slot) {
  if (EngineService* service = services_[static_cast<size_t>(slot)].get()) service->Step(*this);
}

void Engine::RunFrame(float dt) {
  ++frameCount_;
  deltaTime_ = dt;
  time_ += dt;

  RunStep(ServiceSlot::Requests);
  RunStep(ServiceSlot::Input);
  RunStep(ServiceSlot::Animation);
  RunStep(ServiceSlot::Audio);
  RunPhase(FramePhase::Input);
  RunStep(ServiceSlot::UiEvents);
  RunPhase(FramePhase::UiDispatch);
  RunStep(ServiceSlot::Gestures);
  RunPhase(FramePhase::Gestures);
  RunStep(ServiceSlot::Tracker);
  RunPhase(FramePhase::Tracker);

  // Behaviours created during this step wait for the next frame.
  size_t count = behaviours_.size();
  for (size_t i = 0; i < count; ++i) {
    Behaviour* b = behaviours_[i];
    if (!b || b->destroyed_ || b->Object().IsDestroyed() || !b->IsActiveAndEnabled()) continue;
    if (!b->started_) {
      b->started_ = true;
      b->OnStarted();
      if (behaviours_[i] != b || b->Object().IsDestroyed() || !b->IsActiveAndEnabled()) continue;
    }
    b->OnFrame();
  }

  ResumeWaiting(false);
  RunStep(ServiceSlot::Screen);
  RunPhase(FramePhase::Render);
  ResumeWaiting(true);

  DestroyQueued();
  ActivatePendingScene();
  behaviours_.erase(std::remove(behaviours_.begin(), behaviours_.end(), nullptr), behaviours_.end());
}

void Engine::Register(Behaviour* behaviour) {
  behaviour->engine_ = this;
  behaviours_.push_back(behaviour);
}

void Engine::Unregister(Behaviour* behaviour) {
  std::replace(behaviours_.begin(), behaviours_.end(), behaviour, static_cast<Behaviour*>(nullptr));
}

void Engine::Start(Behaviour* owner, Sequence sequence) {
  auto running = std::make_unique<Running>(Running{std::move(sequence), std::make_unique<SequenceState>()});
  running->state->owner = owner;
  running->state->engine = this;
  running->state->leaf = running->sequence.handle_;
  running->sequence.handle_.promise().state = running->state.get();
  sequences_.push_back(std::move(running));
  Resume(*sequences_.back());
}

void Engine::Resume(Running& running) {
  SequenceState& state = *running.state;
  state.wait = SequenceState::Wait::None;
  state.ready = nullptr;
  state.running = true;
  state.leaf.resume();
  state.running = false;
  EndSequenceIfDone(running);
}

void Engine::EndSequenceIfDone(Running& running) {
  if (running.state->finished || running.state->stopped) {
    // Frees the coroutine frames now; the entry goes at the next sweep.
    running.sequence = Sequence(Sequence::Handle{});
    running.state->finished = true;
  }
}

void Engine::StopSequencesOf(Behaviour* owner) {
  for (auto& r : sequences_) {
    if (r->state->owner != owner || r->state->finished) continue;
    r->state->stopped = true;
    if (!r->state->running) EndSequenceIfDone(*r);
  }
}

void Engine::ResumeWaiting(bool endOfFrame) {
  using Wait = SequenceState::Wait;
  // Sequences started while this step runs wait for their own turn.
  size_t count = sequences_.size();
  for (size_t i = 0; i < count; ++i) {
    Running& r = *sequences_[i];
    SequenceState& s = *r.state;
    if (s.finished || s.stopped || s.running) continue;
    bool ready = false;
    if (endOfFrame) {
      // Each sequence is visited once per step, so a wait begun during step 8
      // is for the next frame's.
      ready = s.wait == Wait::EndOfFrame;
    } else {
      switch (s.wait) {
        case Wait::Seconds: ready = time_ + kTimeSlack >= s.until && s.frame < frameCount_; break;
        case Wait::NextFrame: ready = s.frame < frameCount_; break;
        case Wait::Condition: ready = s.ready && s.ready(); break;
        default: break;
      }
    }
    if (ready) Resume(r);
  }
  sequences_.erase(std::remove_if(sequences_.begin(), sequences_.end(),
                                  [](const auto& r) { return r->state->finished && !r->state->running; }),
                   sequences_.end());
}

size_t Engine::LiveSequences() const {
  return std::count_if(sequences_.begin(), sequences_.end(),
                       [](const auto& r) { return !r->state->finished; });
}

void Engine::QueueDestroy(SceneObject* object) { destroyQueue_.push_back(object); }

void Engine::ForgetQueued(SceneObject* object) {
  std::replace(destroyQueue_.begin(), destroyQueue_.end(), object, static_cast<SceneObject*>(nullptr));
}

void Engine::DestroyQueued() {
  // A deleted object takes itself and its queued descendants out of the queue
  // (ForgetQueued), so no entry outlives its object; objects that callbacks
  // queue meanwhile are taken in turn.
  for (size_t i = 0; i < destroyQueue_.size(); ++i)
    if (SceneObject* object = std::exchange(destroyQueue_[i], nullptr)) object->DetachFromParent().reset();
  destroyQueue_.clear();
}

void Engine::RegisterScene(const std::string& name, SceneBuilder builder) {
  builders_[name] = std::move(builder);
}

bool Engine::HasScene(const std::string& name) const { return builders_.count(name) != 0; }

std::shared_ptr<SceneLoad> Engine::LoadSceneAsync(const std::string& name) {
  if (!HasScene(name)) throw std::invalid_argument("no scene named " + name);
  pending_ = std::make_shared<SceneLoad>();
  pending_->sceneName = name;
  pendingSince_ = frameCount_;
  return pending_;
}

void Engine::StartWith(const std::string& name) {
  if (!HasScene(name)) throw std::invalid_argument("no scene named " + name);
  active_.reset();
  active_ = std::make_unique<Scene>(name, this);
  builders_.at(name)(*active_);
  Log::Info("scene " + name + " active");
}

void Engine::ActivatePendingScene() {
  if (!pending_) return;
  // Loading completes at the end of the frame after the request.
  if (frameCount_ <= pendingSince_) return;
  pending_->progress = std::max(pending_->progress, 0.9f);
  if (!pending_->allowSceneActivation) return;
  auto load = std::move(pending_);
  pending_.reset();
  // The old scene ends before the new one is built, as in single mode.
  active_.reset();
  active_ = std::make_unique<Scene>(load->sceneName, this);
  builders_.at(load->sceneName)(*active_);
  Log::Info("scene " + load->sceneName + " active");
  load->progress = 1;
  load->isDone = true;
}

SceneObject* Engine::Find(std::string_view name) const {
  if (active_)
    if (auto* f = active_->Find(name)) return f;
  return persistent_->Find(name);
}

SceneObject* Engine::FindPath(std::string_view path) const {
  if (active_)
    if (auto* f = active_->FindPath(path)) return f;
  return persistent_->FindPath(path);
}

SceneObject* Engine::FindWithTag(std::string_view tag) const {
  if (active_) {
    auto all = active_->FindAllWithTag(tag);
    if (!all.empty()) return all.front();
  }
  auto all = persistent_->FindAllWithTag(tag);
  return all.empty() ? nullptr : all.front();
}

}  // namespace quandelle
