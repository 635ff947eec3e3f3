// The engine: the frame loop, time, scenes and the sequences of behaviours.
//
// One Engine exists at a time (Engine::Current()); it is made by app/ or by a
// test, and everything in it runs on the main thread. One frame,
// RunFrame(dt), runs in this fixed order:
//   1. Input        keys released this frame, mouse, touches
//   2. UiDispatch   click and press handlers of the control that was hit
//   3. Gestures     tap, pinch and drag, after the UI saw the same touch
//   4. Tracker      target status changes and their handlers
//   5. OnStarted (first frame only) and OnFrame of every active, enabled
//      behaviour, in creation order
//   6. sequences waiting on time, a frame or a condition are resumed
//   7. Render       the renderer draws into the screen's framebuffer
//   8. sequences waiting for the end of the frame are resumed
//   9. deferred destruction; then a scene whose load is complete and
//      allowed to activate replaces the active one
// Services (input, UI, gestures, tracker, renderer) hook into steps 1 to 4
// and 7 with AddPhaseHandler.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/behaviour.h"
#include "platform/scene_object.h"
#include "platform/sequence.h"

namespace quandelle {

class Scene {
 public:
  explicit Scene(std::string name) : name_(std::move(name)) {}
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  const std::string& Name() const { return name_; }
  SceneObject& CreateObject(std::string name);
  const std::vector<std::unique_ptr<SceneObject>>& Roots() const { return roots_; }

  // Active objects only, like every search over scenes: by name (depth first
  // over the roots), by path "a/b/c" from a root, by tag.
  SceneObject* Find(std::string_view name) const;
  SceneObject* FindPath(std::string_view path) const;
  std::vector<SceneObject*> FindAllWithTag(std::string_view tag) const;

 private:
  friend class SceneObject;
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

  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The engine of this process; throws std::logic_error when there is none.
  static Engine& Current();
  static bool Exists();

  void RunFrame(float dt);

  // Time of the frame being run: the sum of the deltas so far, the delta of
  // this frame, and the number of frames begun.
  double Time() const { return time_; }
  float DeltaTime() const { return deltaTime_; }
  unsigned long FrameCount() const { return frameCount_; }

  void AddPhaseHandler(FramePhase phase, std::function<void()> handler);
  // Process-wide services (animation clocks, audio, gestures, the tracker,
  // UI events) take their step in every engine: `handler` joins `phase` of
  // the current engine, if there is one, and of every engine made later,
  // ahead of that engine's own handlers.
  static void AddServicePhaseHandler(FramePhase phase, std::function<void()> handler);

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

}  // namespace quandelle
