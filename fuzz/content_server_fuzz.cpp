// The content server on any raw request bytes: one server (ContentServer,
// as `quandelle serve` runs it) over a scratch content root on 127.0.0.1;
// each input is sent as it is on a fresh connection, which is then closed for
// writing, and the answers are read to the end. Its connection handling,
// the library's request parsing, the routing and the file answers all run
// on what the input holds. "@etag" in the input stands for the served
// file's current ETag, which the fuzzer could not guess (the files' times
// are fixed, so their Last-Modified is in the dictionary).
//
// What must hold besides "no crash, no leak, no hang":
// - the server answers and closes the connection within 5 s, with at most
//   64 MiB of answers;
// - every answer starts with an HTTP/1.1 status line;
// - the first answer, when it names a file (Content-Disposition), names one
//   inside the root (a link leading out of it is never served), and for a
//   GET its body is that file or the part its Content-Range announces;
//   a Content-Range lies inside the file and Content-Length is what it
//   announces; a 416 announces "bytes */LENGTH" of a served file.
#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "update/content_server.h"

using namespace quandelle;
namespace fs = std::filesystem;

namespace {

constexpr auto kAnswerBound = std::chrono::seconds(5);
constexpr size_t kAnswerBytesBound = size_t(64) << 20;
// 2024-01-02 03:04:05 UTC: "Tue, 02 Jan 2024 03:04:05 GMT".
constexpr time_t kFileTime = 1704164645;

struct Site {
  std::unique_ptr<ContentServer> server;
  std::map<std::string, std::string> files;  // by the name answers give them
  std::string etag;                          // of files/b1/book1.zip
};

std::string Pattern(size_t length, unsigned seed) {
  std::string s(length, '\0');
  for (size_t i = 0; i < length; ++i) s[i] = char(i * 131 + seed);
  return s;
}

void Put(Site& site, const fs::path& root, const std::string& relative, const std::string& content) {
  const fs::path path = root / relative;
  fs::create_directories(path.parent_path());
  fuzz::WriteFile(path, content);
  const struct timespec times[2] = {{kFileTime, 0}, {kFileTime, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  site.files[path.filename().string()] = content;
}

Site& TheSite() {
  static Site* site = [] {
    fuzz::QuietLog();
    auto* s = new Site;
    const fs::path root = fuzz::ScratchFolder("content-server") / "root";
    Put(*s, root, "books/b1/manifest.json",
        R"([{"versions":1,"filetype":"1","abbrbook_name":"book1"},)"
        R"({"versions":2,"filetype":2,"abbrbook_name":"rex","fileurl":"http://elsewhere/rex.pak3d"}])");
    Put(*s, root, "books/b1/files/book1.zip", Pattern(4099, 7));
    Put(*s, root, "books/b1/files/empty.pak3d", "");
    Put(*s, root, "pictures/intro/p1.png", Pattern(300, 3));
    Put(*s, root, "pictures/p2.jpg", "j");
    // A file outside the root and a link to it under a served name.
    fuzz::WriteFile(root.parent_path() / "secret.zip", "not to be served");
    fs::create_symlink(root.parent_path() / "secret.zip", root / "books/b1/files/out.zip");
    ContentServer::Options options;
    options.root = root.string();
    options.port = 0;
    options.requestDeadline = std::chrono::milliseconds(2000);
    options.idleTimeout = std::chrono::milliseconds(1000);
    s->server = std::make_unique<ContentServer>(options);
    const int port = s->server->Start();
    httplib::Client client("127.0.0.1", port);
    auto head = client.Head((options.basePath + "files/b1/book1.zip").c_str());
    fuzz::Require(head && head->has_header("ETag"), "the server answers its own file with an ETag");
    s->etag = head->get_header_value("ETag");
    return s;
  }();
  return *site;
}

// Sends `request`, closes the connection for writing, and reads until the
// server closes it. False when that takes longer than kAnswerBound.
bool Exchange(int port, const std::string& request, std::string& answer) {
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  fuzz::Require(sock >= 0, "a socket can be made");
  // Each connection comes from the next of 64 K loopback addresses: this
  // side closes first, so its ports wait out TIME_WAIT, and thousands of
  // connections a second from one address would run out of ports.
  static uint32_t connections = 0;
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_addr.s_addr = htonl(0x7f010000u | (++connections & 0xffffu));
  fuzz::Require(::bind(sock, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0,
                "a loopback source address can be bound");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto deadline = std::chrono::steady_clock::now() + kAnswerBound;
  int error = ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
  // A signal (libFuzzer's timer) that interrupts connect leaves the
  // connection to complete on its own: wait for it within the bound.
  if (error == EINTR) {
    pollfd fd{sock, POLLOUT, 0};
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const int ready = ::poll(&fd, 1, int(std::max<long long>(0, left.count())));
      if (ready > 0) {
        socklen_t length = sizeof error;
        ::getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length);
        break;
      }
      if (ready == 0) {
        error = ETIMEDOUT;
        break;
      }
      if (errno != EINTR) {
        error = errno;
        break;
      }
    }
  }
  if (error != 0) {
    std::fprintf(stderr, "connect: %s\n", std::strerror(error));
    fuzz::Require(false, "the server takes the connection");
  }
  ::fcntl(sock, F_SETFL, O_NONBLOCK);
  size_t sent = 0;
  bool writing = true;
  if (request.empty()) {
    ::shutdown(sock, SHUT_WR);
    writing = false;
  }
  char buffer[65536];
  bool done = false;
  while (!done) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd{sock, short(POLLIN | (writing ? POLLOUT : 0)), 0};
    if (::poll(&fd, 1, int(left.count())) <= 0) continue;
    if (writing && (fd.revents & POLLOUT)) {
      const ssize_t n = ::send(sock, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += size_t(n);
      // The server may close before taking everything (an answer that ends
      // the connection): what it sent is still read.
      if (sent == request.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        ::shutdown(sock, SHUT_WR);
        writing = false;
      }
    }
    if (fd.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
      if (n > 0) {
        answer.append(buffer, size_t(n));
        fuzz::Require(answer.size() <= kAnswerBytesBound, "the answers are bounded");
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        done = true;  // closed, or reset after an answer that ended the connection
      }
    }
  }
  ::close(sock);
  return done;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool ParseU64(const std::string& s, uint64_t& v) {
  if (s.empty() || s.size() > 19 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  v = std::stoull(s);
  return true;
}

// Checks the first answer in `answer` (nothing when it is not whole). `get`
// and `head`: what the first request's line begins with.
void CheckFirstAnswer(const Site& site, const std::string& answer, bool get, bool head) {
  const size_t end = answer.find("\r\n\r\n");
  if (end == std::string::npos) return;
  std::multimap<std::string, std::string> headers;
  size_t line = answer.find("\r\n");
  const std::string status = answer.substr(9, 3);
  while (line < end) {
    const size_t next = answer.find("\r\n", line + 2);
    const std::string text = answer.substr(line + 2, next - line - 2);
    const size_t colon = text.find(':');
    fuzz::Require(colon != std::string::npos, "an answer's header lines are name: value");
    headers.emplace(Lower(text.substr(0, colon)), httplib::detail::trim_copy(text.substr(colon + 1)));
    line = next;
  }
  auto one = [&](const char* name) -> std::string {
    fuzz::Require(headers.count(name) <= 1, "an answer carries each of its headers once");
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  };
  const std::string disposition = one("content-disposition"), range = one("content-range");
  const std::string lengthText = one("content-length");
  if (status == "416") {
    fuzz::Require(disposition.empty(), "a 416 names no file");
    // The library's own 416 to a Range it cannot read stays for methods
    // other than GET and HEAD, which are never answered with a file.
    if (range.empty() && !get && !head) return;
    uint64_t total = 0;
    fuzz::Require(range.rfind("bytes */", 0) == 0 && ParseU64(range.substr(8), total),
                  "a 416 announces bytes */LENGTH");
    bool served = false;
    for (const auto& [name, content] : site.files) served = served || content.size() == total;
    fuzz::Require(served, "a 416 announces the length of a served file");
    return;
  }
  if (disposition.empty()) {
    fuzz::Require(status != "206", "a part names its file");
    return;
  }
  const std::string prefix = "attachment; filename=\"";
  fuzz::Require(disposition.rfind(prefix, 0) == 0 && disposition.back() == '"', "Content-Disposition names a file");
  const auto file = site.files.find(disposition.substr(prefix.size(), disposition.size() - prefix.size() - 1));
  fuzz::Require(file != site.files.end(), "only files inside the root are served");
  const std::string& content = file->second;
  uint64_t length = 0;
  fuzz::Require(ParseU64(lengthText, length), "a file's answer has a Content-Length");
  uint64_t first = 0;
  if (status == "206") {
    uint64_t last = 0, total = 0;
    const size_t dash = range.find('-'), slash = range.find('/');
    fuzz::Require(range.rfind("bytes ", 0) == 0 && dash != std::string::npos && slash != std::string::npos &&
                      dash < slash && ParseU64(range.substr(6, dash - 6), first) &&
                      ParseU64(range.substr(dash + 1, slash - dash - 1), last) && ParseU64(range.substr(slash + 1), total),
                  "a 206 announces bytes FIRST-LAST/LENGTH");
    fuzz::Require(total == content.size() && first <= last && last < total, "the announced part lies inside the file");
    fuzz::Require(length == last - first + 1, "Content-Length is the announced part's");
  } else {
    fuzz::Require(status == "200", "a file is answered 200, 206 or 416");
    fuzz::Require(range.empty() && length == content.size(), "a whole file's answer is the file's length");
  }
  if (get && answer.size() >= end + 4 + length)
    fuzz::Require(answer.compare(end + 4, length, content, first, length) == 0, "the body is the file's bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Site& site = TheSite();
  std::string request(reinterpret_cast<const char*>(data), size);
  for (size_t at = 0; (at = request.find("@etag", at)) != std::string::npos; at += site.etag.size())
    request.replace(at, 5, site.etag);
  std::string answer;
  const bool answered = Exchange(site.server->Port(), request, answer);
  // Replaying a finding with SHOW_ANSWERS=1 prints what the server sent.
  static const bool show = std::getenv("SHOW_ANSWERS") != nullptr;
  if (show) std::fprintf(stderr, "--- %zu bytes of answers:\n%s\n---\n", answer.size(), answer.c_str());
  fuzz::Require(answered, "the server answers and closes within 5 s");
  if (answer.empty()) return 0;
  fuzz::Require(answer.rfind("HTTP/1.1 ", 0) == 0 && answer.size() >= 12, "an answer starts with a status line");
  CheckFirstAnswer(site, answer, request.rfind("GET ", 0) == 0, request.rfind("HEAD ", 0) == 0);
  return 0;
}
