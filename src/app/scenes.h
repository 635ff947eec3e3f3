// The app's scenes, assembled in code and registered with the engine by
// name: the start scene "Start", "ARTarget", "UIScene" (the category menu).
#pragma once

#include <functional>
#include <string>

#include "platform/core/engine.h"

namespace quandelle {

struct SceneOptions {
  // Book to show instead of the start scene's default, when not empty.
  std::string book;
  // Open the category menu after start-up instead of the AR scene.
  bool menu = false;
  // Told the file of every screenshot saved (ShotScreenController::pictureSaved).
  std::function<void(const std::string& path)> pictureSaved;
  // While it answers true, the manual's first page asks for a touch that
  // starts the sound (a browser plays none before the page was touched).
  std::function<bool()> soundWaiting;
  // Go to the AR scene through the loading scene, whose content update
  // (when it is turned on) brings the book up to date first: the browser's
  // start, where the books come from the content server.
  bool updateFirst = false;
};

// Registers every scene; the first scene of the app is kStartScene.
void RegisterScenes(Engine& engine, const SceneOptions& options);

inline constexpr const char* kStartScene = "Start";

}  // namespace quandelle
