// The scene "LoadingScene": the update driver and its widgets, which the
// category menu opens for a book on the way to the AR scene.
//
// Built by the engine on the main thread when the scene is loaded.
#pragma once

#include "platform/core/engine.h"

namespace quandelle {

// Builds the scene: the status line "label", the percentage "LoadingProgress",
// the progress bar "ProgressBar" (hidden until the driver shows it), the
// picture template "Pre_Introduce_Image" and the object "UpdateThread" with
// its driver, which asks the server for the book being opened
// (UpdateThread::BookID when a caller set one).
void BuildLoadingScene(Scene& scene);

}  // namespace quandelle
