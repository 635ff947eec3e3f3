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
#include "platform/core/backends.h"
#include "platform/track/camera_source.h"

namespace quandelle {

struct DesktopOptions {
  bool headless = false;
  bool fullscreen = false;
  std::string background;  // a still picture behind the scene (PNG or JPEG)
  std::string record;      // folder for recorded frames; empty: none
  long recordEvery = 1;
  std::string externalStorage;
  std::string content;  // the content root: its books' page pictures are drawn on found pages
};

// Made by the desktop module (LoadDesktopModule().openDesktop), which never
// throws for a missing display or GL and throws std::runtime_error for a
// background picture that cannot be read or a record folder that cannot be
// made.
class DesktopPlay : public FrameHost {
 public:
  ~DesktopPlay() override = default;

  virtual bool HasWindow() const = 0;
  // Sets the renderer, the audio device and the host.
  virtual void Fill(Backends& backends) const = 0;
  // Hooks the window's events, the recording and the background into the
  // engine's frames.
  virtual void Attach(Engine& engine) = 0;
  // The desktop loop, until the app quits or the window closes.
  virtual void Run(Engine& engine) = 0;
  // A camera's picture, drawn behind the scene by the OpenGL renderer (none
  // without one).
  virtual void ShowCameraFrame(const CameraFrame& frame) = 0;

  // Frames written so far.
  virtual long Recorded() const = 0;
};

std::unique_ptr<DesktopPlay> OpenDesktopPlay(const DesktopOptions& options);

}  // namespace quandelle
