// The progress bar that the start scene and the loading scene show their
// scene loads behind, laid out alike in both.
//
// Built by a scene's builder on the main thread.
#pragma once

#include "platform/core/engine.h"

namespace quandelle {

// Creates the object "ProgressBar" in `scene`: a Slider on the UI layer, low
// in the middle of the 1280 x 720 screen, whose sprite is the bar's track.
SceneObject& CreateProgressBar(Scene& scene);

}  // namespace quandelle
