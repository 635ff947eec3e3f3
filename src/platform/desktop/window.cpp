#include "platform/desktop/window.h"

#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace quandelle {
namespace {

// SDL picks the offscreen or dummy driver by itself when no display is
// reachable; a window there would be invisible.
bool DriverHasDisplay(const char* driver) {
  return driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0 &&
         std::strcmp(driver, "evdev") != 0;
}

std::string Text(const GLubyte* s) { return s ? reinterpret_cast<const char*>(s) : "?"; }

#ifdef __EMSCRIPTEN__
constexpr bool kBrowser = true;
// ES has no loader to ask; the context asked for is the version there is.
int epoxy_gl_version() { return 30; }
#else
constexpr bool kBrowser = false;
#endif

}  // namespace

std::unique_ptr<Window> Window::Open(const Options& options) {
  // The video subsystem is set up once per driver: a headless window after
  // a visible one (or the other way round) starts it again.
  const char* wanted = options.headless ? "offscreen" : nullptr;
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  // Without any display to reach, SDL's probes only print noise. (The
  // browser's display is the page's canvas.)
  if (!kBrowser && !options.headless && !set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("SDL_VIDEODRIVER"))
    throw DisplayUnavailable("no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
  if (SDL_WasInit(SDL_INIT_VIDEO)) {
    const char* current = SDL_GetCurrentVideoDriver();
    bool isOffscreen = current && std::strcmp(current, "offscreen") == 0;
    if (isOffscreen != options.headless) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  if (!SDL_WasInit(SDL_INIT_VIDEO)) {
    if (wanted) SDL_SetHint(SDL_HINT_VIDEODRIVER, wanted);
    else SDL_ResetHint(SDL_HINT_VIDEODRIVER);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
      throw DisplayUnavailable(std::string("no display: SDL video cannot start (") + SDL_GetError() + ")");
  }
  if (!options.headless && !DriverHasDisplay(SDL_GetCurrentVideoDriver()))
    throw DisplayUnavailable(std::string("no display: SDL found only its ") + SDL_GetCurrentVideoDriver() +
                             " video driver (set DISPLAY, or run with --headless)");

  SDL_GL_ResetAttributes();
  // The browser's GL is WebGL2, asked for as OpenGL ES 3.0.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, kBrowser ? 0 : 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, kBrowser ? SDL_GL_CONTEXT_PROFILE_ES : SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);  // the renderer draws into its own framebuffer
  SDL_GL_SetAttribute(SDL_GL_FRAMEBUFFER_SRGB_CAPABLE, 0);

  Uint32 flags = SDL_WINDOW_OPENGL;
  if (options.headless) {
    flags |= SDL_WINDOW_HIDDEN;
  } else if (kBrowser) {
    // The canvas keeps the screen's size in pixels, and the page scales it
    // to fit (SDL then scales the events' points back).
  } else {
    flags |= SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  }
  std::unique_ptr<Window> w(new Window());
  w->headless_ = options.headless;
  w->headlessWidth_ = options.width;
  w->headlessHeight_ = options.height;
  w->window_ = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                options.width, options.height, flags);
  if (!w->window_) throw DisplayUnavailable(std::string("no window: ") + SDL_GetError());
  w->context_ = SDL_GL_CreateContext(w->window_);
  if (!w->context_)
    throw DisplayUnavailable(std::string("no OpenGL 3.3 core context: ") + SDL_GetError());
  if (!kBrowser && epoxy_gl_version() < 33)
    throw DisplayUnavailable("no OpenGL 3.3: the driver offers only " + Text(glGetString(GL_VERSION)));
  if (!options.headless) SDL_GL_SetSwapInterval(options.vsync ? 1 : 0);
  w->glDescription_ = Text(glGetString(GL_RENDERER)) + ", OpenGL " + Text(glGetString(GL_VERSION));
  return w;
}

Window::~Window() {
  // The context goes before the window it was created for.
  if (context_) SDL_GL_DeleteContext(context_);
  if (window_) SDL_DestroyWindow(window_);
}

int Window::Width() const {
  if (headless_) return headlessWidth_;
  int w = 0, h = 0;
  // Asked afresh on each call, so resizing shows at once; on high-DPI displays this can be larger
  // than the window size asked for.
  SDL_GL_GetDrawableSize(window_, &w, &h);
  return w;
}

int Window::Height() const {
  if (headless_) return headlessHeight_;
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window_, &w, &h);
  return h;
}

void Window::Swap() {
  if (!headless_) SDL_GL_SwapWindow(window_);
}

double Window::RefreshPeriod() const {
  SDL_DisplayMode mode{};
  if (!headless_ && SDL_GetWindowDisplayMode(window_, &mode) == 0 && mode.refresh_rate > 0)
    return 1.0 / mode.refresh_rate;
  return 1.0 / 60;
}

void Window::WaitForEvent(double seconds) {
  SDL_WaitEventTimeout(nullptr, std::max(1, static_cast<int>(seconds * 1000)));
}

}  // namespace quandelle
