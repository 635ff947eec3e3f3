/*
 * Sends each log line to one main output, the sink if set and stdout otherwise, and then to the
 * log file if one is open. Info and Error both go through Write, and one mutex covers writing and
 * changing the outputs.
 */
#include "platform/core/log.h"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace quandelle {
namespace {

std::mutex logMutex;  // guards sink and file
Log::Sink sink;
std::ofstream file;

void Write(bool error, std::string_view line) {
  std::lock_guard lock(logMutex);
  if (sink) {
    // Runs with logMutex held, so a sink must not log or change the log's setup itself: the mutex
    // is not recursive.
    sink(error, line);
  } else {
    std::string text = error ? "ERROR: " : "";
    text.append(line).push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  if (file.is_open()) {
    file << (error ? "ERROR: " : "") << line << '\n';
    file.flush();
  }
}

}  // namespace

void Log::Info(std::string_view line) { Write(false, line); }
void Log::Error(std::string_view line) { Write(true, line); }

void Log::SetSink(Sink newSink) {
  std::lock_guard lock(logMutex);
  sink = std::move(newSink);
}

void Log::SetFile(const std::string& path) {
  std::lock_guard lock(logMutex);
  file.close();
  file.open(path, std::ios::app);
  if (!file) throw std::runtime_error("cannot open log file " + path);
}

void Log::Reset() {
  std::lock_guard lock(logMutex);
  sink = nullptr;
  file.close();
}

}  // namespace quandelle
