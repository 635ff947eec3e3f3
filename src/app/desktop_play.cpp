/*
 * Gives a run its window, drawing, sound and frame recording, and falls back where the machine
 * lacks a display or sound. The constructor acquires the pieces, Fill puts them into the backends,
 * Attach connects the engine built from those, and Run hands the loop to DesktopDriver, which
 * works through BeginFrame and EndFrame; the calls belong in that order. The exported function at
 * the end gives a loader the table through which a player is made.
 */
#include "app/desktop_play.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "platform/view/camera.h"
#include "platform/core/clock.h"
#include "app/backend_modules.h"
#include "app/frame_recorder.h"
#include "platform/desktop/audio_mixer.h"
#include "platform/desktop/gl_renderer.h"
#include "platform/desktop/event_translator.h"
#include "platform/desktop/window.h"
#include "platform/desktop/window_host.h"
#include "platform/core/engine.h"
#include "platform/view/image_codec.h"
#include "platform/core/log.h"
#include "platform/view/screen.h"
#include "platform/view/ui.h"

namespace quandelle {

namespace {

// The window, renderer and sound pointers may each be null. A window may also be a headless one
// that serves just the renderer, and HasWindow is false for it.
class DesktopPlayer final : public DesktopPlay {
 public:
  explicit DesktopPlayer(const DesktopOptions& options);

  bool HasWindow() const override;
  void Fill(Backends& backends) const override;
  void Attach(Engine& engine) override;
  void Run(Engine& engine) override;
  void ShowCameraFrame(const CameraFrame& frame) override;
  long Recorded() const override { return recorder_ ? recorder_->Written() : 0; }

  bool BeginFrame(Engine& engine) override;
  bool EndFrame(Engine& engine) override;
  double FramePeriod() const override { return window_->RefreshPeriod(); }
  void WaitForInput(double seconds) override { Window::WaitForEvent(seconds); }

 private:
  DesktopOptions options_;
  std::unique_ptr<Window> window_;
  std::shared_ptr<GlRenderer> renderer_;
  std::shared_ptr<WindowHost> host_;
  std::shared_ptr<AudioDevice> audio_;
  std::unique_ptr<EventTranslator> events_;
  Engine* engine_ = nullptr;  // from Attach on
  // Given to the engine's screen in Attach.
  std::vector<std::string> pageFolders_;
  ScreenPicture still_;
  // Ends after the engine: every frame handed over is written.
  std::unique_ptr<FrameRecorder> recorder_;
  // What the window shows: the fingerprint of the picture presented last
  // (its draw list, size, toasts and dialog), and the engine time then.
  uint64_t shown_ = 0;
  double shownAt_ = 0;
};

// A missing display or sound device costs only that feature. These throw instead: recordEvery
// below 1, a visible window whose renderer cannot start, an unreadable background and a record
// folder that cannot be made.
DesktopPlayer::DesktopPlayer(const DesktopOptions& options) : options_(options) {
  if (options_.recordEvery < 1) throw std::runtime_error("--record-every must be at least 1");
  host_ = std::make_shared<WindowHost>(options_.externalStorage);
  Window::Options w;
  w.fullscreen = options_.fullscreen;
  w.width = Screen::kDefaultWidth;
  w.height = Screen::kDefaultHeight;
  if (!options_.headless) {
    try {
      window_ = Window::Open(w);
    } catch (const DisplayUnavailable& e) {
      std::cerr << "quandelle play: " << e.what() << "; running headless\n";
      // Holds for the rest of the object's life: a renderer failure is no longer fatal, no sound
      // device is opened and Attach makes no event translator.
      options_.headless = true;
    }
  }
  if (!window_) {
    w.headless = true;
    try {
      window_ = Window::Open(w);
    } catch (const DisplayUnavailable& e) {
      std::cerr << "quandelle play: " << e.what() << "; pictures are drawn by the software renderer\n";
    }
  }
  if (window_) {
    try {
      renderer_ = std::make_shared<GlRenderer>(*window_);
      renderer_->SetWindowHost(host_);
    } catch (const std::exception& e) {
      std::cerr << "quandelle play: the OpenGL renderer cannot start (" << e.what()
                << "); pictures are drawn by the software renderer\n";
      if (!options_.headless) throw;
    }
  }
  if (renderer_ && !options_.content.empty()) {
    std::error_code ec;
    // The error code makes a missing Datasets folder an empty loop. For content demo, a book x
    // with a Pages folder adds demo/Data/Datasets/x/Pages; a book without one is passed over.
    for (const auto& book : std::filesystem::directory_iterator(std::filesystem::path(options_.content) / "Data" / "Datasets", ec))
      if (std::filesystem::is_directory(book.path() / "Pages", ec)) pageFolders_.push_back((book.path() / "Pages").string());
  }
  if (renderer_ && !options_.background.empty()) {
    std::ifstream in(options_.background, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read background picture " + options_.background);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    RgbImage picture = ImageCodec::Decode(bytes);
    still_ = {picture.Width(), picture.Height(), 3, picture.Data()};
  }
  if (!options_.headless) {
    try {
      audio_ = std::make_shared<SdlAudioDevice>();
    } catch (const std::exception& e) {
      std::cerr << "quandelle play: " << e.what() << "; playing without sound\n";
    }
  }
  if (!options_.record.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options_.record, ec);
    if (ec) throw std::runtime_error("cannot make record folder " + options_.record + ": " + ec.message());
  }
}

bool DesktopPlayer::HasWindow() const { return window_ && !window_->Headless(); }

void DesktopPlayer::Fill(Backends& backends) const {
  // Without a window the clock in the backends is left alone, which keeps headless runs on virtual
  // time.
  if (HasWindow()) backends.clock = std::make_shared<RealClock>();
  if (renderer_) backends.renderer = renderer_;
  if (audio_) backends.audio = audio_;
  backends.host = host_;
}

// Call once: the page folders and the still picture are moved out to the screen. engine_ is a
// plain pointer, so ShowCameraFrame must not be called after the engine has ended.
void DesktopPlayer::Attach(Engine& engine) {
  engine_ = &engine;
  Screen& screen = Screen::Of(engine);
  screen.SetPagePictureFolders(std::move(pageFolders_));
  screen.Buffer().SetBackground(std::move(still_));
  host_->Attach(engine);
  if (!options_.headless) events_ = std::make_unique<EventTranslator>(engine, host_);
  if (options_.record.empty()) return;
  recorder_ = std::make_unique<FrameRecorder>(options_.record);
  recorder_->Attach(engine, options_.recordEvery);
}

bool DesktopPlayer::BeginFrame(Engine& engine) {
  // Every frame, not only on resize events: a full-screen window may have
  // its size before the first event, and the app may ask for an
  // orientation the window does not have.
  Screen& screen = Screen::Of(engine);
  // Fitted before polling, so that PollEvents gets the screen size this frame will use.
  FitScreenToWindow(screen, window_->Width(), window_->Height());
  return events_->PollEvents(screen.Width(), screen.Height());
}

// Returns false only when the picture on show was left as it is.
bool DesktopPlayer::EndFrame(Engine& engine) {
  if (!renderer_) return true;
  // The window shows every frame; one that step 7 did not draw is drawn now,
  // unless it would show what the window shows already. Even then it is
  // drawn once a second, in case the window system lost the picture.
  if (!renderer_->HasNewFrame()) {
    const DrawList& list = ScreenBuffer::Of(engine).CollectDrawList();
    // Width goes in the upper half and height in the lower, so 1280x720 and 720x1280 give
    // different keys. Multiplying by 31 before each later addition makes the order of the toasts
    // count too.
    uint64_t key = list.Fingerprint() ^ (uint64_t(window_->Width()) << 32 | uint64_t(window_->Height()));
    for (const auto& toast : host_->Toasts(list.time)) key = key * 31 + std::hash<std::string>{}(toast.text);
    key = key * 31 + (host_->DialogOpen() ? 1 : 2);
    const auto& screenLog = ScreenLog::Lines();
    // Size and last line stand for the whole log; the size catches a new line that repeats the one
    // before it.
    key = key * 31 + screenLog.size() + (screenLog.empty() ? 0 : std::hash<std::string>{}(screenLog.back()));
    // With the last drawing at 10.0, an equal key at 10.4 is skipped and one at 11.0 is drawn
    // again.
    if (key == shown_ && list.time - shownAt_ < 1) return false;
    shown_ = key;
    shownAt_ = list.time;
    renderer_->Render(list, window_->Width(), window_->Height());
  } else {
    shown_ = 0;  // drawn in step 7 from a list not seen here
  }
  renderer_->Present();
  return true;
}

void DesktopPlayer::ShowCameraFrame(const CameraFrame& frame) {
  if (renderer_ && engine_)
    ScreenBuffer::Of(*engine_).SetBackground({frame.width, frame.height, frame.channels, frame.pixels});
}

void DesktopPlayer::Run(Engine& engine) {
  // BeginFrame and FramePeriod use window_ without testing it, so the loop may not start unless
  // there is one.
  if (!HasWindow() || !renderer_) throw std::logic_error("the desktop loop needs a window");
  Log::Info("window: " + window_->GlDescription() + ", sound: " + (audio_ ? audio_->Name() : "none"));
  DesktopDriver(engine, *this).Run();
}

}  // namespace

std::unique_ptr<DesktopPlay> OpenDesktopPlay(const DesktopOptions& options) {
  return std::make_unique<DesktopPlayer>(options);
}

}  // namespace quandelle

// C linkage keeps the name unmangled, so it can be looked up by that name. The table is static, so
// the pointer outlives the call.
extern "C" const quandelle::DesktopModule* quandelle_desktop_module() {
  static const quandelle::DesktopModule table{quandelle::kBackendModuleVersion, quandelle::OpenDesktopPlay};
  return &table;
}
