// The content server on 127.0.0.1: what it serves and what it refuses.
#include "update/content_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "test_support.h"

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

}  // namespace
}  // namespace quandelle
