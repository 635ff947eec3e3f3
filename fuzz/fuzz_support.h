// Shared by the fuzz targets: a quiet log, a scratch folder of the process,
// and a check that stops the run as a crash when a property of the reader
// does not hold (libFuzzer then saves the input).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/core/log.h"

namespace quandelle::fuzz {

// Log lines of the code under test go nowhere: libFuzzer's own report is
// what a run prints.
inline void QuietLog() {
  Log::SetSink([](bool, std::string_view) {});
}

// A folder of this process under the system's temporary folder, made empty
// on the first call.
inline const std::filesystem::path& ScratchFolder(const std::string& target) {
  static const std::filesystem::path folder = [&] {
    auto path = std::filesystem::temp_directory_path() /
                ("quandelle-fuzz-" + target + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

inline void WriteFile(const std::filesystem::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Empties `folder` (made when missing) but keeps it: on some file systems
// removing a folder costs milliseconds, which would slow a run down tenfold.
inline void EmptyFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) std::filesystem::remove_all(entry.path(), ec);
}

// Stops the run when `holds` is false, naming what did not hold.
inline void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz: property broken: %s\n", what);
  std::abort();
}

}  // namespace quandelle::fuzz
