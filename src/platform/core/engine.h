// The engine: the frame loop, time, scenes, the sequences of behaviours and
// the services that take their steps in every frame.
//
// An Engine is made by app/ or by a test with the Backends it runs on
// (backends.h; empty members get their headless implementation) and owns
// them, its services (input, animation, UI events, gestures, the tracker,
// the screen) and its lists of components by kind. Nothing of it is
// process-wide: a new engine starts with fresh services, so tests make as
// many as they like.
// One engine exists at a time; everything in it runs on the main thread.
// Code reaches its engine through what it has (the Engine& of a step,
// Scene::GetEngine, SceneObject::GetEngine, Component::GetEngine); only the
// drivers and main may ask for the process's engine (Engine::Current()).
// One frame, RunFrame(dt), runs these named steps in this fixed order:
//   0. Requests     requests of the engine's workers whose task ended since
//                   the previous frame read as done from here on
//   1. Input        the input service makes the queued keys, mouse buttons
//                   and touches this frame's; animations advance their
//                   playing clips and pose their nodes; the audio device
//                   advances (and mixes) the playing sources
//   2. UiDispatch   click and press handlers of the control that was hit
//   3. Gestures     tap, pinch and drag, after the UI saw the same touch
//   4. Tracker      the tracker backend's reports: target status changes
//                   and their handlers
//   5. OnStarted (first frame only) and OnFrame of every active, enabled
//      behaviour, in creation order
//   6. sequences waiting on time, a frame or a condition are resumed
//   7. Render       the renderer draws into the screen's framebuffer when a
//                   picture was asked for (screen.h)
//   8. sequences waiting for the end of the frame are resumed
//   9. deferred destruction; then a scene whose load is complete and
//      allowed to activate replaces the active one
// AddPhaseHandler adds a caller's own work after the service of steps 1 to 4
// and 7 (a driver's, a test's).
#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/core/backends.h"
#include "platform/core/behaviour.h"
#include "platform/core/engine_service.h"
#include "platform/core/scene_object.h"
#include "platform/core/sequence.h"

namespace quandelle {

class Engine;
class WorkerPool;

class Scene {
 public:
  // A scene of `engine`, or one that no engine runs (a book check's models).
  explicit Scene(std::string name, Engine* engine = nullptr) : engine_(engine), name_(std::move(name)) {}
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  const std::string& Name() const { return name_; }
  // The engine that made this scene and runs it. Throws std::logic_error for
  // a scene that no engine runs.
  Engine& GetEngine() const;
  SceneObject& CreateObject(std::string name);
  const std::vector<std::unique_ptr<SceneObject>>& Roots() const { return roots_; }

  // Active objects only, like every search over scenes: by name (depth first
  // over the roots), by path "a/b/c" from a root, by tag.
  SceneObject* Find(std::string_view name) const;
  SceneObject* FindPath(std::string_view path) const;
  std::vector<SceneObject*> FindAllWithTag(std::string_view tag) const;

 private:
  friend class SceneObject;
  Engine* engine_;
  std::string name_;
  std::vector<std::unique_ptr<SceneObject>> roots_;
};

// An asynchronous scene load. The load is complete one frame after it was
// started (progress 0.9); it activates at the end of a frame in which
// allowSceneActivation is true, and then reads progress 1 and isDone.
struct SceneLoad {
  std::string sceneName;
  float progress = 0;
  bool allowSceneActivation = true;
  bool isDone = false;
  bool IsDone() const { return isDone; }
};

enum class FramePhase { Input, UiDispatch, Gestures, Tracker, Render };

class Engine {
 public:
  using SceneBuilder = std::function<void(Scene&)>;

  explicit Engine(Backends backends = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The engine of this process, for the drivers and main only; throws
  // std::logic_error when there is none.
  static Engine& Current();
  static bool Exists();

  void RunFrame(float dt);

  // Time of the frame being run: the sum of the deltas so far, the delta of
  // this frame, and the number of frames begun.
  double Time() const { return time_; }
  float DeltaTime() const { return deltaTime_; }
  unsigned long FrameCount() const { return frameCount_; }

  void AddPhaseHandler(FramePhase phase, std::function<void()> handler);

  // The backends this engine runs on (every member set).
  const Backends& GetBackends() const { return backends_; }
  // The threads that requests run on; joined when the engine ends.
  WorkerPool& Workers() { return *workers_; }
  // The service in `slot`. Throws std::logic_error when no service of the
  // program registered for it.
  EngineService& Service(ServiceSlot slot);

  // The live components of kind T (listed with ComponentListing under
  // typeid(T)) whose objects belong to this engine's active or persistent
  // scene, in creation order.
  template <class T>
  std::vector<T*> ComponentsOf() const;
  // The same, in the order the scenes hold their objects: the active
  // scene's first, then the persistent scene's, each root in creation
  // order and depth first (for draw order and ties).
  template <class T>
  std::vector<T*> ComponentsInSceneOrder() const;
  // The list `kind` keeps (made on first use).
  std::shared_ptr<ComponentList> ListOf(std::type_index kind);
  // Whether `object` is in the active or the persistent scene.
  bool Holds(const SceneObject& object) const;
  // The sort key of an object that Holds() says is here: its scene's rank,
  // then the index of each ancestor among its siblings, from the root down.
  std::vector<size_t> SceneOrderKey(const SceneObject& object) const;

  // Scenes.
  void RegisterScene(const std::string& name, SceneBuilder builder);
  bool HasScene(const std::string& name) const;
  // Starts loading `name` in single mode (it will replace the active scene).
  // Throws std::invalid_argument for a scene that is not registered.
  std::shared_ptr<SceneLoad> LoadSceneAsync(const std::string& name);
  // Builds `name` now as the active scene: the first scene of the app.
  void StartWith(const std::string& name);
  Scene* ActiveScene() const { return active_.get(); }
  // Holds objects that outlive scene changes (the tracker's).
  Scene& PersistentScene() { return *persistent_; }

  // Searches of the active scene and the persistent one (active objects).
  SceneObject* Find(std::string_view name) const;
  SceneObject* FindPath(std::string_view path) const;
  SceneObject* FindWithTag(std::string_view tag) const;

  // Asks the application to quit; the frame loop ends after this frame.
  void Quit();
  bool QuitRequested() const { return quitRequested_; }

  // Test helper: the number of sequences not yet ended.
  size_t LiveSequences() const;

 private:
  friend class Behaviour;
  friend class SceneObject;

  struct Running {
    Sequence sequence;
    std::unique_ptr<SequenceState> state;
  };

  void Register(Behaviour* behaviour);
  void Unregister(Behaviour* behaviour);
  void Start(Behaviour* owner, Sequence sequence);
  void StopSequencesOf(Behaviour* owner);
  void Resume(Running& running);
  void ResumeWaiting(bool endOfFrame);
  void EndSequenceIfDone(Running& running);
  void QueueDestroy(SceneObject* object);
  // Takes an object that is being deleted out of the destroy queue.
  void ForgetQueued(SceneObject* object);
  void DestroyQueued();
  void ActivatePendingScene();
  void RunPhase(FramePhase phase);
  void RunStep(ServiceSlot slot);

  Backends backends_;
  std::unique_ptr<WorkerPool> workers_;
  std::array<std::unique_ptr<EngineService>, kServiceSlots> services_;
  std::unordered_map<std::type_index, std::shared_ptr<ComponentList>> lists_;

  double time_ = 0;
  float deltaTime_ = 0;
  unsigned long frameCount_ = 0;
  bool quitRequested_ = false;

  std::map<FramePhase, std::vector<std::function<void()>>> phases_;
  std::vector<Behaviour*> behaviours_;  // creation order; nullptr once gone
  std::vector<std::unique_ptr<Running>> sequences_;
  std::vector<SceneObject*> destroyQueue_;

  std::map<std::string, SceneBuilder> builders_;
  std::unique_ptr<Scene> active_;
  std::unique_ptr<Scene> persistent_;
  std::shared_ptr<SceneLoad> pending_;
  unsigned long pendingSince_ = 0;
};

template <class T>
std::vector<T*> Engine::ComponentsOf() const {
  std::vector<T*> found;
  auto it = lists_.find(std::type_index(typeid(T)));
  if (it == lists_.end()) return found;
  found.reserve(it->second->size());
  for (Component* c : *it->second)
    if (c->Attached() && Holds(c->Object())) found.push_back(static_cast<T*>(c));
  return found;
}

template <class T>
std::vector<T*> Engine::ComponentsInSceneOrder() const {
  std::vector<std::pair<std::vector<size_t>, T*>> keyed;
  for (T* c : ComponentsOf<T>()) keyed.emplace_back(SceneOrderKey(c->Object()), c);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<T*> found;
  found.reserve(keyed.size());
  for (auto& [key, c] : keyed) found.push_back(c);
  return found;
}

}  // namespace quandelle
