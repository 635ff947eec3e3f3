/*
 * Forwards every host call to the desktop host and, for two of the methods, also records what the
 * window shows: toasts with their end times and a single exit dialog. Drawing reads that state
 * through Toasts and Layout, and the user's answer ends the dialog through ConfirmDialog or
 * CancelDialog.
 */
#include "platform/desktop/window_host.h"

#include <algorithm>

#include "platform/core/engine.h"
#include "platform/core/log.h"

namespace quandelle {

double WindowHost::Now() const { return engine_ ? engine_->Time() : 0; }

std::string WindowHost::Call(const std::string& method, const std::vector<std::string>& args) {
  std::string answer = desktop_.Call(method, args);
  std::string first = args.empty() ? "" : args[0];
  if (method == "toastMessage") {
    double now = Now();
    // Expired toasts leave the list only when a new one arrives; Toasts is const and filters them
    // out instead. A toast made at time 10 ends at 12.5, and both tests count it as gone at
    // exactly 12.5.
    std::erase_if(toasts_, [now](const Toast& t) { return t.until <= now; });
    toasts_.push_back({first, now + kToastSeconds});
  } else if (method == "showExitDialog") {
    dialogOpen_ = true;
    dialogTitle_ = first;
  }
  return answer;
}

std::vector<WindowHost::Toast> WindowHost::Toasts(double now) const {
  std::vector<Toast> showing;
  for (const Toast& t : toasts_)
    if (t.until > now) showing.push_back(t);
  return showing;
}

WindowHost::DialogLayout WindowHost::Layout(int width, int height) {
  DialogLayout d;
  float w = std::min(520.0f, width * 0.9f), h = std::min(240.0f, height * 0.6f);
  d.panel = {(width - w) / 2, (height - h) / 2, w, h};
  float bw = w * 0.36f, bh = std::min(56.0f, h * 0.25f), gap = w * 0.08f;
  // The buttons sit side by side around the panel's middle, near its bottom edge since y grows
  // upwards. At 1000 x 800 the panel is 520 x 240 at (240, 280), confirm starts at x 292 and
  // cancel at 520.8, 41.6 apart.
  d.confirm = {d.panel.x + w / 2 - gap / 2 - bw, d.panel.y + h * 0.12f, bw, bh};
  d.cancel = {d.panel.x + w / 2 + gap / 2, d.panel.y + h * 0.12f, bw, bh};
  return d;
}

void WindowHost::ConfirmDialog() {
  // An answer that comes when no dialog is open must not quit the engine.
  if (!dialogOpen_) return;
  dialogOpen_ = false;
  Log::Info("exit dialog confirmed: quitting");
  if (engine_) engine_->Quit();
}

void WindowHost::CancelDialog() {
  if (!dialogOpen_) return;
  dialogOpen_ = false;
  Log::Info("exit dialog cancelled");
}

}  // namespace quandelle
