// The host activity of the desktop window: what the desktop host does (log
// lines, the external storage folder), and besides that toasts shown on
// screen for a few seconds and an exit dialog that the window draws and the
// user answers (confirm quits the engine, cancel closes the dialog).
//
// Times are those of the engine it is attached to (Engine::Time()), so
// headless pictures of a toast are the same on every run. Main thread only.
// The host is made before the engine it serves (it is one of its backends)
// and attached to it once the engine is made; the engine must outlive the
// host's use.
#pragma once

#include <string>
#include <vector>

#include "platform/view/host.h"

namespace quandelle {

class WindowHost : public HostActivity {
 public:
  static constexpr double kToastSeconds = 2.5;

  explicit WindowHost(std::string externalStorage) : desktop_(std::move(externalStorage)) {}
  std::string Call(const std::string& method, const std::vector<std::string>& args) override;

  // The engine whose time toasts count in and which a confirmed exit dialog
  // quits; until one is attached toasts count from time 0 and a confirm
  // quits nothing.
  void Attach(Engine& engine) { engine_ = &engine; }

  struct Toast {
    std::string text;
    double until = 0;  // engine time
  };
  // The toasts still showing at engine time `now`, oldest first.
  std::vector<Toast> Toasts(double now) const;

  bool DialogOpen() const { return dialogOpen_; }
  const std::string& DialogTitle() const { return dialogTitle_; }
  // The user's answers: confirm asks the engine to quit; both close it.
  void ConfirmDialog();
  void CancelDialog();

  // Where the dialog and its buttons are on a screen of width x height
  // pixels (origin at the bottom left), for drawing and hit-testing.
  struct Box {
    float x = 0, y = 0, width = 0, height = 0;
    bool Contains(float px, float py) const { return px >= x && px < x + width && py >= y && py < y + height; }
  };
  struct DialogLayout {
    Box panel, confirm, cancel;
  };
  static DialogLayout Layout(int width, int height);
  static constexpr const char* kDialogQuestion = "确定要退出吗？";
  static constexpr const char* kConfirmText = "退出";
  static constexpr const char* kCancelText = "取消";

 private:
  double Now() const;

  Engine* engine_ = nullptr;
  DesktopHost desktop_;
  std::vector<Toast> toasts_;
  bool dialogOpen_ = false;
  std::string dialogTitle_;
};

}  // namespace quandelle
