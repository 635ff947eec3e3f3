// FileIdentity: what tells one version of a local file from another without
// reading it (device, inode, size, modification time to the nanosecond).
// The caches of decoded files (model packages, audio clips) key their
// entries by it, so that a file written anew is decoded anew.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quandelle {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modifiedNs = 0;
  bool operator==(const FileIdentity&) const = default;

  // The identity of `file` now; nullopt for anything but a regular file (a
  // FIFO or a device gives other bytes on every read), or when it cannot be
  // had.
  static std::optional<FileIdentity> Of(const std::string& file) {
    struct stat st;
    if (file.empty() || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, st.st_size,
                        static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  }
};

}  // namespace quandelle
