// The content server on 127.0.0.1: what it serves and what it refuses.
#include "update/content_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>

#include "platform/core/log.h"
#include "test_support.h"
#include "update/download.h"

namespace quandelle {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A raw TCP connection to 127.0.0.1:`port` from the loopback address
// `source`: another source address stands for another client.
class RawClient {
 public:
  RawClient(const std::string& source, int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
      throw std::runtime_error("cannot connect from " + source + ": " + std::strerror(errno));
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Sends `text`; a connection the server closed is no failure here.
  void Send(const std::string& text) { (void)::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  // Whether the server answered or closed within `ms`.
  bool Answered(int ms) const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }
  // What the server has sent within `ms` (at most one read).
  std::string ReadSome(int ms) {
    char buffer[65536];
    ssize_t got = Answered(ms) ? ::recv(fd_, buffer, sizeof buffer, 0) : 0;
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
  }
  // Everything the server sends until it closes, or until `ms` pass
  // without a byte.
  std::string ReadToEnd(int ms = 20000) {
    std::string text;
    char buffer[65536];
    while (Answered(ms)) {
      ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      text.append(buffer, static_cast<size_t>(got));
    }
    return text;
  }

 private:
  int fd_;
};

// Counts the answers ("HTTP/1.1 ") in a stream of them.
int CountAnswers(const std::string& text) {
  int n = 0;
  for (size_t at = text.find("HTTP/1.1 "); at != std::string::npos; at = text.find("HTTP/1.1 ", at + 1)) ++n;
  return n;
}

// Sets the modification time of `path` to `seconds`.`nanoseconds` after the
// epoch.
void SetModified(const fs::path& path, time_t seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << std::strerror(errno);
}

// Puts `content` in place of the file at `path` the way a file is
// published: written beside it, then renamed over it.
void ReplaceByRename(const fs::path& path, const std::string& content) {
  const fs::path spare = path.string() + ".new";
  testing::WriteFile(spare, content);
  fs::rename(spare, path);
}

// A relay on 127.0.0.1 in front of a server that holds each answer to a
// ranged request once `gate` bytes of it have passed, so that a download is
// cut at a known place. Answers to requests without a Range pass freely.
class GateProxy {
 public:
  GateProxy(int serverPort, int64_t gate) : serverPort_(serverPort), gate_(gate) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_, 64) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error(std::string("cannot listen: ") + std::strerror(errno));
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }

  ~GateProxy() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
      for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    }
    changed_.notify_all();
    ::shutdown(listen_, SHUT_RDWR);
    acceptor_.join();
    for (auto& thread : relays_) thread.join();
    ::close(listen_);
  }
  GateProxy(const GateProxy&) = delete;
  GateProxy& operator=(const GateProxy&) = delete;

  int Port() const { return port_; }
  // Waits until an answer is held; false when none is within 20 s.
  bool WaitHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return held_ > 0; });
  }
  // The held answers go on, and none is held from now on.
  void Open() { Lift(false); }
  // The held answers' connections are closed, and none is held from now on.
  void CutHeld() { Lift(true); }

 private:
  void Lift(bool cut) {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
      cut_ = cut;
    }
    changed_.notify_all();
  }

  void Accept() {
    for (;;) {
      int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0 && errno == EINTR) continue;
      if (client < 0) return;
      std::lock_guard lock(mutex_);
      if (ending_) {
        ::close(client);
        return;
      }
      sockets_.push_back(client);
      relays_.emplace_back([this, client] { Relay(client); });
    }
  }

  static bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
      ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      data += sent;
      size -= static_cast<size_t>(sent);
    }
    return true;
  }

  // Waits while an answer that has passed the gate must be held; false when
  // its connection is to end.
  bool PassGate() {
    std::unique_lock lock(mutex_);
    if (open_) return true;
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_ || ending_; });
    --held_;
    return !ending_ && !cut_;
  }

  void Relay(int client) {
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(serverPort_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    {
      std::lock_guard lock(mutex_);
      if (server >= 0) sockets_.push_back(server);
    }
    bool connected = server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    std::string request;  // what the client sent, until it is known to be ranged
    bool ranged = false;
    int64_t passed = 0;  // bytes of answers passed to the client
    char buffer[65536];
    while (connected) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents != 0) {
        ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        if (!ranged) {
          request.append(buffer, static_cast<size_t>(got));
          std::transform(request.begin(), request.end(), request.begin(), ::tolower);
          ranged = request.find("\r\nrange:") != std::string::npos;
        }
        if (!SendAll(server, buffer, static_cast<size_t>(got))) break;
      }
      if (fds[1].revents != 0) {
        size_t want = sizeof buffer;
        if (ranged && passed >= gate_ && !PassGate()) break;
        if (ranged && passed < gate_) want = std::min<size_t>(want, static_cast<size_t>(gate_ - passed));
        ssize_t got = ::recv(server, buffer, want, 0);
        if (got <= 0 || !SendAll(client, buffer, static_cast<size_t>(got))) break;
        passed += got;
      }
    }
    std::lock_guard lock(mutex_);
    for (int fd : {client, server}) {
      if (fd < 0) continue;
      sockets_.erase(std::find(sockets_.begin(), sockets_.end(), fd));
      ::close(fd);
    }
  }

  const int serverPort_;
  const int64_t gate_;
  int listen_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> relays_;  // changed by the acceptor only, until it ends
  std::mutex mutex_;                 // guards everything below
  std::condition_variable changed_;
  std::vector<int> sockets_;  // every open socket of a relay
  bool open_ = false, cut_ = false, ending_ = false;
  int held_ = 0;  // answers being held
};

class ContentServerTest : public ::testing::Test {
 protected:
  ContentServerTest() {
    fs::create_directories(root / "books/7/files");
    fs::create_directories(root / "pictures/tuse");
    testing::WriteFile(root / "books/7/manifest.json", R"([{"versions": 1, "filetype": "2", "abbrbook_name": "rex"}])");
    testing::WriteFile(root / "books/7/files/rex.pak3d", content);
    testing::WriteFile(root / "pictures/tuse/tuse1.png", "png");
    Log::SetSink([this](bool error, std::string_view line) {
      std::lock_guard lock(logMutex);
      if (error) errors.emplace_back(line);
    });
  }

  ~ContentServerTest() override {
    server.reset();
    Log::Reset();
  }

  void Start(ContentServer::Options options = {}) {
    if (options.root.empty()) options.root = root.string();
    options.port = 0;
    server = std::make_unique<ContentServer>(options);
    server->Start();
  }

  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", server->Port());
    client.set_read_timeout(10, 0);
    return client;
  }

  std::vector<std::string> Errors() {
    std::lock_guard lock(logMutex);
    return errors;
  }

  TempDir temp;
  fs::path root = temp.Path() / "server";
  fs::path outside = temp.Path() / "outside";
  std::string content = testing::RandomBytes(1000, 5);
  std::unique_ptr<ContentServer> server;
  std::mutex logMutex;  // guards errors (the server logs from its threads)
  std::vector<std::string> errors;
};

// Links are followed only while their target stays inside the root; a FIFO
// or a folder under a file's name is no regular file.
TEST_F(ContentServerTest, ServesOnlyRegularFilesWhoseRealPathIsInsideTheRoot) {
  fs::create_directories(outside / "files");
  testing::WriteFile(outside / "secret.txt", "secret");
  testing::WriteFile(outside / "files/x.zip", "outside book");
  testing::WriteFile(outside / "manifest.json", "[]");
  fs::create_symlink(outside / "secret.txt", root / "books/7/files/away.zip");
  fs::create_symlink("rex.pak3d", root / "books/7/files/alias.pak3d");
  fs::create_symlink(root / "pictures/tuse/tuse1.png", root / "books/7/files/picture.png");
  fs::create_directory_symlink(outside, root / "books/8");
  fs::create_symlink(outside / "secret.txt", root / "pictures/tuse/tuse2.png");
  fs::create_directory(root / "books/7/files/folder.zip");
  ASSERT_EQ(::mkfifo((root / "books/7/files/pipe.zip").c_str(), 0600), 0);
  const size_t descriptors = testing::OpenDescriptorCount();
  Start();

  struct Case {
    const char* path;
    int status;
    std::string body;
    bool logged;  // a refusal line in the log
  };
  const Case cases[] = {
      {"/pellowa/jsp/files/7/rex.pak3d", 200, content, false},
      {"/pellowa/jsp/files/7/alias.pak3d", 200, content, false},
      {"/pellowa/jsp/files/7/picture.png", 200, "png", false},
      {"/pellowa/jsp/pictures/tuse/tuse1.png", 200, "png", false},
      {"/pellowa/jsp/files/7/away.zip", 404, "", true},
      {"/pellowa/jsp/files/8/x.zip", 404, "", true},
      {"/pellowa/jsp/pictures/tuse/tuse2.png", 404, "", true},
      {"/pellowa/jsp/files/7/folder.zip", 404, "", true},
      {"/pellowa/jsp/files/7/pipe.zip", 404, "", true},
      {"/pellowa/jsp/files/7/missing.zip", 404, "", false},
  };
  httplib::Client client = Client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    size_t before = Errors().size();
    auto answer = client.Get(c.path);
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(answer->body, c.body);
    }
    EXPECT_EQ(answer->body.find("secret"), std::string::npos);
    std::vector<std::string> after = Errors();
    EXPECT_EQ(after.size(), before + (c.logged ? 1 : 0));
    if (c.logged && after.size() > before) {
      EXPECT_NE(after.back().find("refused"), std::string::npos) << after.back();
    }
  }

  // The manifest of a linked book folder that leads outside is refused too.
  auto manifest = client.Post("/pellowa/jsp/ltf/ltf.jsp", "book_id=8", "application/x-www-form-urlencoded");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->status, 404);
  manifest = client.Post("/pellowa/jsp/ltf/ltf.jsp", "book_id=7", "application/x-www-form-urlencoded");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->status, 200);

  // Every file opened, served or refused, and every connection is closed
  // again.
  client.stop();
  server.reset();
  EXPECT_EQ(testing::OpenDescriptorCount(), descriptors);
}

// The book list names the books whose manifest would be served: not a
// folder without one, nor a linked folder that leads out of the root.
TEST_F(ContentServerTest, TheBookListNamesTheBooksWhoseManifestIsServed) {
  fs::create_directories(root / "books/Akonglong");
  testing::WriteFile(root / "books/Akonglong/manifest.json", "[]");
  fs::create_directories(root / "books/empty/files");
  fs::create_directories(outside);
  testing::WriteFile(outside / "manifest.json", "[]");
  fs::create_directory_symlink(outside, root / "books/away");
  Start();
  auto answer = Client().Get("/pellowa/jsp/books.json");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(nlohmann::json::parse(answer->body), nlohmann::json({"7", "Akonglong"}));
}

// A root given through a link is the folder it leads to.
TEST_F(ContentServerTest, ARootReachedThroughALinkServesItsFiles) {
  fs::create_directory_symlink(root, temp.Path() / "link");
  ContentServer::Options options;
  options.root = (temp.Path() / "link").string();
  Start(options);
  auto answer = Client().Get("/pellowa/jsp/files/7/rex.pak3d");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, content);
}

// With a web root, a browser player's files are served at "/" beside the
// books (the folder's page for a folder), with their types and shown rather
// than downloaded; every answer, the books' too, carries the cross-origin
// isolation headers the player's threads need; nothing outside the web root
// is reached. Without one, "/" is not served and no answer isolates.
TEST_F(ContentServerTest, AWebRootIsServedBesideTheBooksCrossOriginIsolated) {
  const fs::path web = temp.Path() / "web";
  fs::create_directories(web / "sub");
  testing::WriteFile(web / "index.html", "<html>");
  testing::WriteFile(web / "quandelle.wasm", "wasm");
  testing::WriteFile(web / "quandelle.js", "js");
  testing::WriteFile(web / "sub/index.html", "sub");
  testing::WriteFile(temp.Path() / "secret.txt", "secret");
  fs::create_symlink(temp.Path() / "secret.txt", web / "away.js");
  ContentServer::Options options;
  options.webRoot = web.string();
  Start(options);

  struct Case {
    const char* path;
    int status;
    std::string body;
    const char* type;
    bool download;  // named in Content-Disposition
  };
  const Case cases[] = {
      {"/", 200, "<html>", "text/html; charset=utf-8", false},
      {"/index.html", 200, "<html>", "text/html; charset=utf-8", false},
      {"/quandelle.wasm", 200, "wasm", "application/wasm", false},
      {"/quandelle.js", 200, "js", "text/javascript", false},
      {"/sub/", 200, "sub", "text/html; charset=utf-8", false},
      {"/pellowa/jsp/files/7/rex.pak3d", 200, content, "application/octet-stream", true},
      {"/pellowa/jsp/index.html", 404, "", "", false},
      {"/../secret.txt", 404, "", "", false},
      {"/away.js", 404, "", "", false},
      {"/missing.js", 404, "", "", false},
  };
  httplib::Client client = Client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto answer = client.Get(c.path);
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(answer->body, c.body);
      EXPECT_EQ(answer->get_header_value("Content-Type"), c.type);
      EXPECT_EQ(answer->has_header("Content-Disposition"), c.download);
    }
    EXPECT_EQ(answer->body.find("secret"), std::string::npos);
    EXPECT_EQ(answer->get_header_value("Cross-Origin-Opener-Policy"), "same-origin");
    EXPECT_EQ(answer->get_header_value("Cross-Origin-Embedder-Policy"), "require-corp");
  }

  server.reset();
  Start();
  for (const char* path : {"/", "/pellowa/jsp/files/7/rex.pak3d"}) {
    SCOPED_TRACE(path);
    auto answer = Client().Get(path);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, std::string(path) == "/" ? 404 : 200);
    EXPECT_FALSE(answer->has_header("Cross-Origin-Opener-Policy"));
  }
}

// A web root that is not a folder is refused when the server starts.
TEST_F(ContentServerTest, AWebRootThatIsNoFolderIsRefused) {
  ContentServer::Options options;
  options.root = root.string();
  options.webRoot = (temp.Path() / "missing").string();
  server = std::make_unique<ContentServer>(options);
  EXPECT_THROW(server->Start(), std::runtime_error);
  testing::WriteFile(temp.Path() / "file", "x");
  options.webRoot = (temp.Path() / "file").string();
  server = std::make_unique<ContentServer>(options);
  EXPECT_THROW(server->Start(), std::runtime_error);
}

// A web file's precompressed copy (NAME.br, NAME.gz) is sent with its
// encoding and the file's own type when the request takes that encoding,
// brotli first; otherwise the file itself. A copy without its file is not
// served under the file's name.
TEST_F(ContentServerTest, AWebFilesPrecompressedCopyIsSentWhenItsEncodingIsAccepted) {
  const fs::path web = temp.Path() / "web";
  fs::create_directories(web);
  testing::WriteFile(web / "quandelle.wasm", "wasm");
  testing::WriteFile(web / "quandelle.wasm.br", "BR");
  testing::WriteFile(web / "quandelle.wasm.gz", "GZ");
  testing::WriteFile(web / "quandelle.js", "js");
  testing::WriteFile(web / "quandelle.js.gz", "GZ");
  testing::WriteFile(web / "gone.js.br", "BR");
  ContentServer::Options options;
  options.webRoot = web.string();
  Start(options);

  struct Case {
    const char* path;
    const char* accepted;  // Accept-Encoding; empty: none
    int status;
    std::string body;
    const char* encoding;  // Content-Encoding; empty: none
  };
  const Case cases[] = {
      {"/quandelle.wasm", "gzip, deflate, br", 200, "BR", "br"},
      {"/quandelle.wasm", "gzip, deflate", 200, "GZ", "gzip"},
      {"/quandelle.wasm", "br;q=0, gzip;q=0.5", 200, "GZ", "gzip"},
      {"/quandelle.wasm", "", 200, "wasm", ""},
      {"/quandelle.js", "br", 200, "js", ""},
      {"/quandelle.js", " gzip ", 200, "GZ", "gzip"},
      {"/gone.js", "br", 404, "", ""},
  };
  httplib::Client client = Client();
  client.set_decompress(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " with " + c.accepted);
    httplib::Headers headers;
    if (*c.accepted) headers.emplace("Accept-Encoding", c.accepted);
    auto answer = client.Get(c.path, headers);
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, c.status);
    if (c.status != 200) continue;
    EXPECT_EQ(answer->body, c.body);
    EXPECT_EQ(answer->get_header_value("Content-Encoding"), c.encoding);
    EXPECT_EQ(answer->get_header_value("Content-Type"),
              std::string(c.path).ends_with(".wasm") ? "application/wasm" : "text/javascript");
    EXPECT_EQ(answer->get_header_value("Vary"), "Accept-Encoding");
  }
}

// Each Range header gets one answer no longer than the file, announcing
// exactly what it sends.
TEST_F(ContentServerTest, RangesAreClampedCoalescedOrRefusedWith416) {
  Start();
  std::string hundredCopies = "bytes=0-9";
  for (int i = 1; i < 100; ++i) hundredCopies += ",0-9";
  struct Case {
    std::string range;  // "" for none
    int status;
    std::string contentRange;  // "" for none
    size_t first, count;       // the bytes of the file in the body
  };
  const Case cases[] = {
      {"", 200, "", 0, 1000},
      {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
      {"BYTES=0-0", 206, "bytes 0-0/1000", 0, 1},
      {"bytes=990-", 206, "bytes 990-999/1000", 990, 10},
      {"bytes=-100", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=900-1999", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=0-99999999999999999999", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=2000-3000", 416, "bytes */1000", 0, 0},
      {"bytes=1000-", 416, "bytes */1000", 0, 0},
      {"bytes=-0", 416, "bytes */1000", 0, 0},
      {"bytes=99999999999999999999-", 416, "bytes */1000", 0, 0},
      {hundredCopies, 206, "bytes 0-9/1000", 0, 10},
      {"bytes=0-9, 20-29", 206, "bytes 0-29/1000", 0, 30},
      {"bytes=0-9,5000-6000", 206, "bytes 0-9/1000", 0, 10},
      {"bytes=5-3", 416, "bytes */1000", 0, 0},
      {"bytes=abc", 416, "bytes */1000", 0, 0},
      {"bytes=,", 416, "bytes */1000", 0, 0},
      {"items=0-5", 200, "", 0, 1000},
  };
  httplib::Client client = Client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range.substr(0, 40));
    httplib::Headers headers;
    if (!c.range.empty()) headers.emplace("Range", c.range);
    auto answer = client.Get("/pellowa/jsp/files/7/rex.pak3d", headers);
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->get_header_value("Content-Range"), c.contentRange);
    EXPECT_EQ(answer->body, content.substr(c.first, c.count));
    EXPECT_EQ(answer->get_header_value("Content-Length"), std::to_string(c.count));
  }
  // A manifest request is no file: a Range header does not touch it.
  auto manifest = client.Post("/pellowa/jsp/ltf/ltf.jsp", {{"Range", "bytes=0-5"}}, "book_id=7",
                              "application/x-www-form-urlencoded");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->status, 200);
  EXPECT_EQ(manifest->get_header_value("Content-Range"), "");
  EXPECT_EQ(manifest->body.front(), '[');
}

// An empty file is served as a file of length 0: each answer says so (a
// client has no other way to know where it ends on a kept-alive connection),
// and the connection goes on to the next request.
TEST_F(ContentServerTest, AnEmptyFileIsAnsweredWithALengthOfZero) {
  testing::WriteFile(root / "books/7/files/empty.zip", "");
  Start();
  const std::string path = "/pellowa/jsp/files/7/empty.zip";
  struct Case {
    bool head;
    std::string range;  // "" for none
    int status;
    std::string contentRange;  // "" for none
  };
  const Case cases[] = {
      {false, "", 200, ""},
      {true, "", 200, ""},
      {false, "bytes=0-", 416, "bytes */0"},
      {false, "bytes=-5", 416, "bytes */0"},
  };
  httplib::Client client = Client();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.head ? "HEAD " : "GET ") + c.range);
    httplib::Headers headers;
    if (!c.range.empty()) headers.emplace("Range", c.range);
    auto answer = c.head ? client.Head(path.c_str(), headers) : client.Get(path.c_str(), headers);
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->get_header_value("Content-Range"), c.contentRange);
    EXPECT_EQ(answer->get_header_value("Content-Length"), "0");
    EXPECT_EQ(answer->body, "");
  }
  // The request the fuzz target found, with the next one behind it.
  RawClient pipelined("127.0.0.1", server->Port());
  pipelined.Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" +
                 "GET /pellowa/jsp/pictures/tuse/tuse1.png HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const std::string text = pipelined.ReadToEnd();
  EXPECT_EQ(CountAnswers(text), 2) << text;
  EXPECT_NE(text.find("\r\nContent-Length: 0\r\n"), std::string::npos) << text;
}

// Lengths and offsets past 4 GiB: a sparse file of 5 GiB with known bytes
// at its end.
TEST_F(ContentServerTest, FilesOfFiveGibibytesAreServedWithTheirLengthAndRanges) {
  const int64_t length = int64_t{5} << 30;
  const std::string tail = "the last twenty bytes";  // 21, the last is at length - 1
  const fs::path big = root / "books/7/files/big.zip";
  testing::WriteFile(big, "");
  fs::resize_file(big, static_cast<uintmax_t>(length));
  {
    std::fstream out(big, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(length - static_cast<int64_t>(tail.size()));
    out << tail;
    ASSERT_TRUE(out);
  }
  Start();
  httplib::Client client = Client();
  auto head = client.Head("/pellowa/jsp/files/7/big.zip");
  ASSERT_TRUE(head) << httplib::to_string(head.error());
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(length));

  struct Case {
    std::string range, contentRange;
    std::string body;
  };
  const std::string end = std::to_string(length - 1) + "/" + std::to_string(length);
  const Case cases[] = {
      {"bytes=" + std::to_string(length - 21) + "-", "bytes " + std::to_string(length - 21) + "-" + end, tail},
      {"bytes=-5", "bytes " + std::to_string(length - 5) + "-" + end, "bytes"},
      {"bytes=" + std::to_string(length - 5) + "-" + std::to_string(length + 1000),
       "bytes " + std::to_string(length - 5) + "-" + end, "bytes"},
      {"bytes=" + std::to_string((int64_t{4} << 30) + 1) + "-" + std::to_string((int64_t{4} << 30) + 4),
       "bytes 4294967297-4294967300/" + std::to_string(length), std::string(4, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    auto answer = client.Get("/pellowa/jsp/files/7/big.zip", {{"Range", c.range}});
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 206);
    EXPECT_EQ(answer->get_header_value("Content-Range"), c.contentRange);
    EXPECT_EQ(answer->body, c.body);
  }
  auto past = client.Get("/pellowa/jsp/files/7/big.zip", {{"Range", "bytes=" + std::to_string(length) + "-"}});
  ASSERT_TRUE(past);
  EXPECT_EQ(past->status, 416);
  EXPECT_EQ(past->get_header_value("Content-Range"), "bytes */" + std::to_string(length));
}

// A burst of connects, all at once, from many clients: the kernel queues
// every one until the server accepts it, so none has to try again (which
// costs a second each). A segment sent again shows a dropped connect.
TEST_F(ContentServerTest, ABurstOfConnectsIsQueuedWithoutLoss) {
  Start();
  constexpr int kClients = 200;
  std::vector<int> fds;
  for (int i = 0; i < kClients; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7f000002 + static_cast<uint32_t>(i / 2));  // 127.0.0.2 and on, two each
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(server->Port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0) << std::strerror(errno);
    int got = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ASSERT_TRUE(got == 0 || errno == EINPROGRESS) << std::strerror(errno);
  }
  const std::string request = "GET /pellowa/jsp/pictures/tuse/tuse1.png HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  std::vector<std::string> answers(kClients);
  std::vector<bool> sent(kClients, false), done(kClients, false);
  int left = kClients;
  for (int round = 0; left > 0 && round < 3000; ++round) {
    std::vector<pollfd> waits;
    for (int i = 0; i < kClients; ++i)
      if (!done[i]) waits.push_back({fds[i], static_cast<short>(sent[i] ? POLLIN : POLLOUT), 0});
    ASSERT_GE(::poll(waits.data(), waits.size(), 10), 0);
    for (int i = 0, w = 0; i < kClients; ++i) {
      if (done[i]) continue;
      const pollfd& p = waits[w++];
      if (p.revents == 0) continue;
      if (!sent[i]) {
        ASSERT_EQ(::send(fds[i], request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        sent[i] = true;
        continue;
      }
      char buffer[4096];
      ssize_t got = ::recv(fds[i], buffer, sizeof buffer, 0);
      if (got > 0) {
        answers[i].append(buffer, static_cast<size_t>(got));
      } else {
        done[i] = true;
        --left;
      }
    }
  }
  int unanswered = 0, retransmitting = 0;
  for (int i = 0; i < kClients; ++i) {
    if (answers[i].rfind("HTTP/1.1 200", 0) != 0) ++unanswered;
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fds[i], IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || info.tcpi_total_retrans != 0)
      ++retransmitting;
    ::close(fds[i]);
  }
  EXPECT_EQ(unanswered, 0);
  EXPECT_EQ(retransmitting, 0);
}

// Two hundred clients from one address trickle header lines, one every 2 s,
// and never finish a request; another client is still served at once.
TEST_F(ContentServerTest, SlowClientsDoNotStopTheServingOfOthers) {
  Start();
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 200; ++i) {
    slow.push_back(std::make_unique<RawClient>("127.0.0.2", server->Port()));
    slow.back()->Send("GET /pellowa/jsp/files/7/rex.pak3d HTTP/1.1\r\n");
  }
  std::atomic<bool> done = false;
  std::thread trickle([&] {
    for (int line = 0; !done; ++line) {
      for (auto& client : slow) client->Send("X-Line-" + std::to_string(line) + ": 1\r\n");
      for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  auto answer = Client().Get("/pellowa/jsp/files/7/rex.pak3d");
  done = true;
  trickle.join();
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, content);
}

// Slow clients spread over eight addresses, each well within its share of
// connections, would hold every connection of the server. Near its cap, an
// address that already has its share of connections waiting for their first
// request gets no more, so that clients that send their requests promptly
// are still served.
TEST_F(ContentServerTest, SlowClientsFromSeveralAddressesLeaveRoomForPromptOnes) {
  Start();
  const ContentServer::Options defaults;
  constexpr int kAddresses = 8;
  const int perAddress = defaults.maxConnections * 5 / 4 / kAddresses;
  ASSERT_LT(perAddress, defaults.maxConnectionsPerClient);
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < perAddress * kAddresses; ++i) {
    slow.push_back(std::make_unique<RawClient>("127.0.0." + std::to_string(2 + i % kAddresses), server->Port()));
    slow.back()->Send("GET /pellowa/jsp/files/7/rex.pak3d HTTP/1.1\r\n");
  }
  // Those beyond three quarters of the cap are refused; once they have
  // been, the server has taken every slow client.
  const size_t held = static_cast<size_t>(defaults.maxConnections * 3 / 4);
  std::vector<bool> answered(slow.size(), false);
  size_t refused = 0;
  for (int round = 0; round < 200 && refused < slow.size() - held; ++round) {
    for (size_t i = 0; i < slow.size(); ++i) {
      if (answered[i] || !slow[i]->Answered(0)) continue;
      answered[i] = true;
      ++refused;
      std::string text = slow[i]->ReadToEnd();
      EXPECT_EQ(text.rfind("HTTP/1.1 503", 0), 0u) << text;
    }
    auto next = std::find(answered.begin(), answered.end(), false);
    if (next != answered.end()) slow[static_cast<size_t>(next - answered.begin())]->Answered(10);
  }
  EXPECT_GE(refused, slow.size() - held - kAddresses) << "about a quarter of the cap is kept free";
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    auto answer = Client().Get("/pellowa/jsp/files/7/rex.pak3d");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 200);
  }
  std::vector<std::string> logged = Errors();
  EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
    return line.find("waiting for their first request") != std::string::npos;
  }));
}

// Near its cap, a connection accepted must send its first request within a
// stricter deadline; those accepted before keep theirs.
TEST_F(ContentServerTest, NearItsCapTheServerGivesNewConnectionsLessTimeForTheirFirstRequest) {
  ContentServer::Options options;
  options.maxConnections = 8;
  options.requestDeadline = std::chrono::seconds(60);
  options.idleTimeout = std::chrono::seconds(60);
  Start(options);
  // Six kept-alive connections, each from its own address, bring the server
  // to three quarters of its cap.
  const std::string request = "GET /pellowa/jsp/pictures/tuse/tuse1.png HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<std::unique_ptr<RawClient>> kept;
  for (int i = 0; i < 6; ++i) {
    kept.push_back(std::make_unique<RawClient>("127.0.0." + std::to_string(2 + i), server->Port()));
    kept.back()->Send(request);
    std::string text;
    for (int pieces = 0; pieces < 10 && !text.ends_with("\r\n\r\npng"); ++pieces) text += kept.back()->ReadSome(20000);
    EXPECT_EQ(text.rfind("HTTP/1.1 200", 0), 0u) << text;
  }
  RawClient silent("127.0.0.20", server->Port());
  EXPECT_EQ(silent.ReadToEnd().rfind("HTTP/1.1 408", 0), 0u);
  std::vector<std::string> logged = Errors();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("no whole request within " + std::to_string(options.crowdedRequestDeadline.count()) + " ms"),
            std::string::npos)
      << logged[0];
  for (auto& client : kept) EXPECT_FALSE(client->Answered(0)) << "still open";
}

TEST_F(ContentServerTest, ConnectionsBeyondAClientsShareAreRefusedAndOthersServed) {
  ContentServer::Options options;
  options.maxConnectionsPerClient = 2;
  options.requestDeadline = std::chrono::seconds(60);
  Start(options);
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 3; ++i) {
    slow.push_back(std::make_unique<RawClient>("127.0.0.2", server->Port()));
    slow.back()->Send("GET / HTTP/1.1\r\n");
  }
  auto answer = Client().Get("/pellowa/jsp/files/7/rex.pak3d");
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->status, 200);
  // The connection beyond the share, whichever came last, is answered 503
  // and closed; the two others still wait for their requests.
  int refused = 0;
  for (auto& client : slow) {
    if (!client->Answered(0)) continue;
    ++refused;
    std::string text = client->ReadToEnd();
    EXPECT_EQ(text.rfind("HTTP/1.1 503", 0), 0u) << text;
  }
  if (refused == 0) {
    // Refused on a worker of the server: maybe not yet.
    for (int i = 0; i < 200 && refused == 0; ++i)
      for (auto& client : slow)
        if (client->Answered(i == 0 ? 0 : 1)) ++refused;
  }
  EXPECT_EQ(refused, 1);
  std::vector<std::string> logged = Errors();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("refused a connection from 127.0.0.2"), std::string::npos) << logged[0];
}

TEST_F(ContentServerTest, AConnectionWithNoWorkerLeftIsRefusedAtOnce) {
  ContentServer::Options options;
  options.maxConnections = 3;
  options.requestDeadline = std::chrono::seconds(60);
  Start(options);
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 3; ++i) {
    slow.push_back(std::make_unique<RawClient>("127.0.0.1", server->Port()));
    slow.back()->Send("GET / HTTP/1.1\r\n");
  }
  RawClient late("127.0.0.1", server->Port());
  late.Send("GET /pellowa/jsp/files/7/rex.pak3d HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string text = late.ReadToEnd();
  EXPECT_EQ(text.rfind("HTTP/1.1 503", 0), 0u) << text;
  for (auto& client : slow) EXPECT_FALSE(client->Answered(0));
}

// A request not whole by the deadline is answered 408 and its connection
// closed, whether the client trickles it or sends nothing at all.
TEST_F(ContentServerTest, ARequestNotWholeByTheDeadlineIsCut) {
  ContentServer::Options options;
  options.requestDeadline = std::chrono::milliseconds(300);
  Start(options);
  RawClient trickling("127.0.0.1", server->Port());
  RawClient silent("127.0.0.1", server->Port());
  trickling.Send("GET /pellowa/jsp/files/7/rex.pak3d HTTP/1.1\r\n");
  for (int line = 0; line < 200 && !trickling.Answered(100); ++line) trickling.Send("X-Line: 1\r\n");
  EXPECT_EQ(trickling.ReadToEnd().rfind("HTTP/1.1 408", 0), 0u);
  EXPECT_EQ(silent.ReadToEnd().rfind("HTTP/1.1 408", 0), 0u);
  std::vector<std::string> logged = Errors();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_NE(logged[0].find("no whole request within 300 ms"), std::string::npos) << logged[0];

  // A prompt client on the same server is served.
  auto answer = Client().Get("/pellowa/jsp/files/7/rex.pak3d");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

TEST_F(ContentServerTest, AKeptAliveConnectionEndsAfterItsRequestsOrWhenIdle) {
  ContentServer::Options options;
  options.maxRequestsPerConnection = 2;
  options.idleTimeout = std::chrono::milliseconds(200);
  Start(options);
  const std::string request = "GET /pellowa/jsp/pictures/tuse/tuse1.png HTTP/1.1\r\nHost: x\r\n\r\n";
  RawClient pipelined("127.0.0.1", server->Port());
  pipelined.Send(request + request + request);
  std::string text = pipelined.ReadToEnd();
  EXPECT_EQ(CountAnswers(text), 2) << text;
  EXPECT_NE(text.rfind("Connection: close"), std::string::npos) << text;

  RawClient idle("127.0.0.1", server->Port());
  idle.Send(request);
  text = idle.ReadToEnd();
  EXPECT_EQ(CountAnswers(text), 1) << "closed once idle";
}

TEST_F(ContentServerTest, APortThatIsTakenIsRefused) {
  Start();
  ContentServer::Options options;
  options.root = root.string();
  options.port = server->Port();
  ContentServer second(options);
  try {
    second.Start();
    FAIL() << "a second server listens on port " << options.port;
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Address already in use"), std::string::npos) << e.what();
  }
  std::string output;
  EXPECT_EQ(testing::RunProcess({QUANDELLE_BINARY, "serve", "--root", root.string(), "--port",
                                 std::to_string(options.port), "--quiet"},
                                &output),
            1);
  EXPECT_EQ(output, "quandelle serve: cannot listen on 127.0.0.1:" + std::to_string(options.port) +
                        ": Address already in use\n");
}

// `quandelle serve` ends at once on either signal, whatever its connections
// are doing: one in the middle of its request, one kept alive after an
// answer, one whose client takes no more of a long answer.
TEST_F(ContentServerTest, ServeEndsAtOnceOnSigintOrSigterm) {
  // Larger than what the sockets' buffers hold; sparse, so quick to make.
  testing::WriteFile(root / "books/7/files/big.zip", "");
  fs::resize_file(root / "books/7/files/big.zip", 256 << 20);
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
    int out = -1;
    pid_t pid = testing::SpawnWithPipe(
        {QUANDELLE_BINARY, "serve", "--root", root.string(), "--port", "0", "--quiet"}, out);
    std::string first = testing::ReadLine(out);
    size_t at = first.find("127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << first;
    int port = std::stoi(first.substr(at + 10));

    RawClient partial("127.0.0.1", port);
    partial.Send("GET /pellowa/jsp/files/7/rex.pak3d HTTP/1.1\r\n");
    RawClient idle("127.0.0.1", port);
    idle.Send("GET /pellowa/jsp/pictures/tuse/tuse1.png HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(idle.ReadSome(10000).rfind("HTTP/1.1 200", 0), 0u);
    RawClient stalled("127.0.0.1", port);
    stalled.Send("GET /pellowa/jsp/files/7/big.zip HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(stalled.ReadSome(10000).rfind("HTTP/1.1 200", 0), 0u);

    int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(exited, 0) << std::strerror(errno);
    ::kill(pid, signal);
    pollfd p{exited, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 2000), 1) << "still running 2 s after the signal";
    ::close(exited);
    std::string last = testing::ReadLine(out);
    EXPECT_EQ(testing::WaitProcess(pid), 0);
    ::close(out);
    EXPECT_EQ(last.rfind("served ", 0), 0u) << last;
  }
}

// 2024-01-02 03:04:05 UTC.
constexpr time_t kTuesday = 1704164645;

// Every answer of a file carries its validators: a strong ETag, and the
// time of its last change as an HTTP date; both the same in each answer,
// on any connection, while the file stays as it is.
TEST_F(ContentServerTest, FileAnswersCarryAStrongETagAndLastModifiedThatStayWithTheFile) {
  SetModified(root / "books/7/files/rex.pak3d", kTuesday, 123456789);
  Start();
  struct Case {
    bool head;
    std::string range;
    int status;
  };
  const Case cases[] = {{false, "", 200}, {true, "", 200}, {false, "bytes=0-99", 206}, {true, "bytes=-10", 206}};
  std::string first;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.head ? "HEAD " : "GET ") + c.range);
    httplib::Headers headers;
    if (!c.range.empty()) headers.emplace("Range", c.range);
    httplib::Client client = Client();  // a connection of its own
    auto answer = c.head ? client.Head("/pellowa/jsp/files/7/rex.pak3d", headers)
                         : client.Get("/pellowa/jsp/files/7/rex.pak3d", headers);
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, c.status);
    const std::string etag = answer->get_header_value("ETag");
    EXPECT_TRUE(etag.size() > 2 && etag.front() == '"' && etag.back() == '"') << "strong: " << etag;
    if (first.empty()) first = etag;
    EXPECT_EQ(etag, first);
    EXPECT_EQ(answer->get_header_value("Last-Modified"), "Tue, 02 Jan 2024 03:04:05 GMT");
  }
  // Another file, another tag.
  auto picture = Client().Head("/pellowa/jsp/pictures/tuse/tuse1.png");
  ASSERT_TRUE(picture);
  EXPECT_NE(picture->get_header_value("ETag"), "");
  EXPECT_NE(picture->get_header_value("ETag"), first);
}

// A file changed under its name, keeping its length, gets another ETag:
// rewritten in place a second later, or within the same second (the date
// cannot tell), or replaced by another file with the very same time. A
// range asked with the old tag in If-Range gets the whole new file; with
// the new tag, the range of the new file.
TEST_F(ContentServerTest, AFileChangedWithTheSameLengthGetsAnotherETag) {
  const fs::path file = root / "books/7/files/rex.pak3d";
  const std::string path = "/pellowa/jsp/files/7/rex.pak3d";
  struct Case {
    const char* name;
    bool renamed;    // replaced by another file, else rewritten in place
    time_t seconds;  // the new modification time
    long nanoseconds;
  };
  const Case cases[] = {
      {"rewritten a second later", false, kTuesday + 1, 0},
      {"rewritten within the same second", false, kTuesday, 500000000},
      {"replaced by a file with the same time", true, kTuesday, 0},
  };
  Start();
  httplib::Client client = Client();
  uint32_t seed = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteFile(file, content);
    SetModified(file, kTuesday, 0);
    auto before = client.Head(path);
    ASSERT_TRUE(before);
    const std::string oldTag = before->get_header_value("ETag");
    const std::string oldDate = before->get_header_value("Last-Modified");

    const std::string next = testing::RandomBytes(content.size(), ++seed);
    if (c.renamed) {
      ReplaceByRename(file, next);
    } else {
      testing::WriteFile(file, next);
    }
    SetModified(file, c.seconds, c.nanoseconds);
    auto after = client.Head(path);
    ASSERT_TRUE(after);
    const std::string newTag = after->get_header_value("ETag");
    EXPECT_NE(newTag, oldTag);

    auto stale = client.Get(path, {{"Range", "bytes=0-99"}, {"If-Range", oldTag}});
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->status, 200);
    EXPECT_TRUE(stale->body == next) << "the whole new file";
    EXPECT_EQ(stale->get_header_value("ETag"), newTag);
    EXPECT_EQ(stale->get_header_value("Content-Range"), "");
    if (after->get_header_value("Last-Modified") != oldDate) {
      auto staleDate = client.Get(path, {{"Range", "bytes=0-99"}, {"If-Range", oldDate}});
      ASSERT_TRUE(staleDate);
      EXPECT_EQ(staleDate->status, 200);
      EXPECT_TRUE(staleDate->body == next);
    }

    auto current = client.Get(path, {{"Range", "bytes=0-99"}, {"If-Range", newTag}});
    ASSERT_TRUE(current);
    EXPECT_EQ(current->status, 206);
    EXPECT_EQ(current->body, next.substr(0, 100));
  }
}

// If-Range honours the range only when it names the file as it is now: its
// strong ETag, or its Last-Modified exactly. Anything else (a weak tag,
// another tag or date, the same time written another way) gets the whole
// file with 200, whatever the range; without a Range, If-Range is ignored.
TEST_F(ContentServerTest, IfRangeHonoursTheRangeOnlyForTheFileAsItIsNow) {
  SetModified(root / "books/7/files/rex.pak3d", kTuesday, 0);
  Start();
  httplib::Client client = Client();
  auto head = client.Head("/pellowa/jsp/files/7/rex.pak3d");
  ASSERT_TRUE(head);
  const std::string etag = head->get_header_value("ETag");
  const std::string date = head->get_header_value("Last-Modified");
  ASSERT_EQ(etag.front(), '"');
  struct Case {
    std::string range;  // "" for none
    std::string ifRange;
    int status;
    size_t first, count;  // the bytes of the file in the body
  };
  const Case cases[] = {
      {"bytes=0-99", etag, 206, 0, 100},
      {"bytes=0-99", date, 206, 0, 100},
      {"bytes=0-99", "W/" + etag, 200, 0, 1000},
      {"bytes=0-99", "\"another\"", 200, 0, 1000},
      {"bytes=0-99", etag.substr(1, etag.size() - 2), 200, 0, 1000},
      {"bytes=0-99", "Mon, 01 Jan 2024 00:00:00 GMT", 200, 0, 1000},
      {"bytes=0-99", "Tuesday, 02-Jan-24 03:04:05 GMT", 200, 0, 1000},
      {"bytes=5000-", etag, 416, 0, 0},
      {"bytes=5000-", "\"another\"", 200, 0, 1000},
      {"bytes=abc", "\"another\"", 200, 0, 1000},
      {"", etag, 200, 0, 1000},
      {"", "\"another\"", 200, 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range + " If-Range: " + c.ifRange);
    httplib::Headers headers{{"If-Range", c.ifRange}};
    if (!c.range.empty()) headers.emplace("Range", c.range);
    auto answer = client.Get("/pellowa/jsp/files/7/rex.pak3d", headers);
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, content.substr(c.first, c.count));
    EXPECT_EQ(answer->get_header_value("ETag"), etag);
  }
}

// A download from the server cut part way, the file replaced by another of
// the same length, and the download run again: the result is the new file,
// never blocks of the old one followed by the new. Replaced between the
// runs, the resume sees another ETag and starts again from the first byte;
// replaced during a run, the next block request names the old file in
// If-Range and gets the whole new file instead, which ends that run.
TEST_F(ContentServerTest, ADownloadResumedAfterTheFileWasReplacedGetsTheNewFile) {
  const fs::path file = root / "books/7/files/rex.pak3d";
  const std::string dir = temp.Dir() + "downloads/";
  struct Case {
    const char* name;
    bool duringTheRun;
  };
  const Case cases[] = {{"replaced between the runs", false}, {"replaced during the first run", true}};
  Start();
  uint32_t seed = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    const std::string before = testing::RandomBytes(600000, ++seed);
    const std::string after = testing::RandomBytes(before.size(), ++seed);
    testing::WriteFile(file, before);
    // Held once 400000 bytes of the first block request have passed: the
    // first block is whole, the second is not.
    GateProxy proxy(server->Port(), 400000);
    const std::string url = "http://127.0.0.1:" + std::to_string(proxy.Port()) + "/pellowa/jsp/files/7/rex.pak3d";
    {
      std::mutex mutex;
      std::condition_variable progressed;
      Download first(url);
      first.SetDirectoryName(dir);
      first.SetThreadCount(1);
      first.Progress.Subscribe([&](Download&) {
        std::lock_guard lock(mutex);
        progressed.notify_all();
      });
      first.Start();
      ASSERT_TRUE(proxy.WaitHeld());
      {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(progressed.wait_for(lock, std::chrono::seconds(20),
                                        [&] { return first.FinishedLength() > Download::kBlockSize; }));
      }
      ASSERT_NE(testing::ReadFile(dir + "rex.pak3d.cfg").find(",1"), std::string::npos) << "a block is finished";
      if (c.duringTheRun) {
        ReplaceByRename(file, after);
        proxy.CutHeld();  // the block is asked again from the byte reached
        ASSERT_TRUE(first.WaitForEnd(std::chrono::seconds(20)));
        first.Stop();
        EXPECT_FALSE(first.finish.load());
        EXPECT_NE(first.LastError().find("changed on the server"), std::string::npos) << first.LastError();
        EXPECT_FALSE(fs::exists(dir + "rex.pak3d"));
      } else {
        first.Stop();
        ReplaceByRename(file, after);
        proxy.Open();
      }
    }
    Download again(url);
    again.SetDirectoryName(dir);
    again.SetThreadCount(2);
    again.Start();
    ASSERT_TRUE(again.WaitForEnd(std::chrono::seconds(30)));
    again.Stop();
    ASSERT_TRUE(again.finish.load()) << again.LastError();
    EXPECT_TRUE(testing::ReadFile(dir + "rex.pak3d") == after) << "the new file, whole";
    EXPECT_EQ(testing::ListFolder(dir), std::vector<std::string>{"rex.pak3d"});
  }
}

}  // namespace
}  // namespace quandelle
