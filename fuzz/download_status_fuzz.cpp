// The downloader's handling of what a server answers, on any answers: a
// server on 127.0.0.1 answers each request by the next six bytes of the
// input (after the file's length in the first two): the status, the
// Content-Length it announces, the Content-Range it gives, how much of the
// body it sends, a Location and an ETag. Once the input runs out it answers
// as a content server does. The file's byte at offset i is always
// Byte(i), whatever range an answer says it holds, so that a server which
// names the wrong range is one the downloader must refuse. What must hold:
//   - the download ends, finished or failed, within 10 s;
//   - it finishes only when the answer it connected with was 200 or 206,
//     and then the file has the length announced and every byte right, with
//     no side file left;
//   - an answer of another status fails it with that status named, and
//     leaves no file;
//   - nothing is written outside its folder.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "fuzz_support.h"
#include "update/download.h"

using namespace quandelle;
namespace fs = std::filesystem;

namespace {

char Byte(int64_t i) { return static_cast<char>((i * 131 + 7) & 0xFF); }

// Statuses worth meeting often; other bytes give any status of 200 to 599.
constexpr int kStatuses[] = {200, 206, 204, 302, 303, 304, 399, 404, 416, 429, 500, 503};
constexpr size_t kAnswerSize = 6;

class Server {
 public:
  Server() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    fuzz::Require(::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                      ::listen(listener_, 64) == 0 &&
                      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) == 0,
                  "the server listens on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // The file of the current run: a request of an earlier run's that comes
  // late is not answered.
  std::string Url() {
    std::lock_guard lock(mutex_);
    return "http://127.0.0.1:" + std::to_string(port_) + Folder() + "file.bin";
  }

  // The answers of the next run: `script` read six bytes an answer.
  void Begin(std::string script, int64_t length) {
    std::lock_guard lock(mutex_);
    ++run_;
    script_ = std::move(script);
    next_ = 0;
    length_ = length;
    connectStatus_ = 0;
    rangedSeen_ = false;
  }
  // The status of the last answer to a request without a range before the
  // first ranged one: the answer the download connected with.
  int ConnectStatus() {
    std::lock_guard lock(mutex_);
    return connectStatus_;
  }

 private:
  void Serve() {
    for (;;) {
      pollfd waiting{listener_, POLLIN, 0};
      int ready = ::poll(&waiting, 1, 1000);
      if (ready <= 0) continue;  // a time-out, or libFuzzer's timer signal
      int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      Answer(connection);
      ::close(connection);
    }
  }

  std::string Folder() const { return "/run" + std::to_string(run_) + "/"; }

  static bool ParseRange(const std::string& head, int64_t& first, int64_t& last) {
    size_t at = head.find("\r\nRange: bytes=");
    if (at == std::string::npos) return false;
    at += 15;
    size_t dash = head.find('-', at);
    size_t end = head.find("\r\n", at);
    if (dash == std::string::npos || end == std::string::npos || dash > end) return false;
    first = std::stoll(head.substr(at, dash - at));
    last = dash + 1 < end ? std::stoll(head.substr(dash + 1, end - dash - 1)) : -1;
    return true;
  }

  void Answer(int connection) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      pollfd readable{connection, POLLIN, 0};
      int ready = ::poll(&readable, 1, 2000);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return;
      ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      head.append(buffer, static_cast<size_t>(got));
    }
    int64_t first = 0;
    int64_t last = -1;
    const bool ranged = ParseRange(head, first, last);

    std::string scripted;
    int64_t length = 0;
    {
      std::lock_guard lock(mutex_);
      if (head.find(" " + Folder()) == std::string::npos) return;  // an earlier run's
      length = length_;
      if (next_ + kAnswerSize <= script_.size()) scripted = script_.substr(next_, kAnswerSize);
      next_ += kAnswerSize;
    }
    if (!ranged || last < 0 || last >= length) last = length - 1;
    if (!ranged) first = 0;
    const auto b = [&](size_t i) { return static_cast<uint8_t>(scripted[i]); };

    // As a content server answers, unless the script says otherwise.
    int status = ranged ? 206 : 200;
    int64_t from = first;                        // where the body's bytes begin
    int64_t bodySize = std::max<int64_t>(0, last - first + 1);
    std::string announced = std::to_string(bodySize);
    std::string range = ranged ? "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                     std::to_string(length)
                               : "";
    std::string extra;
    int64_t sent = bodySize;
    if (!scripted.empty()) {
      status = b(0) < 2 * std::size(kStatuses) ? kStatuses[b(0) % std::size(kStatuses)] : 200 + b(0) * 401 / 256;
      const int64_t number = b(2) << 8 | b(3);
      switch (b(1) % 6) {
        case 1: announced.clear(); break;
        case 2: announced = "0"; break;
        case 3: announced = std::to_string(number); break;
        case 4: announced = std::to_string(bodySize + 1); break;
        case 5: announced = std::to_string(std::max<int64_t>(0, bodySize - 1)); break;
        default: break;
      }
      switch (b(4) % 6) {
        case 1: range.clear(); break;
        case 2:
          from = first + (number % 1024);
          range = "bytes " + std::to_string(from) + "-" + std::to_string(last) + "/" + std::to_string(length);
          break;
        case 3: range = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(number); break;
        case 4: range = "bytes */" + std::to_string(length); break;
        case 5: range = "items " + std::to_string(number); break;
        default: break;
      }
      if (range.empty()) from = 0;  // without a range, the body is the file from its first byte
      if (b(5) & 1) extra += "Location: \r\n";
      if (b(5) & 2) extra += "Location: again.bin\r\n";
      if (b(5) & 4) extra += "ETag: \"e" + std::to_string(b(5) >> 4) + "\"\r\n";
      if (b(5) & 8) extra += "Retry-After: 0\r\n";
      int64_t promised = 0;
      bool known = !announced.empty() && ParseDecimal(announced, promised);
      sent = known ? promised : bodySize;
      if (b(1) & 0x40) sent /= 2;            // cut short
      if (b(1) & 0x80) sent += 1 + b(3) % 64;  // runs on past what was announced
      sent = std::min<int64_t>(sent, 4 << 20);
    }
    {
      std::lock_guard lock(mutex_);
      if (ranged) rangedSeen_ = true;
      if (!ranged && !rangedSeen_) connectStatus_ = status;
    }
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " Answer\r\n";
    if (show_) std::fprintf(stderr, "%s-> %d %s | %s\n", head.substr(0, head.find("\r\n\r\n") + 2).c_str(), status, range.c_str(), extra.c_str());
    if (!announced.empty()) answer += "Content-Length: " + announced + "\r\n";
    if (!range.empty()) answer += "Content-Range: " + range + "\r\n";
    answer += extra + "Connection: close\r\n\r\n";
    if (head.rfind("HEAD ", 0) != 0) {
      std::string body(static_cast<size_t>(sent), '\0');
      for (int64_t i = 0; i < sent; ++i) body[static_cast<size_t>(i)] = Byte(from + i);
      answer += body;
    }
    const char* data = answer.data();
    size_t left = answer.size();
    while (left > 0) {
      ssize_t put = ::send(connection, data, left, MSG_NOSIGNAL);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return;  // the client went (it reads the head only, or refused the answer)
      data += put;
      left -= static_cast<size_t>(put);
    }
  }

  const bool show_ = std::getenv("SHOW_ANSWERS") != nullptr;  // print every request and answer
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;  // guards the members below
  int run_ = 0;
  std::string script_;
  size_t next_ = 0;
  int64_t length_ = 0;
  int connectStatus_ = 0;
  bool rangedSeen_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Server* server = [] {
    fuzz::QuietLog();
    return new Server();
  }();
  if (size < 2) return 0;
  // Up to a little over two blocks: a resumable download with a short last
  // block, or an empty file.
  const int64_t length = (data[0] << 8 | data[1]) * 9;
  server->Begin(std::string(reinterpret_cast<const char*>(data) + 2, size - 2), length);

  const fs::path root = fuzz::ScratchFolder("download-status");
  const fs::path folder = root / "downloads";
  fuzz::EmptyFolder(folder);
  bool finished = false;
  bool failed = false;
  std::string error;
  std::string target;
  int64_t announced = 0;
  {
    Download download(server->Url());
    download.SetDirectoryName(folder.string() + "/");
    download.SetThreadCount(1 + data[1] % 2);
    download.SetStartAfresh(true);
    Download::Tuning tuning;
    tuning.headerTimeout = std::chrono::milliseconds(2000);
    tuning.connectTimeout = std::chrono::milliseconds(1000);
    tuning.stallTimeout = std::chrono::milliseconds(1000);
    tuning.readRetries = 1;
    tuning.retryDelay = std::chrono::milliseconds(1);
    tuning.maxRetryDelay = std::chrono::milliseconds(2);
    download.SetTuning(tuning);
    download.Start();
    fuzz::Require(download.WaitForEnd(std::chrono::seconds(10)), "the download ends");
    download.Stop();
    finished = download.finish.load();
    failed = download.HasFailed();
    error = download.LastError();
    target = download.Filename();
    announced = download.ContentLength();
  }
  const int status = server->ConnectStatus();
  if (finished) {
    fuzz::Require(status == 200 || status == 206, "a download finishes only from an answer of 200 or 206");
    fuzz::Require(!failed, "a finished download has not failed");
    std::ifstream in(target, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fuzz::Require(static_cast<int64_t>(bytes.size()) == announced, "the file has the length announced");
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] != Byte(static_cast<int64_t>(i))) fuzz::Require(false, "every byte of the file is right");
    }
    for (const char* side : {".tfg", ".cfg", ".vfg", ".cfg.tmp"})
      fuzz::Require(!fs::exists(target + side), "a finished download leaves no side file");
  } else if (status != 0 && status != 200 && status != 206 && error.find("no answer") == std::string::npos) {
    fuzz::Require(failed, "a download that did not finish failed");
    fuzz::Require(error.find("HTTP " + std::to_string(status)) != std::string::npos,
                  "an answer without the file fails with its status named");
    fuzz::Require(!fs::exists(folder / "file.bin") && !fs::exists(folder / "again.bin"),
                  "an answer without the file leaves no file");
  }
  for (const auto& entry : fs::directory_iterator(root))
    fuzz::Require(entry.path() == folder, "nothing is written outside the download's folder");
  return 0;
}
