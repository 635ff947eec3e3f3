// The desktop window and its OpenGL context, or the same context without a
// window for headless drawing.
//
// A Window opens SDL's video, one window (1280 x 720 by default, resizable,
// optionally full screen) and an OpenGL 3.3 core context whose functions are
// loaded through libepoxy. Headless (Options::headless) it uses SDL's
// "offscreen" video driver, which gives the same context through EGL with no
// display at all (Mesa llvmpipe in CI); the renderer then draws into its own
// framebuffer and nothing is shown.
//
// Open fails with DisplayUnavailable, whose message is one line saying what
// is missing (no display, no OpenGL 3.3), never with a crash. One Window per
// process at a time; main thread only.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

struct SDL_Window;

namespace quandelle {

class DisplayUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Window {
 public:
  struct Options {
    int width = 1280;
    int height = 720;
    bool fullscreen = false;
    bool headless = false;  // offscreen driver, no window on any display
    bool vsync = true;
    std::string title = "Quandelle";
  };

  // Throws DisplayUnavailable (see above).
  static std::unique_ptr<Window> Open(const Options& options);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  bool Headless() const { return headless_; }
  // The drawable size in pixels (the size asked for when headless).
  int Width() const;
  int Height() const;
  // Shows what was drawn into the default framebuffer.
  void Swap();
  // Seconds between two refreshes of the window's display (1/60 when it
  // does not say, and headless).
  double RefreshPeriod() const;
  // Returns once an event is queued (left queued) or `seconds` have passed.
  static void WaitForEvent(double seconds);
  // "llvmpipe (LLVM 15.0.6, 256 bits), OpenGL 4.5 (Core Profile) Mesa 22.3.6"
  const std::string& GlDescription() const { return glDescription_; }

 private:
  Window() = default;
  SDL_Window* window_ = nullptr;
  void* context_ = nullptr;
  bool headless_ = false;
  int headlessWidth_ = 0, headlessHeight_ = 0;
  std::string glDescription_;
};

}  // namespace quandelle
