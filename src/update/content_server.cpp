#include "update/content_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/core/log.h"
#include "platform/core/unique_fd.h"
#include "update/content_names.h"
#include "update/content_server_tls.h"

namespace quandelle {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Connections the kernel completes and queues before they are accepted;
// well above what a burst of admitted connections needs.
constexpr int kListenBacklog = 1024;
// How long an answer may wait for the client to take more of it.
constexpr milliseconds kWriteTimeout{5000};

std::string EscapeRegex(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string MimeOf(const std::string& name) {
  auto ends = [&](const char* suffix) {
    std::string s = suffix;
    return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
  };
  if (ends(".zip")) return "application/zip";
  if (ends(".png")) return "image/png";
  if (ends(".jpg") || ends(".jpeg")) return "image/jpeg";
  if (ends(".json")) return "application/json";
  // A browser player's files (the web root).
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript";
  if (ends(".wasm")) return "application/wasm";
  if (ends(".webmanifest")) return "application/manifest+json";
  return "application/octet-stream";
}

// Whether an Accept-Encoding value takes `encoding` ("br;q=0" refuses it).
bool AcceptsEncoding(const std::string& accepted, const std::string& encoding) {
  std::stringstream items(accepted);
  std::string item;
  while (std::getline(items, item, ',')) {
    const size_t first = item.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    const size_t semicolon = item.find(';', first);
    std::string name = item.substr(first, semicolon == std::string::npos ? std::string::npos : semicolon - first);
    name.erase(name.find_last_not_of(' ') + 1);
    if (name != encoding) continue;
    if (semicolon == std::string::npos) return true;
    const size_t q = item.find("q=", semicolon);
    return q == std::string::npos || std::strtod(item.c_str() + q + 2, nullptr) > 0;
  }
  return false;
}

// Every "/"-separated part of `path` must be a plain file name.
bool IsPlainPath(const std::string& path) {
  std::stringstream parts(path);
  std::string part;
  bool any = false;
  while (std::getline(parts, part, '/')) {
    if (!IsPlainFileName(part)) return false;
    any = true;
  }
  return any && path.back() != '/';
}

// Reads the digits of `text` as a number, saturating at the largest one;
// false when `text` is empty or not all digits.
bool ParseDigits(std::string_view text, uint64_t& value) {
  if (text.empty()) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A strong entity tag made of the file's identity: its length, the time of
// its last change to the nanosecond and its inode, so that a file rewritten
// with the same length within one second, or replaced by another renamed
// into place, gets another tag.
std::string EntityTagOf(const struct stat& info) {
  char text[80];
  std::snprintf(text, sizeof text, "\"%llx-%llx.%lx-%llx\"", static_cast<unsigned long long>(info.st_size),
                static_cast<unsigned long long>(info.st_mtim.tv_sec), static_cast<unsigned long>(info.st_mtim.tv_nsec),
                static_cast<unsigned long long>(info.st_ino));
  return text;
}

// `when` as an HTTP date ("Tue, 02 Jan 2024 03:04:05 GMT"), spelt the same
// in every locale; empty when its year has no four digits.
std::string HttpDate(time_t when) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm t {};
  if (::gmtime_r(&when, &t) == nullptr || t.tm_year + 1900 < 0 || t.tm_year + 1900 > 9999) return "";
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.tm_wday], t.tm_mday,
                kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

// Whether an If-Range value names the file as it is now: its entity tag
// (compared strongly: a weak tag, W/"...", never equals it) or, for a date,
// its Last-Modified exactly.
bool IfRangeHolds(const std::string& value, const std::string& etag, const std::string& lastModified) {
  return value == etag || (!lastModified.empty() && value == lastModified);
}

// The end of the reason of a file that was opened outside the root.
constexpr std::string_view kOutsideTheRoot = ", outside the root";

// Opens `path` for reading when it is a regular file whose real path lies
// inside `root` (a canonical folder path). Returns the descriptor, or none
// with the reason in `why` ("" when there is simply no such file). The check
// is made on the file actually opened, so a link swapped in between cannot
// lead elsewhere; O_NONBLOCK keeps a FIFO from blocking the open.
UniqueFd OpenInsideRoot(const std::string& root, const std::string& path, std::string& why) {
  why.clear();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    int error = errno;
    if (error != ENOENT && error != ENOTDIR) why = std::strerror(error);
    return fd;
  }
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    why = "not a regular file";
  } else {
    std::error_code ec;
    fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd.Get()), ec);
    if (ec) {
      why = "its real path is unknown: " + ec.message();
    } else if (const std::string inside = root == "/" ? root : root + "/"; real.string().rfind(inside, 0) != 0) {
      why = "it leads to " + real.string() + std::string(kOutsideTheRoot);
    } else {
      return fd;
    }
  }
  return {};
}

// The numeric address and port of a socket's peer (or, with `local`, of
// the socket itself).
void AddressOf(int sock, bool local, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  int got = local ? ::getsockname(sock, raw, &length) : ::getpeername(sock, raw, &length);
  char host[NI_MAXHOST] = "";
  char service[NI_MAXSERV] = "";
  if (got != 0 || ::getnameinfo(raw, length, host, sizeof host, service, sizeof service,
                                NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    ip.clear();
    port = -1;
    return;
  }
  ip = host;
  port = std::atoi(service);
}

// Sends `text` if the socket takes it now, without waiting.
void SendNow(int sock, const std::string& text) {
  (void)::send(sock, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

// One client connection as the HTTP library reads and writes it, in plain
// text or through a TLS session. Reading a request (its line, headers and
// body; over TLS the handshake before the first) has an overall deadline,
// so a client that trickles its request cannot hold a worker for longer
// than that; writing waits at most kWriteTimeout for the client to take
// more.
class ConnectionStream : public httplib::Stream {
 public:
  // `stopFd` becomes readable when the server stops: every wait ends then.
  // `tls`: the connection's session, null for plain text.
  ConnectionStream(int sock, int stopFd, TlsSession* tls) : sock_(sock), stopFd_(stopFd), tls_(tls) {}

  bool Tls() const { return tls_ != nullptr; }
  // Completes the TLS handshake by `deadline`. False when the client left,
  // the handshake failed or did not end in time (`failure` says why) or the
  // server is stopping (`failure` empty then, as when the client left).
  bool Handshake(Clock::time_point deadline, milliseconds allowed, std::string& failure) {
    for (;;) {
      const TlsWait wait = tls_->Handshake();
      if (wait == TlsWait::None) return true;
      if (wait == TlsWait::Failed) {
        failure = "TLS handshake failed: " + tls_->Failure();
        // OpenSSL's reason when the client spoke plain HTTP.
        if (tls_->Failure().find("http request") != std::string::npos)
          failure += " (an http:// request to this https:// server)";
      }
      if (wait != TlsWait::Readable && wait != TlsWait::Writable) return false;
      const int ready = Poll(wait == TlsWait::Readable ? POLLIN : POLLOUT, deadline);
      if (ready == 0) failure = "no TLS handshake within " + std::to_string(allowed.count()) + " ms";
      if (ready <= 0) return false;
    }
  }
  // Sends `text` if the connection takes it now, without waiting.
  void SendNow(const std::string& text) {
    TlsWait wait;
    if (tls_) (void)tls_->Write(text.data(), text.size(), wait);
    else quandelle::SendNow(sock_, text);
  }

  // The request that follows must be read whole by `deadline`.
  void BeginRequest(Clock::time_point deadline) {
    deadline_ = deadline;
    expired_ = false;
  }
  bool Expired() const { return expired_; }
  // Waits until the next request starts to arrive; false when the client
  // closes the connection or sends nothing by `until`.
  bool WaitForRequest(Clock::time_point until) const {
    return Buffered() || Poll(POLLIN, until) > 0;
  }

  bool is_readable() const override {
    if (Buffered()) return true;
    if (Poll(POLLIN, deadline_) > 0) return true;
    expired_ = Clock::now() >= deadline_;
    return false;
  }
  bool is_writable() const override { return !expired_ && Poll(POLLOUT, Clock::now() + kWriteTimeout) > 0; }

  ssize_t read(char* ptr, size_t size) override {
    while (begin_ == end_) {
      if (!is_readable()) return -1;
      ssize_t got = Receive();
      if (got == kAgain) continue;
      if (got <= 0) return got;
      begin_ = 0;
      end_ = static_cast<size_t>(got);
    }
    size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_.data() + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    // After the deadline the library would answer 400; the connection is
    // answered 408 and closed instead.
    if (expired_) return -1;
    if (tls_) {
      for (;;) {
        TlsWait wait;
        if (size_t sent = tls_->Write(ptr, size, wait); sent > 0) return static_cast<ssize_t>(sent);
        if (wait != TlsWait::Readable && wait != TlsWait::Writable) return -1;
        if (Poll(wait == TlsWait::Readable ? POLLIN : POLLOUT, Clock::now() + kWriteTimeout) <= 0) return -1;
      }
    }
    if (Poll(POLLOUT, Clock::now() + kWriteTimeout) <= 0) return -1;
    ssize_t sent = ::send(sock_, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return sent;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { AddressOf(sock_, false, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { AddressOf(sock_, true, ip, port); }
  int socket() const override { return sock_; }

 private:
  // Receive: nothing yet, wait for the socket again.
  static constexpr ssize_t kAgain = -2;

  // Bytes that arrived and wait to be read, without the socket's.
  bool Buffered() const { return begin_ < end_ || (tls_ && tls_->HasBuffered()); }

  // What the socket has for buffer_ now: bytes (> 0), 0 when the client
  // closed, -1 on failure, kAgain when none are there yet.
  ssize_t Receive() {
    if (!tls_) {
      ssize_t got = ::recv(sock_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
      return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? kAgain : got;
    }
    TlsWait wait;
    if (size_t got = tls_->Read(buffer_.data(), buffer_.size(), wait); got > 0) return static_cast<ssize_t>(got);
    switch (wait) {
      case TlsWait::Readable:
        return kAgain;
      case TlsWait::Writable:  // the session sends before it reads on
        return Poll(POLLOUT, deadline_) > 0 ? kAgain : -1;
      case TlsWait::Closed:
        return 0;
      default:
        return -1;
    }
  }

  // poll() for `events` until `until`: > 0 ready (or closed), 0 time is up,
  // < 0 failed or the server is stopping.
  int Poll(short events, Clock::time_point until) const {
    for (;;) {
      auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
      if (left < 0) return 0;
      pollfd fds[2] = {{sock_, events, 0}, {stopFd_, POLLIN, 0}};
      int got = ::poll(fds, 2, static_cast<int>(std::min<long long>(left + 1, 1000)));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 || fds[1].revents != 0) return -1;
      if (got != 0) return got;
    }
  }

  int sock_;
  int stopFd_;
  TlsSession* tls_;
  std::array<char, 4096> buffer_{};
  size_t begin_ = 0, end_ = 0;  // the unread part of buffer_
  Clock::time_point deadline_ = Clock::now();
  mutable bool expired_ = false;
};

// Set by a handler on a connection's worker when that connection must end
// with the answer being written.
thread_local bool closeAfterAnswer = false;

// Set on the accepting thread while it refuses a connection that no worker
// is left for.
thread_local bool noWorkerLeft = false;

// On a connection's worker, the client address of the connection while its
// first request has not been read whole (else null).
thread_local const std::string* firstRequestOf = nullptr;

// Runs each connection on a worker of its own, starting workers as they are
// needed, up to `max`: a connection admitted never waits behind another. A
// connection beyond that runs at once on the accepting thread with
// noWorkerLeft set, which makes the server refuse it.
class ConnectionWorkers : public httplib::TaskQueue {
 public:
  explicit ConnectionWorkers(size_t max) : max_(max) {}

  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      if (!shutdown_ && busy_ < max_ && (threads_.size() > busy_ || StartWorker())) {
        ++busy_;
        jobs_.push_back(std::move(fn));
        wake_.notify_one();
        return;
      }
    }
    noWorkerLeft = true;
    fn();
    noWorkerLeft = false;
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      shutdown_ = true;
    }
    wake_.notify_all();
    // No worker is started once shutdown_ is set.
    for (auto& thread : threads_) thread.join();
  }

 private:
  // One more worker; false when the system has no thread to give.
  bool StartWorker() {
    try {
      threads_.emplace_back([this] { Work(); });
      return true;
    } catch (const std::system_error& e) {
      Log::Error(std::string("serve: no worker for a connection: ") + e.what());
      return false;
    }
  }

  void Work() {
    // OpenSSL writes a connection with write(), which raises SIGPIPE when
    // the client has gone: blocked here, that is only a failed write.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !jobs_.empty() || shutdown_; });
      if (jobs_.empty()) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
      --busy_;
    }
  }

  const size_t max_;
  std::mutex mutex_;  // guards jobs_, busy_, shutdown_, threads_
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  size_t busy_ = 0;  // connections queued or being served
  bool shutdown_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

ContentServer::ByteRange ContentServer::ChooseRange(const std::string& header, uint64_t length) {
  std::string_view text = Trim(header);
  constexpr std::string_view kUnit = "bytes=";
  bool bytes = text.size() >= kUnit.size() && std::equal(kUnit.begin(), kUnit.end(), text.begin(), [](char a, char b) {
                 return std::tolower(static_cast<unsigned char>(b)) == a;
               });
  // No Range, or ranges in another unit: the whole file.
  if (!bytes) return {};
  text.remove_prefix(kUnit.size());
  const ByteRange unsatisfiable{ByteRange::Kind::Unsatisfiable};
  uint64_t first = UINT64_MAX, last = 0;  // what is sent of the satisfiable ranges
  for (size_t start = 0; start <= text.size();) {
    size_t comma = std::min(text.find(',', start), text.size());
    std::string_view spec = Trim(text.substr(start, comma - start));
    start = comma + 1;
    if (spec.empty()) continue;  // empty list elements are allowed
    size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return unsatisfiable;
    std::string_view from = spec.substr(0, dash), to = spec.substr(dash + 1);
    uint64_t a = 0, b = 0;
    if (from.empty()) {
      // The last `b` bytes.
      if (!ParseDigits(to, b)) return unsatisfiable;
      if (b == 0 || length == 0) continue;
      a = length - std::min(b, length);
      b = length - 1;
    } else {
      if (!ParseDigits(from, a)) return unsatisfiable;
      if (to.empty()) {
        b = UINT64_MAX;
      } else if (!ParseDigits(to, b) || b < a) {
        return unsatisfiable;
      }
      if (a >= length) continue;
      b = std::min(b, length - 1);
    }
    first = std::min(first, a);
    last = std::max(last, b);
  }
  if (first == UINT64_MAX) return unsatisfiable;
  return {ByteRange::Kind::Part, first, last};
}

// The HTTP library's server with our own connection handling: admission per
// client and in all, a deadline on reading each request, bounded keep-alive.
class ContentServer::GuardedServer : public httplib::Server {
 public:
  // `tls`: the certificate and key of a TLS server, null for plain HTTP.
  GuardedServer(const ContentServer::Options& options, const ServerTls* tls)
      : options_(options), tls_(tls), stopFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!stopFd_) throw std::runtime_error(std::string("cannot make the server's stop signal: ") + std::strerror(errno));
    // The library's default, SO_REUSEPORT, lets a second server listen on
    // the same port beside this one. SO_REUSEADDR only allows binding while
    // connections of an earlier server linger.
    set_socket_options([](int sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    const size_t workers = static_cast<size_t>(std::max(1, options_.maxConnections));
    new_task_queue = [workers] { return new ConnectionWorkers(workers); };
    // Only for the Keep-Alive header of each answer: the connections are
    // handled by Serve.
    set_keep_alive_max_count(static_cast<size_t>(std::max(1, options_.maxRequestsPerConnection)));
    set_keep_alive_timeout(std::max<time_t>(1, std::chrono::duration_cast<std::chrono::seconds>(options_.idleTimeout).count()));
    // Runs once a request's line and headers have been read, before its
    // route: the connection's first request has arrived.
    set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
      if (const std::string* client = std::exchange(firstRequestOf, nullptr)) FirstRequestRead(*client);
      return httplib::Server::HandlerResponse::Unhandled;
    });
  }

  // The library listens with a backlog of 5: at 16 simultaneous connects
  // the kernel drops some, and each of those tries again a second later.
  // Listening again on the bound socket raises the backlog.
  void RaiseBacklog() {
    if (::listen(svr_sock_, kListenBacklog) != 0)
      throw std::runtime_error(std::string("cannot listen with a backlog of ") + std::to_string(kListenBacklog) +
                               ": " + std::strerror(errno));
  }

  // Ends every wait of every connection, then the accepting loop. Returns
  // at once; listen_after_bind returns when the workers have ended.
  void StopNow() {
    uint64_t one = 1;
    (void)!::write(stopFd_.Get(), &one, sizeof one);
    stop();
  }

 private:
  // Called for each accepted connection, on its worker.
  bool process_and_close_socket(int sock) override {
    const UniqueFd connection(sock);
    Clock::time_point accepted = Clock::now();
    std::string client;
    int port = 0;
    AddressOf(sock, false, client, port);
    if (noWorkerLeft) {
      Refuse(sock, client, std::to_string(options_.maxConnections) + " connections are being served");
    } else {
      switch (const Admission admission = Admit(client)) {
        case Admission::ClientFull:
          Refuse(sock, client, std::to_string(options_.maxConnectionsPerClient) + " connections from it are being served");
          break;
        case Admission::ClientWaiting:
          Refuse(sock, client,
                 std::to_string(options_.maxWaitingPerClient) +
                     " connections from it are waiting for their first request and the server is near its cap");
          break;
        case Admission::Admitted:
        case Admission::AdmittedCrowded: {
          firstRequestOf = &client;
          std::unique_ptr<TlsSession> session;
          try {
            if (tls_) session = std::make_unique<TlsSession>(*tls_, sock);
          } catch (const std::runtime_error& e) {
            Log::Error("serve: closed a connection from " + client + ": " + e.what());
          }
          if (session || !tls_) {
            ConnectionStream stream(sock, stopFd_.Get(), session.get());
            Serve(stream, client, accepted,
                  admission == Admission::AdmittedCrowded ? options_.crowdedRequestDeadline : options_.requestDeadline);
            if (session) session->Close();
          }
          Leave(client, std::exchange(firstRequestOf, nullptr) != nullptr);
          break;
        }
      }
    }
    ::shutdown(sock, SHUT_RDWR);
    return true;
  }

  // Serves the requests of a connection; the first is due within
  // `firstDeadline` of the connection's acceptance.
  void Serve(ConnectionStream& stream, const std::string& client, Clock::time_point accepted,
             milliseconds firstDeadline) {
    for (int served = 0; served < options_.maxRequestsPerConnection; ++served) {
      const milliseconds deadline = served == 0 ? firstDeadline : options_.requestDeadline;
      if (served == 0) {
        std::string failure;
        if (stream.Tls() && !stream.Handshake(accepted + deadline, deadline, failure)) {
          if (!failure.empty()) Log::Error("serve: closed a connection from " + client + ": " + failure);
          return;
        }
        stream.BeginRequest(accepted + deadline);
        if (!stream.WaitForRequest(accepted + deadline)) {
          if (Clock::now() >= accepted + deadline) Cut(stream, client, deadline);
          return;
        }
      } else {
        // An idle connection waits a while for its next request, then ends.
        if (!stream.WaitForRequest(Clock::now() + options_.idleTimeout)) return;
        stream.BeginRequest(Clock::now() + deadline);
      }
      bool last = served + 1 == options_.maxRequestsPerConnection;
      bool closedByClient = false;
      closeAfterAnswer = false;
      bool ok = process_request(stream, last, closedByClient, {});
      if (stream.Expired()) {
        Cut(stream, client, deadline);
        return;
      }
      if (!ok || closedByClient || closeAfterAnswer) return;
    }
  }

  void Cut(ConnectionStream& stream, const std::string& client, milliseconds deadline) {
    stream.SendNow("HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    Log::Error("serve: closed a connection from " + client + ": no whole request within " +
               std::to_string(deadline.count()) + " ms");
  }

  // Over TLS the connection is closed without an answer: a handshake would
  // cost the server what the limit saves it (and hold the accepting thread
  // when no worker is left).
  void Refuse(int sock, const std::string& client, const std::string& why) {
    if (!tls_)
      SendNow(sock, "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nRetry-After: 1\r\nContent-Length: 0\r\n\r\n");
    // What the client sent is read away, so that closing sends no reset
    // that could overtake the answer.
    char discard[4096];
    while (::recv(sock, discard, sizeof discard, MSG_DONTWAIT) > 0) {
    }
    Log::Error("serve: refused a connection from " + client + ": " + why);
  }

  // How a connection is let in, or why it is not.
  enum class Admission {
    Admitted,
    AdmittedCrowded,  // the server is near its cap: the stricter deadline holds
    ClientFull,       // its address has its share of connections
    ClientWaiting,    // near the cap, its address has its share of connections waiting
  };

  struct ClientShare {
    int connections = 0;  // being served
    int waiting = 0;      // of them, those whose first request has not been read whole
  };

  // Near its cap: three quarters of its connections are being served
  // (clientsMutex_ held).
  bool Crowded() const { return served_ >= std::max(1, options_.maxConnections * 3 / 4); }

  Admission Admit(const std::string& client) {
    std::lock_guard lock(clientsMutex_);
    const bool crowded = Crowded();
    auto it = clients_.find(client);
    const ClientShare share = it == clients_.end() ? ClientShare{} : it->second;
    if (share.connections >= options_.maxConnectionsPerClient) return Admission::ClientFull;
    if (crowded && share.waiting >= options_.maxWaitingPerClient) return Admission::ClientWaiting;
    ClientShare& counted = clients_[client];
    ++counted.connections;
    ++counted.waiting;
    ++served_;
    return crowded ? Admission::AdmittedCrowded : Admission::Admitted;
  }

  void FirstRequestRead(const std::string& client) {
    std::lock_guard lock(clientsMutex_);
    --clients_[client].waiting;
  }

  // `waiting`: its first request was never read whole.
  void Leave(const std::string& client, bool waiting) {
    std::lock_guard lock(clientsMutex_);
    ClientShare& share = clients_[client];
    if (waiting) --share.waiting;
    --served_;
    if (--share.connections == 0) clients_.erase(client);
  }

  // The base class has a member named Options: the type is spelt in full.
  const ContentServer::Options& options_;
  const ServerTls* const tls_;
  const UniqueFd stopFd_;  // an eventfd, readable once the server stops
  std::mutex clientsMutex_;                     // guards clients_ and served_
  std::map<std::string, ClientShare> clients_;  // connections being served, by client address
  int served_ = 0;                              // connections being served in all
};

ContentServer::ContentServer(Options options) : options_(std::move(options)) {
  if (options_.basePath.empty() || options_.basePath.back() != '/') options_.basePath += '/';
  if (options_.basePath.front() != '/') options_.basePath.insert(0, "/");
}

ContentServer::~ContentServer() { Stop(); }

std::string ContentServer::Scheme() const { return tls_ ? "https://" : "http://"; }

std::string ContentServer::BaseUrl() const {
  return Scheme() + options_.host + ":" + std::to_string(port_) + options_.basePath;
}

int ContentServer::Start() {
  std::error_code ec;
  realRoot_ = fs::canonical(options_.root, ec).string();
  if (ec) throw std::runtime_error("content root " + options_.root + ": " + ec.message());
  if (!options_.webRoot.empty()) {
    realWebRoot_ = fs::canonical(options_.webRoot, ec).string();
    if (ec || !fs::is_directory(realWebRoot_, ec))
      throw std::runtime_error("web root " + options_.webRoot + ": " + (ec ? ec.message() : "not a folder"));
  }
  if (!options_.tlsCertificate.empty() || !options_.tlsKey.empty())
    tls_ = std::make_unique<ServerTls>(options_.tlsCertificate, options_.tlsKey);
  server_ = std::make_unique<GuardedServer>(options_, tls_.get());
  // Answers are headers then body pieces: no waiting for acknowledgements
  // between them.
  server_->set_tcp_nodelay(true);
  Route();
  errno = 0;
  if (options_.port == 0) {
    port_ = server_->bind_to_any_port(options_.host);
  } else {
    port_ = server_->bind_to_port(options_.host, options_.port) ? options_.port : -1;
  }
  if (port_ < 0) {
    int error = errno;
    std::string address = options_.host + ":" + (options_.port == 0 ? "any port" : std::to_string(options_.port));
    throw std::runtime_error("cannot listen on " + address + (error != 0 ? std::string(": ") + std::strerror(error) : ""));
  }
  server_->RaiseBacklog();
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() before the loop runs would be lost and leave the loop running.
  while (!server_->is_running()) std::this_thread::yield();
  return port_;
}

void ContentServer::Stop() {
  if (server_) server_->StopNow();
  if (thread_.joinable()) thread_.join();
}

void ContentServer::Route() {
  const std::string base = EscapeRegex(options_.basePath);
  manifestPattern_ = std::regex(base + "ltf/ltf\\.jsp");
  filePattern_ = std::regex(base + "files/([^/]+)/([^/]+)");
  picturePattern_ = std::regex(base + "pictures/(.+)");

  if (options_.logRequests) {
    server_->set_logger([](const httplib::Request& req, const httplib::Response& res) {
      Log::Info(req.method + " " + req.path + (req.has_header("Range") ? " " + req.get_header_value("Range") : "") +
                " -> " + std::to_string(res.status));
    });
  }
  auto dispatch = [this](const httplib::Request& req, httplib::Response& res) { Dispatch(req, res); };
  server_->Get(".*", dispatch);
  server_->Post(".*", dispatch);
  // The library answers 416 by itself, before any handler and before
  // reading a body, to a Range header it cannot parse (ours carry a
  // Content-Range). A file is then answered by our own rules; anything else
  // keeps the 416. The connection ends with the answer, as an unread body
  // may follow.
  server_->set_error_handler(httplib::Server::HandlerWithResponse([this](const httplib::Request& req,
                                                                          httplib::Response& res) {
    if (res.status != 416 || res.has_header("Content-Range")) return httplib::Server::HandlerResponse::Unhandled;
    closeAfterAnswer = true;
    res.set_header("Connection", "close");
    if (req.method != "GET" && req.method != "HEAD") return httplib::Server::HandlerResponse::Unhandled;
    res.status = -1;
    Dispatch(req, res);
    if (res.status == -1) res.status = 200;
    return httplib::Server::HandlerResponse::Handled;
  }));
}

void ContentServer::Dispatch(const httplib::Request& req, httplib::Response& res) {
  // Ranges are ours (AnswerFile): the library applies none.
  const_cast<httplib::Request&>(req).ranges.clear();  // the library's own, non-const request
  std::smatch match;
  const bool get = req.method == "GET" || req.method == "HEAD";
  if (req.method == "POST" && std::regex_match(req.path, match, manifestPattern_)) {
    ++requests_;
    AnswerManifest(req.get_param_value("book_id"), req.get_header_value("Host"), res);
  } else if (get && req.path == options_.basePath + "books.json") {
    ++requests_;
    AnswerBookList(res);
  } else if (get && std::regex_match(req.path, match, filePattern_)) {
    ++requests_;
    std::string id = match[1], name = match[2];
    if (IsPlainFileName(id) && IsPlainFileName(name))
      AnswerFile("books/" + id + "/files/" + name, name, req, res);
    else
      res.status = 404;
  } else if (get && std::regex_match(req.path, match, picturePattern_)) {
    ++requests_;
    std::string path = match[1];
    if (IsPlainPath(path))
      AnswerFile("pictures/" + path, path.substr(path.rfind('/') + 1), req, res);
    else
      res.status = 404;
  } else if (get && !realWebRoot_.empty() && req.path.rfind(options_.basePath, 0) != 0) {
    ++requests_;
    std::string path = req.path.substr(1);
    if (path.empty() || path.back() == '/') path += "index.html";
    if (IsPlainPath(path)) AnswerWebFile(path, req, res);
    else res.status = 404;
  } else {
    res.status = 404;
  }
  if (!realWebRoot_.empty()) {
    // Shared memory for the player's threads: the page and every file it
    // loads come from one origin that isolates itself.
    res.set_header("Cross-Origin-Opener-Policy", "same-origin");
    res.set_header("Cross-Origin-Embedder-Policy", "require-corp");
  }
}

void ContentServer::AnswerManifest(const std::string& id, std::string host, httplib::Response& res) {
  std::string text;
  if (!IsPlainFileName(id) || !ReadInsideRoot("books/" + id + "/manifest.json", text)) {
    res.status = 404;
    res.set_content("no book \"" + id + "\"\n", "text/plain");
    return;
  }
  nlohmann::json manifest;
  try {
    manifest = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    Log::Error("serve: manifest of book " + id + " unreadable: " + e.what());
    res.status = 500;
    res.set_content("manifest unreadable\n", "text/plain");
    return;
  }
  if (host.empty()) host = options_.host + ":" + std::to_string(port_);
  if (manifest.is_array()) {
    for (auto& entry : manifest) {
      if (!entry.is_object() || entry.contains("fileurl") || !entry.contains("abbrbook_name")) continue;
      const nlohmann::json typeValue = entry.contains("filetype") ? entry["filetype"] : nlohmann::json("");
      std::string type = typeValue.is_string() ? typeValue.get<std::string>() : typeValue.dump();
      std::string ext = type.find('1') != std::string::npos ? ".zip" : ".pak3d";
      std::string tag = entry["abbrbook_name"].is_string() ? entry["abbrbook_name"].get<std::string>() : "";
      entry["fileurl"] = Scheme() + host + options_.basePath + "files/" + id + "/" + tag + ext;
    }
  }
  res.set_content(manifest.dump(), "application/json");
}

void ContentServer::AnswerBookList(httplib::Response& res) const {
  std::vector<std::string> ids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(realRoot_ + "/books", ec)) {
    std::string id = entry.path().filename().string();
    if (IsPlainFileName(id) && OpenInsideRoot("books/" + id + "/manifest.json")) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  res.set_content(nlohmann::json(ids).dump(), "application/json");
}

UniqueFd ContentServer::OpenInside(const std::string& root, const std::string& relative) const {
  std::string why;
  UniqueFd fd = quandelle::OpenInsideRoot(root, root + "/" + relative, why);
  // A tree put in place of the root's folder in one rename (a publish)
  // between the open and the check leaves the file opened in the old tree,
  // now outside: opened again, the path finds it in the new one. A link out
  // of the root leads out again.
  if (!fd && why.ends_with(kOutsideTheRoot)) {
    fd = quandelle::OpenInsideRoot(root, root + "/" + relative, why);
  }
  if (!fd && !why.empty()) Log::Error("serve: refused " + relative + ": " + why);
  return fd;
}

bool ContentServer::ReadInsideRoot(const std::string& relative, std::string& text) const {
  const UniqueFd fd = OpenInsideRoot(relative);
  if (!fd) return false;
  text.clear();
  char buffer[65536];
  ssize_t got;
  while ((got = ::read(fd.Get(), buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  int error = errno;
  if (got < 0) {
    Log::Error("serve: cannot read " + relative + ": " + std::strerror(error));
    return false;
  }
  return true;
}

void ContentServer::AnswerFile(const std::string& relative, const std::string& name, const httplib::Request& req,
                               httplib::Response& res) {
  AnswerFrom(realRoot_, relative, name, req, res);
}

void ContentServer::AnswerWebFile(const std::string& relative, const httplib::Request& req, httplib::Response& res) {
  res.set_header("Vary", "Accept-Encoding");
  const std::string accepted = req.get_header_value("Accept-Encoding");
  for (const auto& [encoding, suffix] : {std::pair{"br", ".br"}, std::pair{"gzip", ".gz"}}) {
    if (!AcceptsEncoding(accepted, encoding) || !OpenInside(realWebRoot_, relative) ||
        !OpenInside(realWebRoot_, relative + suffix))
      continue;
    res.set_header("Content-Encoding", encoding);
    AnswerFrom(realWebRoot_, relative + suffix, "", req, res, MimeOf(relative));
    return;
  }
  AnswerFrom(realWebRoot_, relative, "", req, res);
}

void ContentServer::AnswerFrom(const std::string& root, const std::string& relative, const std::string& name,
                               const httplib::Request& req, httplib::Response& res, const std::string& type) {
  const std::string mime = type.empty() ? MimeOf(relative) : type;
  UniqueFd fd = OpenInside(root, relative);
  struct stat info {};
  if (fd && ::fstat(fd.Get(), &info) != 0) fd.Reset();
  if (!fd) {
    res.status = 404;
    res.set_content("not found\n", "text/plain");
    return;
  }
  // Shared with the body's provider, which reads it while the answer is sent.
  auto file = std::make_shared<const UniqueFd>(std::move(fd));
  const uint64_t length = static_cast<uint64_t>(info.st_size);
  // The validators of the file opened, whose bytes the answer sends.
  const std::string etag = EntityTagOf(info);
  const std::string modified = HttpDate(info.st_mtim.tv_sec);
  res.set_header("ETag", etag);
  if (!modified.empty()) res.set_header("Last-Modified", modified);
  std::string range = req.get_header_value("Range");
  // A range asked If-Range of another version of the file would mix two
  // versions in the client's copy: the whole file is sent instead.
  if (!range.empty() && req.has_header("If-Range") && !IfRangeHolds(req.get_header_value("If-Range"), etag, modified))
    range.clear();
  ByteRange part = ChooseRange(range, length);
  res.set_header("Accept-Ranges", "bytes");
  if (part.kind == ByteRange::Kind::Unsatisfiable) {
    res.status = 416;
    res.set_header("Content-Range", "bytes */" + std::to_string(length));
    return;
  }
  if (!name.empty()) res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
  uint64_t first = 0, count = length;
  if (part.kind == ByteRange::Kind::Part) {
    first = part.first;
    count = part.last - part.first + 1;
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(part.first) + "-" + std::to_string(part.last) + "/" +
                                        std::to_string(length));
  }
  if (count == 0) {
    // A provider of no bytes would be sent without a length, ending the
    // connection; an empty body is sent with "Content-Length: 0".
    res.set_content("", mime);
    return;
  }
  res.set_content_provider(
      static_cast<size_t>(count), mime, [this, file, first](size_t offset, size_t want, httplib::DataSink& sink) {
        char buffer[65536];
        ssize_t got = ::pread(file->Get(), buffer, std::min(want, sizeof buffer), static_cast<off_t>(first + offset));
        if (got <= 0) return false;
        if (!sink.write(buffer, static_cast<size_t>(got))) return false;
        bytesSent_ += got;
        return true;
      });
}

}  // namespace quandelle
