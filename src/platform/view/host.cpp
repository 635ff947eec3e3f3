/*
 * Answers calls to the app's native shell on the desktop by matching the method name exactly: some
 * calls are only logged, two return a value, and an unknown name is logged and gets an empty
 * string.
 */
#include "platform/view/host.h"

#include "platform/core/engine.h"
#include "platform/core/log.h"

namespace quandelle {

HostActivity* HostActivity::Of(const Engine& engine) { return engine.GetBackends().host.get(); }

std::string DesktopHost::Call(const std::string& method, const std::vector<std::string>& args) {
  // A missing argument reads as an empty string instead of indexing past the end.
  auto arg = [&](size_t i) { return i < args.size() ? args[i] : std::string(); };
  if (method == "toastMessage") {
    Log::Info("toast: " + arg(0));
  } else if (method == "showExitDialog") {
    Log::Info("exit dialog: " + arg(0));
  } else if (method == "getExternalStoragetDirectory") {
    return externalStorage_;
  } else if (method == "checkAppInstalled") {
    return "false";
  } else {
    // Web pages, stores and packages are not opened from the desktop player.
    Log::Info("host call " + method + " ignored on the desktop");
  }
  return "";
}

}  // namespace quandelle
