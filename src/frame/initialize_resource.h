// Start-up of the app in its first scene: the current book, the data-set
// names, the content paths of the platform, and the load of the AR scene
// behind the progress bar.
//
// InitializeResource is a behaviour on the start scene's controller object;
// its static members (the current book, the data-set names, the host's
// extraction flag) live for the whole run. StartController, on the same
// object, invokes "LoadSceneStart" by name when the scene has started. Main
// thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/core/behaviour.h"
#include "platform/core/engine.h"

namespace quandelle {

class InitializeResource : public Behaviour {
 public:
  static std::string LoadingDabaBaseNane;
  static std::vector<std::string> dataName;
  static bool isJarFinish;

  ObjectRef ProgressBar;  // an object with a Slider
  std::shared_ptr<SceneLoad> AsyncOpera;
  float DisplayProgress = 0;
  float ActualProgress = 0;
  // The scene the start-up loads: "ARTarget", or the category menu when the
  // app is asked to open with it.
  std::string firstScene = "ARTarget";

  // Initialises the tracker, sets the content paths for the platform,
  // deletes stale data-set copies and starts loading firstScene.
  void LoadSceneStart();
  // Loads `sceneName` behind the progress bar: the bar runs to its end (101
  // frames from 0) before the scene may activate.
  Sequence LoadingSceneSync(std::string sceneName);
  // Makes `bookName` the current book and has `engine` load "LoadingScene".
  static void LoadingArBook(Engine& engine, std::string booid, std::string bookName);

  // Test helper: the static defaults again.
  static void ResetForTests();

 protected:
  void OnCreated() override;
  void OnFrame() override;
};

// The start scene's controller: invokes "LoadSceneStart" on its own object
// once the scene has started.
class StartController : public Behaviour {
 protected:
  void OnStarted() override;
};

}  // namespace quandelle
