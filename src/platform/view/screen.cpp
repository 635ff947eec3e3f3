/*
 * Turns a requested frame into pixels and lets images copy from them. Step() calls
 * ScreenBuffer::Draw(), which returns at once unless a frame was requested; otherwise it fits the
 * image to the screen's size, collects the draw list and hands both to the renderer. A draw that
 * succeeds records the engine's frame number, and ReadPixels() compares that number with the
 * current one before it copies. The headless renderer reduces each mesh to one flat rectangle per
 * camera and paints these from far to near.
 */
#include "platform/view/screen.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "platform/core/engine.h"
#include "platform/core/engine_services.h"
#include "platform/core/layers.h"
#include "platform/core/log.h"

namespace quandelle {
namespace {

std::string RectText(const PixelRect& r) {
  return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) + ", " +
         std::to_string(r.height) + ")";
}

std::string SizeText(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

}  // namespace

// ---- the engine's screen ------------------------------------------------------

const ServiceRegistration registration(ServiceSlot::Screen,
                                       [](Engine& engine, Backends& backends) -> std::unique_ptr<EngineService> {
                                         // A renderer that is already set stays.
                                         // ScreenBuffer::Renderer() dereferences this pointer
                                         // without a test, so it must be filled before the screen
                                         // draws.
                                         if (!backends.renderer)
                                           backends.renderer = std::make_shared<HeadlessScreenRenderer>();
                                         return std::make_unique<Screen>(engine);
                                       });

namespace {

// ---- headless drawing ------------------------------------------------------

// The pixels whose centres lie inside [lo, hi), clipped to [0, limit).
void PixelSpan(float lo, float hi, int limit, int& first, int& end) {
  // A pixel's centre is its index plus 0.5, so taking off 0.5 and rounding up finds the first
  // centre at or past an edge. The span 1.2 to 3.5 gives first 1 and end 3: pixels 1 and 2 are
  // filled, and pixel 3, centred on 3.5, is left to a neighbour starting there. A span outside the
  // target gives end <= first, so the fill loops do not run.
  first = std::max(0, static_cast<int>(std::ceil(lo - 0.5f)));
  end = std::min(limit, static_cast<int>(std::ceil(hi - 0.5f)));
}

void FillArea(RgbImage& target, float xMin, float yMin, float xMax, float yMax, Rgb8 colour, float alpha) {
  int x0, x1, y0, y1;
  PixelSpan(xMin, xMax, target.Width(), x0, x1);
  PixelSpan(yMin, yMax, target.Height(), y0, y1);
  alpha = std::clamp(alpha, 0.0f, 1.0f);
  auto blend = [alpha](uint8_t src, uint8_t dst) {
    // With alpha 0.25, a source of 200 over 100 gives 50 + 75 = 125. The clamp above keeps the
    // result within a byte.
    return static_cast<uint8_t>(std::lround(src * alpha + dst * (1.0f - alpha)));
  };
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      if (alpha >= 1.0f) {
        target.SetPixel(x, y, colour);
      } else {
        Rgb8 below = target.GetPixel(x, y);
        target.SetPixel(x, y, {blend(colour.r, below.r), blend(colour.g, below.g), blend(colour.b, below.b)});
      }
    }
}

// A mesh as one camera sees it: its enclosing rectangle in screen pixels, its colour with the
// light already applied, and the depth it is sorted by.
struct Quad {
  float xMin, yMin, xMax, yMax, distance;
  Rgb8 colour;
};

}  // namespace

// ---- RgbImage ----------------------------------------------------------------

RgbImage::RgbImage(int width, int height) : width_(width), height_(height) {
  if (width < 0 || height < 0) throw std::invalid_argument("image size " + SizeText(width, height) + " is negative");
  // The factors are widened before multiplying so that a large image does not overflow int. The
  // sign test must come first, since a negative size would become a huge unsigned one.
  data_.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
}

RgbImage RgbImage::FromData(int width, int height, std::vector<uint8_t> data) {
  RgbImage image(width, height);
  // The constructor has already rejected negative sizes and worked out the byte count, so the data
  // is only compared with it and then moved in.
  if (data.size() != image.data_.size())
    throw std::invalid_argument("image of " + SizeText(width, height) + " needs " +
                                std::to_string(image.data_.size()) + " bytes, not " + std::to_string(data.size()));
  image.data_ = std::move(data);
  return image;
}

// Gives the index of the pixel's red byte. In a 4 x 3 image, pixel (1, 0) lies in the last stored
// row: (2 * 4 + 1) * 3 = 27.
size_t RgbImage::Offset(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_)
    throw std::out_of_range("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is outside the " +
                            SizeText(width_, height_) + " image");
  // Rows are stored from the top; y counts from the bottom.
  return (static_cast<size_t>(height_ - 1 - y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 3;
}

Rgb8 RgbImage::GetPixel(int x, int y) const {
  size_t at = Offset(x, y);
  return {data_[at], data_[at + 1], data_[at + 2]};
}

void RgbImage::SetPixel(int x, int y, Rgb8 p) {
  size_t at = Offset(x, y);
  data_[at] = p.r;
  data_[at + 1] = p.g;
  data_[at + 2] = p.b;
}

void RgbImage::Fill(Rgb8 p) {
  for (size_t at = 0; at < data_.size(); at += 3) {
    data_[at] = p.r;
    data_[at + 1] = p.g;
    data_[at + 2] = p.b;
  }
}

void RgbImage::ReadPixels(const ScreenBuffer& buffer, const PixelRect& rect, int destX, int destY) {
  // All checks come before the first copied byte, so a call that throws leaves this image
  // unchanged.
  if (!buffer.DrawnThisFrame())
    throw std::logic_error("reading the screen at " + RectText(rect) +
                           ": it was not drawn in this frame (request it before frame step 7, read at the end of "
                           "the frame)");
  const RgbImage& screen = buffer.Pixels();
  if (rect.width < 0 || rect.height < 0 || rect.x < 0 || rect.y < 0 || rect.x + rect.width > screen.Width() ||
      rect.y + rect.height > screen.Height())
    throw std::out_of_range("rectangle " + RectText(rect) + " is not inside the " +
                            SizeText(screen.Width(), screen.Height()) + " screen");
  if (destX < 0 || destY < 0 || destX + rect.width > width_ || destY + rect.height > height_)
    throw std::out_of_range("rectangle " + RectText(rect) + " at (" + std::to_string(destX) + ", " +
                            std::to_string(destY) + ") does not fit in the " + SizeText(width_, height_) + " image");
  // A rectangle of width 0 passes the checks even with destX equal to the image's width, where
  // Offset() would throw. Height 0 needs no such test because the loop does not run.
  if (rect.width == 0) return;
  // The bytes of one row are contiguous, but the two images may differ in width and height, so
  // each row's start is looked up separately in both.
  for (int row = 0; row < rect.height; ++row)
    std::memcpy(&data_[Offset(destX, destY + row)], &screen.data_[screen.Offset(rect.x, rect.y + row)],
                static_cast<size_t>(rect.width) * 3);
}

// ---- ScreenBuffer --------------------------------------------------------------

ScreenBuffer& ScreenBuffer::Of(Engine& engine) { return Screen::Of(engine).Buffer(); }

bool ScreenBuffer::DrawnThisFrame() const {
  // 0 means never drawn; without the first test a new buffer would count as drawn while the
  // engine's frame count is 0.
  return drawnFrame_ != 0 && drawnFrame_ == screen_.GetEngine().FrameCount();
}

ScreenRenderer& ScreenBuffer::Renderer() const { return *screen_.GetEngine().GetBackends().renderer; }

void ScreenBuffer::SetBackground(ScreenPicture picture) {
  // Tested before the channel count, so an empty picture clears the background whatever its
  // channels say.
  if (picture.width <= 0 || picture.height <= 0 || picture.pixels.empty()) {
    background_.reset();
    return;
  }
  if (picture.channels != 1 && picture.channels != 3)
    throw std::invalid_argument("a camera picture has 1 or 3 channels, not " + std::to_string(picture.channels));
  const size_t bytes = static_cast<size_t>(picture.width) * picture.height * picture.channels;
  if (picture.pixels.size() != bytes)
    throw std::invalid_argument("a camera picture of " + SizeText(picture.width, picture.height) + " needs " +
                                std::to_string(bytes) + " bytes, not " + std::to_string(picture.pixels.size()));
  // A new picture object replaces the old one instead of changing it, so a holder of the previous
  // pointer keeps its picture intact.
  background_ = std::make_shared<const ScreenPicture>(std::move(picture));
}

const DrawList& ScreenBuffer::CollectDrawList() {
  list_.Collect(screen_.GetEngine());
  // Assigned on every collection, even when null, because list_ is reused and would otherwise keep
  // a background that has been taken away. The returned reference shows the new contents after the
  // next call.
  list_.background = background_;
  return list_;
}

void ScreenBuffer::Draw() {
  if (!requested_) return;
  // Cleared before drawing, so a failed draw is not repeated in the next frame unless someone asks
  // again.
  requested_ = false;
  // The image follows the screen's size only here: after SetResolution(), Pixels() keeps the old
  // size until the next requested draw.
  if (pixels_.Width() != screen_.Width() || pixels_.Height() != screen_.Height())
    pixels_ = RgbImage(screen_.Width(), screen_.Height());
  try {
    Renderer().Draw(CollectDrawList(), pixels_);
  } catch (const std::exception& e) {
    // The frame goes on without a picture; a reader of this frame is told so.
    Log::Error(std::string("drawing the screen failed: ") + e.what());
    return;
  }
  // Reached only when the renderer did not throw. After a failure pixels_ may be half drawn, and
  // the older number left here is what makes ReadPixels() refuse it.
  drawnFrame_ = screen_.GetEngine().FrameCount();
}

// ---- Screen --------------------------------------------------------------------

Screen& Screen::Of(Engine& engine) { return static_cast<Screen&>(engine.Service(ServiceSlot::Screen)); }

const char* Screen::OrientationName(ScreenOrientation o) {
  switch (o) {
    case ScreenOrientation::Portrait: return "Portrait";
    case ScreenOrientation::PortraitUpsideDown: return "PortraitUpsideDown";
    case ScreenOrientation::LandscapeLeft: return "LandscapeLeft";
    case ScreenOrientation::LandscapeRight: return "LandscapeRight";
  }
  return "?";
}

void Screen::SetResolution(int width, int height) {
  if (width <= 0 || height <= 0)
    throw std::invalid_argument("screen size must be positive, not " + std::to_string(width) + " x " +
                                std::to_string(height));
  width_ = width;
  height_ = height;
}

void Screen::Step(Engine&) { buffer_.Draw(); }

// ---- HeadlessScreenRenderer ----------------------------------------------------

Rgb8 HeadlessScreenRenderer::LayerColor(int layer) {
  switch (layer) {
    case Layers::kModel: return {214, 132, 64};
    case Layers::kLock: return {120, 120, 220};
    case Layers::kGround: return {64, 104, 72};
    case Layers::kTarget: return {236, 232, 220};
    default: return {160, 160, 160};
  }
}

void HeadlessScreenRenderer::Draw(const DrawList& list, RgbImage& target) {
  target.Fill(clearColor);

  float light = ambient;
  // A negative intensity counts as 0, so a light cannot darken the scene.
  for (const DrawList::Light& l : list.lights) light += std::max(l.intensity, 0.0f);
  // The limit of 1 keeps shaded values within a byte. Ambient 0.25 plus one light of 0.5 gives
  // 0.75, which turns the model colour (214, 132, 64) into (161, 99, 48).
  light = std::clamp(light, 0.0f, 1.0f);
  auto lit = [light](Rgb8 c) {
    auto shade = [light](uint8_t v) { return static_cast<uint8_t>(std::lround(v * light)); };
    return Rgb8{shade(c.r), shade(c.g), shade(c.b)};
  };

  const int width = target.Width(), height = target.Height();
  for (const DrawList::View& camera : list.cameras) {
    // Each camera sorts its own meshes and the target is not cleared in between, so a later camera
    // paints over an earlier one.
    std::vector<Quad> quads;
    for (const DrawList::Mesh& mesh : list.meshes) {
      if (!camera.Draws(mesh.layer)) continue;
      const Bounds& box = mesh.bounds;
      Vec3 lo = box.Min(), hi = box.Max();
      // The rectangle starts inside out, so the first corner sets all four sides. The sort depth
      // is that of the box's centre, not of its nearest corner.
      Quad q{1e30f, 1e30f, -1e30f, -1e30f, camera.lens.WorldToScreenPoint(box.center, width, height).z, {}};
      bool inFront = true;
      for (int corner = 0; corner < 8 && inFront; ++corner) {
        // The three bits of the corner number choose low or high per axis: corner 5 (binary 101)
        // is high x, low y, high z.
        Vec3 p = camera.lens.WorldToScreenPoint(
            {corner & 1 ? hi.x : lo.x, corner & 2 ? hi.y : lo.y, corner & 4 ? hi.z : lo.z}, width, height);
        // One corner nearer than the near plane drops the whole mesh for this camera, as its
        // projection would not give a usable rectangle.
        inFront = p.z >= camera.lens.nearClipPlane;
        q.xMin = std::min(q.xMin, p.x);
        q.yMin = std::min(q.yMin, p.y);
        q.xMax = std::max(q.xMax, p.x);
        q.yMax = std::max(q.yMax, p.y);
      }
      if (!inFront) continue;
      q.colour = lit(LayerColor(mesh.layer));
      quads.push_back(q);
    }
    // No depth buffer: the farthest first, so nearer meshes cover them.
    std::stable_sort(quads.begin(), quads.end(), [](const Quad& a, const Quad& b) { return a.distance > b.distance; });
    // Meshes at equal distance keep the list's order, so the later one covers the earlier and the
    // picture is repeatable.
    for (const Quad& q : quads) FillArea(target, q.xMin, q.yMin, q.xMax, q.yMax, q.colour, 1.0f);
  }

  // The UI is an overlay on top of every camera's picture.
  for (const DrawList::Ui& item : list.ui)
    if (item.kind == DrawList::Ui::Kind::Sprite)
      FillArea(target, item.xMin, item.yMin, item.xMax, item.yMax, Rgb8::From(item.color), item.color.a);
}

}  // namespace quandelle
