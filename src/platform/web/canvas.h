// The page's canvas ("#canvas"): its size in pixels, and a picture shown in
// it. Main thread.
#pragma once

#include "platform/view/screen.h"

namespace quandelle {

class Canvas {
 public:
  // The canvas's drawn size (its backing store), set to `width` x `height`.
  static void SetSize(int width, int height);
  // Shows an RGB picture over the whole canvas through its 2D context: how
  // the screen's picture reaches the page until the scene is drawn with
  // WebGL2.
  static void ShowPicture(const RgbImage& picture);
};

}  // namespace quandelle
