// The engine log: ordinary lines and error lines, nothing else.
//
// Process-wide. Any thread may write; lines are written whole, one at a time.
// By default lines go to stdout as they are written (error lines with the
// prefix "ERROR: "); a sink set by the host or a test replaces stdout, and a
// file can be added beside it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quandelle {

class Log {
 public:
  using Sink = std::function<void(bool error, std::string_view line)>;

  static void Info(std::string_view line);
  static void Error(std::string_view line);

  // Replaces the stdout sink; an empty sink restores stdout.
  static void SetSink(Sink sink);
  // Also appends every line to `path`. Throws std::runtime_error when the
  // file cannot be opened.
  static void SetFile(const std::string& path);
  // Back to stdout only.
  static void Reset();
};

}  // namespace quandelle
