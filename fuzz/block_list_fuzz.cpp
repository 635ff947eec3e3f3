// The downloader's side file readers on any bytes: a partial download of a
// file served on 127.0.0.1 is resumed with the input as its block list
// (file.bin.cfg beside a partial file of the full length) and, after the
// input's first NUL byte, its record of which file it is (file.bin.vfg).
// The download ends, finished or failed, within a bound; it never hangs, and
// it never writes outside its folder. The readers have no entry point of
// their own: they run in the download's connection step.
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "fuzz_support.h"
#include "update/download.h"

using namespace quandelle;
namespace fs = std::filesystem;

namespace {

// Three blocks of 256 KiB, the last one short.
constexpr int64_t kLength = 600000;

// Serves kLength bytes at any path, honouring one byte range.
class Server {
 public:
  Server() : content_(static_cast<size_t>(kLength), '\0') {
    for (size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>(i * 131 + 7);
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      auto& request = const_cast<httplib::Request&>(req);
      int64_t first = 0;
      int64_t last = kLength - 1;
      if (!req.ranges.empty()) {
        first = req.ranges[0].first;
        if (req.ranges[0].second >= 0) last = std::min<int64_t>(req.ranges[0].second, kLength - 1);
        request.ranges.clear();
        if (first < 0 || first > last) {
          res.status = 416;
          res.set_header("Content-Range", "bytes */" + std::to_string(kLength));
          return;
        }
        res.status = 206;
        res.set_header("Content-Range",
                       "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(kLength));
      }
      res.set_content(content_.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1)),
                      "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/file.bin"; }

 private:
  std::string content_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Server* server = [] {
    fuzz::QuietLog();
    return new Server();
  }();
  const fs::path root = fuzz::ScratchFolder("block-list");
  const fs::path folder = root / "downloads";
  fuzz::EmptyFolder(folder);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  fuzz::WriteFile(folder / "file.bin.cfg", input.substr(0, nul));
  if (nul != std::string_view::npos) fuzz::WriteFile(folder / "file.bin.vfg", input.substr(nul + 1));
  fuzz::WriteFile(folder / "file.bin.tfg", "");
  fs::resize_file(folder / "file.bin.tfg", kLength);

  {
    Download download(server->Url());
    download.SetDirectoryName(folder.string() + "/");
    download.SetThreadCount(2);
    Download::Tuning tuning;
    tuning.readRetries = 0;
    tuning.stallTimeout = std::chrono::milliseconds(2000);
    download.SetTuning(tuning);
    download.Start();
    fuzz::Require(download.WaitForEnd(std::chrono::seconds(10)), "the download ends");
  }
  for (const auto& entry : fs::directory_iterator(root))
    fuzz::Require(entry.path() == folder, "nothing is written outside the download's folder");
  return 0;
}
