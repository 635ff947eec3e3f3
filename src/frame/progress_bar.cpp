/*
 * Builds the bar object with its place, size and colour; the Slider's value is left to the code
 * that runs the scene load.
 */
#include "frame/progress_bar.h"

#include "platform/core/layers.h"
#include "platform/view/ui.h"

namespace quandelle {

SceneObject& CreateProgressBar(Scene& scene) {
  SceneObject& bar = scene.CreateObject("ProgressBar");
  bar.SetLayer(Layers::kUI);
  bar.SetLocalPosition({640, 120, 0});
  bar.AddComponent<Slider>();
  auto& track = bar.AddComponent<Sprite>();
  track.width = 480;
  track.height = 18;
  track.color = Color{0.12f, 0.14f, 0.17f, 0.9f};
  return bar;
}

}  // namespace quandelle
