// The desktop screen renderer: the engine's scene drawn with OpenGL 3.3.
//
// A frame is drawn in this order into the renderer's own framebuffer (sRGB
// colour, depth):
//   1. the background: the latest camera picture (or a still), scaled to
//      cover the screen, or a neutral colour;
//   2. every enabled camera on an active object, lowest depth first; the
//      first clears nothing but depth, later ones (the lock camera) clear
//      depth again and draw over the picture. A camera draws the visible
//      renderers on the layers of its culling mask (UI excluded): model
//      meshes with their glTF materials lit by the scene's lit lights, in
//      linear light, written sRGB-encoded; opaque and masked parts first,
//      then blended parts from the farthest to the nearest. With no camera
//      picture behind it, a page the tracker sees is drawn as a plain sheet
//      the page's size, so that an actor stands on something;
//   3. the UI over everything, in scene order: sprites (a held button
//      darker), progress bars, labels (CJK text), then the on-screen log,
//      toasts and the exit dialog of the window host.
// Draw(target) draws a frame at the target's size and reads the pixels back
// into it: exactly what a window shows. Present() shows the last frame in
// the window, drawing one first if none was drawn since the previous
// Present().
//
// Geometry and textures are uploaded on first use and released once their
// mesh or picture is gone. Needs the Window whose context it draws with;
// main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/track/camera_source.h"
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

  void Draw(RgbImage& target) override;
  // Draws a frame of width x height pixels into the framebuffer.
  void Render(int width, int height);
  void Present();

  // The picture behind the scene; an empty frame goes back to the colour.
  void SetBackgroundPicture(const CameraFrame& frame);
  void SetBackgroundColor(Rgb8 color) { options_.backgroundColor = color; }
  // Folders of page pictures (NAME.png for the target NAME), looked in
  // after the "Pages" folder beside each data set: with no camera picture,
  // a page the tracker sees is drawn with its picture.
  void SetPagePictureFolders(std::vector<std::string> folders) { pageFolders_ = std::move(folders); }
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
  void DrawUi(int width, int height);
  void DrawOverlay(int width, int height);

  Window& window_;
  Options options_;
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<WindowHost> host_;
  std::vector<std::string> pageFolders_;
  bool finishEachFrame_ = false;
  bool freshFrame_ = false;
  Stats stats_;
};

}  // namespace quandelle
