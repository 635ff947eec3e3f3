// The screen's framebuffer: the picture that frame step 7 draws, and the
// 24-bit RGB images that are read from it.
//
// Screen (camera.h) keeps the size and orientation; ScreenBuffer keeps the
// pixels as last drawn, always the screen's size. Drawing is asked for: a
// reader calls ScreenBuffer::RequestFrame() before step 7 of a frame (in a
// click handler, a behaviour's frame or a sequence), the renderer draws in
// that frame's step 7 (FramePhase::Render), and from then until the end of
// that frame RgbImage::ReadPixels copies from the drawn picture; a sequence
// that awaits EndOfFrame() reads there (step 8), after everything is drawn.
// A frame nobody asked for is not drawn, so headless runs pay nothing for a
// picture no one looks at.
//
// The renderer is a backend (ScreenRenderer, Backends::renderer):
// HeadlessScreenRenderer unless start-up chose another; the desktop
// window's renderer copies what it drew into the buffer.
//
// Pixel coordinates are those of screen points: x to the right and y up from
// the bottom-left corner. Image bytes (RgbImage::Data) are rows from the top
// row down, three bytes per pixel, as picture files store them.
//
// The buffer belongs to the current engine's screen service; images are
// values owned by whoever holds them. Everything here is main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/color.h"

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

  // Copies `rect` of the drawn screen into this image with its bottom-left
  // corner at (destX, destY). Valid from step 7 of a frame whose drawing was
  // requested to the end of that frame (and between that frame and the
  // next). Throws std::logic_error when the screen was not drawn in the
  // current frame, std::out_of_range when `rect` is not inside the screen or
  // does not fit in this image at (destX, destY).
  void ReadPixels(const PixelRect& rect, int destX, int destY);

 private:
  size_t Offset(int x, int y) const;
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> data_;
};

class ScreenBuffer;

// The backend that draws the screen into the buffer in frame step 7.
class ScreenRenderer {
 public:
  virtual ~ScreenRenderer() = default;
  // `target` already has the screen's size; the renderer owns every pixel.
  virtual void Draw(RgbImage& target) = 0;
};

// Draws without a GPU, deterministically: the clear colour; then, for each
// enabled camera in depth order, the visible renderers on layers it draws
// (UI excluded) as the filled screen rectangles that enclose their world
// bounds, farthest first, in a colour per layer brightened by the lights
// that are lit; then every visible Sprite in scene order (roots in creation
// order, depth first), alpha-blended. A renderer that reaches behind a
// camera's near plane or covers no pixel is not drawn by that camera.
class HeadlessScreenRenderer : public ScreenRenderer {
 public:
  Rgb8 clearColor{32, 36, 44};
  // Light that reaches a mesh with no light lit; lights add their
  // intensity to it (at most 1: full colour).
  float ambient = 0.25f;

  void Draw(RgbImage& target) override;
  // The unlit colour of a mesh on `layer`.
  static Rgb8 LayerColor(int layer);
};

class ScreenBuffer {
 public:
  // Asks for the screen to be drawn in step 7 of the frame being run, or of
  // the next frame when step 7 of this one has passed (or between frames).
  // Throws std::logic_error when there is no engine (as every call here but
  // DrawnThisFrame does).
  static void RequestFrame();
  // The picture as last drawn (empty before the first drawing).
  static const RgbImage& Pixels();
  // The engine frame whose step 7 drew Pixels() (0: never drawn).
  static unsigned long DrawnFrame();
  // Whether step 7 of the engine's current frame drew the picture.
  static bool DrawnThisFrame();

  // The current engine's renderer.
  static ScreenRenderer& Renderer();
};

}  // namespace quandelle
