// The failure of a download, thrown by every part of the downloader.
#pragma once

#include <stdexcept>

namespace quandelle {

// A failure of a download: the connection step, a block, or the side files.
class DownloadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quandelle
