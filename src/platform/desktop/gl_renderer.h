// The desktop screen renderer: a frame's draw list (draw_list.h) drawn with
// OpenGL 3.3.
//
// A frame is drawn in this order into the renderer's own framebuffer (sRGB
// colour, depth):
//   1. the background: the list's camera picture (or a still), scaled to
//      cover the screen, or a neutral colour;
//   2. every camera of the list, in its order; the first clears nothing but
//      depth, later ones (the lock camera) clear depth again and draw over
//      the picture. A camera draws the meshes on the layers of its culling
//      mask: model meshes with their glTF materials lit by the list's
//      lights, in linear light, written sRGB-encoded; opaque and masked
//      parts first, then blended parts from the farthest to the nearest.
//      With no camera picture behind it, a page the tracker sees is drawn as
//      a sheet the page's size, with its picture or plain, so that an actor
//      stands on something;
//   3. the UI over everything, in the list's order: sprites (a held button
//      darker), progress bars, labels (CJK text), then the on-screen log,
//      toasts and the exit dialog of the window host.
// Draw(list, target) draws a frame at the target's size and reads the
// pixels back into it: exactly what a window shows. Present() shows the
// last frame drawn in the window.
//
// Geometry and textures are uploaded on first use and released once their
// mesh or picture is gone; the background picture when the list brings
// another. Needs the Window whose context it draws with;
// main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/view/screen.h"

namespace quandelle {

class Window;
class WindowHost;
class TextCache;

class GlRenderer : public ScreenRenderer {
 public:
  struct Options {
    Rgb8 backgroundColor{46, 52, 64};  // behind everything when there is no picture
    bool drawScreenLog = true;
    int screenLogLines = 6;
  };
  // Time spent in the last frame, in milliseconds of the main thread (GL
  // work is measured to its end, glFinish included, only when asked).
  struct Stats {
    double sceneMs = 0;
    double uiMs = 0;
    double readbackMs = 0;
    int drawCalls = 0;
  };

  // Throws std::runtime_error when a shader does not build or the font is
  // missing.
  explicit GlRenderer(Window& window);
  GlRenderer(Window& window, Options options);
  ~GlRenderer() override;
  GlRenderer(const GlRenderer&) = delete;
  GlRenderer& operator=(const GlRenderer&) = delete;

  void Draw(const DrawList& list, RgbImage& target) override;
  // Draws `list` as a frame of width x height pixels into the framebuffer.
  void Render(const DrawList& list, int width, int height);
  // Whether a frame was drawn since the last Present().
  bool HasNewFrame() const { return freshFrame_; }
  void Present();

  // Behind everything when the list has no picture.
  void SetBackgroundColor(Rgb8 color) { options_.backgroundColor = color; }
  // Where toasts and the exit dialog come from (none: nothing drawn).
  void SetWindowHost(std::shared_ptr<WindowHost> host) { host_ = std::move(host); }

  // Waits for the GPU at the end of every frame, so that Stats hold the
  // whole cost (benchmarks).
  void SetFinishEachFrame(bool finish) { finishEachFrame_ = finish; }
  const Stats& LastStats() const { return stats_; }
  // Meshes held on the GPU.
  size_t CachedMeshes() const;

  struct Impl;

 private:
  // The list's picture into the background texture, when it is another.
  void ShowBackground(const std::shared_ptr<const ScreenPicture>& picture);
  void DrawUi(const DrawList& list, int width, int height);
  // `now`: the engine's time, for the toasts.
  void DrawOverlay(int width, int height, double now);

  Window& window_;
  Options options_;
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<WindowHost> host_;
  bool finishEachFrame_ = false;
  bool freshFrame_ = false;
  Stats stats_;
};

}  // namespace quandelle
