// The scenario words that drive and watch the AR scene: tracker status
// changes, taps, host messages and the dumps of the stage, the main model,
// the sounds, an actor and an object.
#pragma once

#include "app/scenario.h"

namespace quandelle {

void AddARSceneWords(ScenarioRunner& runner);

// The object named by a scenario: by name, by path "a/b" or by tag "#Tag",
// in the active scene and then the persistent one, inactive objects
// included, of `engine`. Throws ScenarioError naming it when there is none.
SceneObject& FindScenarioObject(Engine& engine, const std::string& spec);

}  // namespace quandelle
