/*
 * Sizes the page's canvas element and paints pictures into it, widening RGB to the RGBA layout
 * that ImageData requires before JavaScript copies the bytes out of wasm memory.
 */
#include "platform/web/canvas.h"

#include <emscripten.h>
#include <emscripten/html5.h>

#include <vector>

namespace quandelle {

void Canvas::SetSize(int width, int height) { emscripten_set_canvas_element_size("#canvas", width, height); }

void Canvas::ShowPicture(const RgbImage& picture) {
  const int w = picture.Width(), h = picture.Height();
  if (w <= 0 || h <= 0) return;
  // Kept between calls so that pictures of the same size reuse one allocation.
  static std::vector<uint8_t> rgba;
  rgba.resize(static_cast<size_t>(w) * h * 4);
  const uint8_t* rgb = picture.Data().data();
  for (size_t i = 0, n = static_cast<size_t>(w) * h; i < n; ++i) {
    rgba[i * 4] = rgb[i * 3];
    rgba[i * 4 + 1] = rgb[i * 3 + 1];
    rgba[i * 4 + 2] = rgb[i * 3 + 2];
    rgba[i * 4 + 3] = 255;
  }
  // ImageData takes no view of the shared wasm memory: the bytes are copied.
  EM_ASM(
      {
        var canvas = Module['canvas'];
        if (canvas.width != $1 || canvas.height != $2) {
          // Assigned only on a change, because setting a canvas's width or height clears it and
          // resets its context.
          canvas.width = $1;
          canvas.height = $2;
        }
        var context = canvas.getContext('2d');
        var image = context.createImageData($1, $2);
        image.data.set(new Uint8Array(wasmMemory.buffer, $0, $1 * $2 * 4));
        context.putImageData(image, 0, 0);
      },
      rgba.data(), w, h);
}

}  // namespace quandelle
