// One engine's screen and its framebuffer: the picture that frame step 7
// draws, and the 24-bit RGB images that are read from it.
//
// Screen is the engine's service in the screen slot (Screen::Of(engine)):
// the size and orientation (headless default: 1280 x 720, landscape left)
// and the ScreenBuffer, which keeps the pixels as last drawn, always the
// screen's size. Drawing is asked for: a reader calls RequestFrame() on the
// buffer before step 7 of a frame (in a click handler, a behaviour's frame
// or a sequence), the renderer draws in that frame's step 7
// (FramePhase::Render), and from then until the end of that frame
// RgbImage::ReadPixels copies from the drawn picture; a sequence that awaits
// EndOfFrame() reads there (step 8), after everything is drawn. A frame
// nobody asked for is not drawn, so headless runs pay nothing for a picture
// no one looks at.
//
// The renderer is a backend (ScreenRenderer, Backends::renderer):
// HeadlessScreenRenderer unless start-up chose another; the desktop
// window's renderer copies what it drew into the buffer. Step 7 collects
// the frame's draw list (draw_list.h) from the engine's scenes and hands it
// to the renderer, which never sees the scene itself.
//
// Pixel coordinates are those of screen points: x to the right and y up from
// the bottom-left corner. Image bytes (RgbImage::Data) are rows from the top
// row down, three bytes per pixel, as picture files store them.
//
// Images are values owned by whoever holds them. Everything here is main
// thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/color.h"
#include "platform/core/engine_service.h"
#include "platform/view/camera.h"
#include "platform/view/draw_list.h"

namespace quandelle {

struct Rgb8 {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb8&) const = default;
  static Rgb8 From(const Color& c) { return {Color::ToByte(c.r), Color::ToByte(c.g), Color::ToByte(c.b)}; }
};

// A rectangle of whole pixels: its bottom-left corner and its size.
struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PixelRect&) const = default;
};

// A 24-bit RGB picture without alpha. Copyable value type.
class ScreenBuffer;

class RgbImage {
 public:
  RgbImage() = default;
  // A black image. Throws std::invalid_argument for a negative size.
  RgbImage(int width, int height);

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }

  // Throws std::out_of_range for a pixel outside the image.
  Rgb8 GetPixel(int x, int y) const;
  void SetPixel(int x, int y, Rgb8 pixel);
  void Fill(Rgb8 pixel);

  // Rows from the top down, 3 bytes per pixel, no padding.
  const std::vector<uint8_t>& Data() const { return data_; }
  // Takes rows from the top down, 3 bytes per pixel. Throws
  // std::invalid_argument when the size does not match.
  static RgbImage FromData(int width, int height, std::vector<uint8_t> data);

  // Copies `rect` of the drawn `screen` into this image with its
  // bottom-left corner at (destX, destY). Valid from step 7 of a frame whose
  // drawing was requested to the end of that frame (and between that frame
  // and the next). Throws std::logic_error when the screen was not drawn in
  // the current frame, std::out_of_range when `rect` is not inside the
  // screen or does not fit in this image at (destX, destY).
  void ReadPixels(const ScreenBuffer& screen, const PixelRect& rect, int destX, int destY);

 private:
  size_t Offset(int x, int y) const;
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> data_;
};

class Engine;
class Screen;

// The backend that draws the screen into the buffer in frame step 7.
class ScreenRenderer {
 public:
  virtual ~ScreenRenderer() = default;
  // Draws `list` into `target`, which already has the size to draw at; the
  // renderer owns every pixel.
  virtual void Draw(const DrawList& list, RgbImage& target) = 0;
};

// Draws without a GPU, deterministically: the clear colour; then, for each
// camera of the list in its order, the meshes on layers it draws as the
// filled screen rectangles that enclose their world bounds, farthest first,
// in a colour per layer brightened by the lights; then every sprite of the
// UI in the list's order, alpha-blended. A mesh that reaches behind a
// camera's near plane or covers no pixel is not drawn by that camera. The
// background, pages, bars and texts are not drawn.
class HeadlessScreenRenderer : public ScreenRenderer {
 public:
  Rgb8 clearColor{32, 36, 44};
  // Light that reaches a mesh with no light lit; lights add their
  // intensity to it (at most 1: full colour).
  float ambient = 0.25f;

  void Draw(const DrawList& list, RgbImage& target) override;
  // The unlit colour of a mesh on `layer`.
  static Rgb8 LayerColor(int layer);
};

// The framebuffer of one engine's screen: what step 7 drew and what it
// draws from.
class ScreenBuffer {
 public:
  explicit ScreenBuffer(Screen& screen) : screen_(screen) {}
  ScreenBuffer(const ScreenBuffer&) = delete;
  ScreenBuffer& operator=(const ScreenBuffer&) = delete;

  // The buffer of `engine`'s screen.
  static ScreenBuffer& Of(Engine& engine);

  // Asks for the screen to be drawn in step 7 of the frame being run, or of
  // the next frame when step 7 of this one has passed (or between frames).
  void RequestFrame() { requested_ = true; }
  // The picture as last drawn (empty before the first drawing).
  const RgbImage& Pixels() const { return pixels_; }
  // The engine frame whose step 7 drew Pixels() (0: never drawn).
  unsigned long DrawnFrame() const { return drawnFrame_; }
  // Whether step 7 of the engine's current frame drew the picture.
  bool DrawnThisFrame() const;

  // The picture behind the scene from now on (a camera's); an empty one
  // takes it away. Throws std::invalid_argument for a picture that is not
  // 1 or 3 channels or whose bytes do not match its size.
  void SetBackground(ScreenPicture picture);
  // What the renderer is to draw now: the list collected afresh from the
  // engine's scenes, with the background.
  const DrawList& CollectDrawList();

  // The engine's renderer.
  ScreenRenderer& Renderer() const;

 private:
  friend class Screen;
  // Step 7: the renderer draws when a picture was asked for.
  void Draw();

  Screen& screen_;
  RgbImage pixels_;
  bool requested_ = false;
  unsigned long drawnFrame_ = 0;
  std::shared_ptr<const ScreenPicture> background_;
  DrawList list_;
};

// One engine's screen: its size and orientation, its framebuffer, and the
// folders page pictures are looked for in. The engine's service in the
// screen slot; its step is frame step 7.
class Screen : public EngineService {
 public:
  static constexpr int kDefaultWidth = 1280;
  static constexpr int kDefaultHeight = 720;

  explicit Screen(Engine& engine) : engine_(engine), buffer_(*this) {}

  // The screen of `engine`.
  static Screen& Of(Engine& engine);
  static const char* OrientationName(ScreenOrientation orientation);

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Set by the backend (the window's drawable size). Throws
  // std::invalid_argument for a size that is not positive.
  void SetResolution(int width, int height);
  // The orientation the app asks for; it does not change the size, which
  // the backend reports.
  ScreenOrientation Orientation() const { return orientation_; }
  void SetOrientation(ScreenOrientation orientation) { orientation_ = orientation; }

  ScreenBuffer& Buffer() { return buffer_; }
  const ScreenBuffer& Buffer() const { return buffer_; }
  Engine& GetEngine() const { return engine_; }

  // Folders of page pictures (NAME.png for the target NAME), looked in
  // after the "Pages" folder beside each data set (PageSheet).
  void SetPagePictureFolders(std::vector<std::string> folders) { pageFolders_ = std::move(folders); }
  const std::vector<std::string>& PagePictureFolders() const { return pageFolders_; }

  void Step(Engine& engine) override;

 private:
  Engine& engine_;
  int width_ = kDefaultWidth;
  int height_ = kDefaultHeight;
  ScreenOrientation orientation_ = ScreenOrientation::LandscapeLeft;
  ScreenBuffer buffer_;
  std::vector<std::string> pageFolders_;
};

}  // namespace quandelle
