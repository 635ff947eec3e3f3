#include "platform/web/animation_frame.h"

#include <emscripten.h>

#include <stdexcept>
#include <utility>

namespace quandelle {
namespace {

std::function<bool()>& Frame() {
  static std::function<bool()> frame;
  return frame;
}

void RunOne() {
  if (!Frame()()) {
    emscripten_cancel_main_loop();
    Frame() = nullptr;
  }
}

}  // namespace

void AnimationFrames::Start(std::function<bool()> frame) {
  if (Frame()) throw std::logic_error("the animation frames already run a loop");
  Frame() = std::move(frame);
  // 0 frames a second: the browser's own pace (requestAnimationFrame); no
  // infinite loop, so that Start returns to its caller.
  emscripten_set_main_loop(RunOne, 0, false);
}

}  // namespace quandelle
