// The host activity: the app's native shell, reached by method name with
// string arguments.
//
// An engine's host (Backends::host, chosen by app/ at start-up or by a
// test); none when the engine was built without one. Main thread. The
// desktop host shows toasts in the log, logs the exit dialog, reports the
// external storage folder from the settings and opens nothing it was not
// allowed to. The recording host keeps every call for tests and answers
// from a table.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quandelle {

class Engine;

class HostActivity {
 public:
  virtual ~HostActivity() = default;
  // Calls the host method `method`; the answer is a string ("" when the
  // method returns nothing, "true"/"false" for a bool).
  virtual std::string Call(const std::string& method, const std::vector<std::string>& args) = 0;

  // The host of `engine`, or nullptr.
  static HostActivity* Of(const Engine& engine);
};

class DesktopHost : public HostActivity {
 public:
  // `externalStorage`: the folder reported as external storage, no trailing "/".
  explicit DesktopHost(std::string externalStorage) : externalStorage_(std::move(externalStorage)) {}
  std::string Call(const std::string& method, const std::vector<std::string>& args) override;

 private:
  std::string externalStorage_;
};

class RecordingHost : public HostActivity {
 public:
  struct Call_ {
    std::string method;
    std::vector<std::string> args;
  };
  std::string Call(const std::string& method, const std::vector<std::string>& args) override {
    calls.push_back({method, args});
    auto it = answers.find(method);
    return it == answers.end() ? "" : it->second;
  }
  std::vector<Call_> calls;
  std::map<std::string, std::string> answers;
};

}  // namespace quandelle
