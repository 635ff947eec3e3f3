// The browser's frames: a function run once per animation frame of the page
// (requestAnimationFrame), never a loop on the main thread, which has to
// return to the browser between frames for the page to draw, take events
// and let the workers start. Main thread.
#pragma once

#include <functional>

namespace quandelle {

class AnimationFrames {
 public:
  // Calls `frame` at each animation frame from now on, until it returns
  // false. Returns at once; the program's main may then return while the
  // runtime stays alive. One loop a program.
  static void Start(std::function<bool()> frame);
};

}  // namespace quandelle
