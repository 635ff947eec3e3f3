// What `quandelle play` runs on besides the engine: the desktop window with
// the OpenGL renderer, sound out and the window host, or, headless, the same
// renderer drawing offscreen whenever a picture is asked for; and the
// recording of frames as PNG files (--record DIR, every Nth frame).
//
// Without a display (or with --headless) the run is headless; without any
// OpenGL the headless run keeps the software renderer. Each of these is said
// in one line on stderr, never a crash. Main thread.
#pragma once

#include <memory>
#include <string>

#include "app/driver.h"
#include "platform/backends.h"
#include "platform/desktop/event_translator.h"

namespace quandelle {

class Window;
class GlRenderer;
class WindowHost;

struct DesktopOptions {
  bool headless = false;
  bool fullscreen = false;
  std::string background;  // a still picture behind the scene (PNG or JPEG)
  std::string record;      // folder for recorded frames; empty: none
  long recordEvery = 1;
  std::string externalStorage;
  std::string content;  // the content root: its books' page pictures are drawn on found pages
};

class DesktopPlay : public FrameHost {
 public:
  // Never throws for a missing display or GL; throws std::runtime_error for
  // a background picture that cannot be read or a record folder that cannot
  // be made.
  explicit DesktopPlay(const DesktopOptions& options);
  ~DesktopPlay() override;

  bool HasWindow() const;
  // Sets the renderer, the audio device and the host.
  void Fill(Backends& backends) const;
  // Hooks the recording and the background into the engine's frames.
  void Attach(Engine& engine);
  // The desktop loop, until the app quits or the window closes.
  void Run(Engine& engine);

  bool BeginFrame(Engine& engine) override;
  void EndFrame(Engine& engine) override;

  // Frames written so far.
  long Recorded() const { return recorded_; }

 private:
  DesktopOptions options_;
  std::unique_ptr<Window> window_;
  std::shared_ptr<GlRenderer> renderer_;
  std::shared_ptr<WindowHost> host_;
  std::shared_ptr<AudioDevice> audio_;
  std::unique_ptr<EventTranslator> events_;
  long recorded_ = 0;
};

}  // namespace quandelle
