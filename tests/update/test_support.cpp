/*
 * Gives tests scratch folders, archives, child processes and two loopback HTTP servers. Children
 * are started with posix_spawn, and WaitProcess turns their wait status into one number;
 * RunProcess joins starting, waiting and reading the log. FileServer runs httplib on its own
 * thread: Handle settles status, range and fault for a request, then hands the body to a provider
 * that asks StallPoint before a piece goes out whether to send, wait or break off. Tests steer
 * those waits through flags under one mutex and condition variable, so Release has to come before
 * the server stops. StatusServer uses bare sockets and answers one connection after another.
 */
#include "test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace quandelle::testing {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "quandelle-update-XXXXXX").string();
  // mkdtemp replaces the six X in place, so it needs a writable, null-terminated copy and not the
  // string's constant data.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

TempDir::~TempDir() {
  // With an error code remove_all reports a failure instead of throwing, which a destructor must
  // not do.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// The output of mt19937 is fixed by the standard, so the same size and seed give the same bytes on
// each run and a test can rebuild what it expects.
std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

// An empty file gives an empty string: the stream is checked for opening only, before the copy,
// which would set the fail bit of `text` when there is nothing to insert.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// "a\n\nb\n" gives {"a", "b"}; a last line without a newline counts too.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// A directory iterator has no fixed order, so the names are sorted to let tests compare them with
// a literal list.
std::vector<std::string> ListFolder(const fs::path& folder) {
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The count includes the descriptor the iterator itself holds on the folder. It is meant for
// comparing two calls, where that extra one cancels out.
size_t OpenDescriptorCount() {
  size_t count = 0;
  for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++count;
  return count;
}

void MakeZip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  int error = 0;
  // ZIP_TRUNCATE drops an archive already at the path, so a test can write case after case to the
  // same file.
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("cannot create zip " + path.string());
  for (const ZipEntry& e : entries) {
    zip_int64_t index;
    if (!e.name.empty() && e.name.back() == '/') {
      index = zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // libzip copies nothing until zip_close: keep the bytes alive with the
      // archive by letting it free a copy.
      void* copy = std::malloc(std::max<size_t>(1, e.content.size()));
      std::memcpy(copy, e.content.data(), e.content.size());
      zip_source_t* source = zip_source_buffer(archive, copy, e.content.size(), 1);
      // ZIP_FL_OVERWRITE lets a repeated name replace the earlier entry instead of failing.
      index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    }
    if (index < 0) throw std::runtime_error("cannot add " + e.name + ": " + zip_strerror(archive));
    if (e.symlink) {
      // The upper 16 bits of the external attributes hold the Unix mode: S_IFLNK | 0777 is 0xA1FF,
      // stored as 0xA1FF0000. The entry's content is then the link's target.
      zip_uint32_t attributes = (static_cast<zip_uint32_t>(S_IFLNK | 0777)) << 16;
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, attributes);
    }
  }
  // libzip reads the sources and writes the file here, so an error in writing shows up only now.
  if (zip_close(archive) != 0) throw std::runtime_error("cannot write zip " + path.string());
}

namespace {

// The pointers lead into `strings`, which must outlive them and stay unchanged. The closing null
// ends the list, as argv and envp require.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Takes `argv` by value because the argument list needs writable strings. Returns the pid without
// waiting; the caller has to reap it with WaitProcess.
pid_t Spawn(std::vector<std::string> argv, const fs::path& logFile, const std::vector<std::string>& extraEnv,
            const fs::path& workingFolder = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  // Pointers are taken only when both lists are complete, as adding a string later could move the
  // others.
  auto args = Pointers(argv);
  auto envp = Pointers(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Standard error becomes a duplicate of the log descriptor opened just before, so both streams
  // share one file offset and do not overwrite each other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // File actions run in the order they were added: a relative log path is still resolved in the
  // parent's folder, but a relative argv[0] in the new one.
  if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  // The child starts with no blocked signals, whatever this thread blocks.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns its error number and does not report it through errno.
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

}  // namespace

pid_t SpawnProcess(const std::vector<std::string>& argv, const fs::path& logFile) { return Spawn(argv, logFile, {}); }

// Unlike Spawn, this leaves standard error where the parent has it and passes the parent's
// environment on unchanged.
pid_t SpawnWithPipe(const std::vector<std::string>& argv, int& out) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args = argv;
  auto pointers = Pointers(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  // The child has no use for the read end. If it kept it open, its writes would not fail after the
  // parent closed its own.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, pointers[0], &actions, &attributes, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(fds[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  // The read end now belongs to the caller, who must close it. The parent's write end is closed by
  // this point, so reading reaches the end once the last writer has gone.
  out = fds[0];
  return pid;
}

// Reads byte by byte so that nothing after the newline is taken from the pipe and the next call
// starts at the next line. An empty line and the end of the data give the same result.
std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

int WaitProcess(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal handled in this process may interrupt the wait; that is no result, so the wait is
    // repeated.
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Follows the shell's convention: a process killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int RunProcess(const std::vector<std::string>& argv, std::string* output, const std::vector<std::string>& env,
               const fs::path& workingFolder) {
  TempDir temp;
  // Output goes to a file and not a pipe, so a child that writes a lot cannot block while nobody
  // reads. The file is read after the child has ended and before `temp` removes it.
  fs::path log = temp.Path() / "output.txt";
  int rc = WaitProcess(Spawn(argv, log, env, workingFolder));
  if (output) *output = ReadFile(log);
  return rc;
}

// ---------------------------------------------------------------------------

FileServer::Content::~Content() {
  if (fd >= 0) ::close(fd);
}

// `out` has exactly `size` bytes whatever is found; what neither source fills stays zero.
void FileServer::Content::Read(int64_t at, size_t size, std::string& out) const {
  out.assign(size, '\0');
  if (fd < 0) {
    // Bytes past the end (a length announced longer than the content) are zero.
    if (at < static_cast<int64_t>(bytes.size())) {
      // With 10 bytes held, a read of 5 at offset 8 copies min(5, 2) = 2 bytes and leaves three
      // zeros.
      bytes.copy(out.data(), std::min<size_t>(size, bytes.size() - static_cast<size_t>(at)), static_cast<size_t>(at));
    }
    return;
  }
  size_t done = 0;
  while (done < size) {
    // pread takes its own offset and leaves the descriptor's position alone, so answers on several
    // threads can share one file.
    ssize_t got = ::pread(fd, out.data() + done, size - done, at + static_cast<int64_t>(done));
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
}

FileServer::FileServer(std::string content, Mode mode) : mode_(mode) {
  auto c = std::make_shared<Content>();
  // The length has to be taken before the string is moved away.
  c->length = static_cast<int64_t>(content.size());
  c->bytes = std::move(content);
  content_ = std::move(c);
  Start();
}

FileServer::FileServer(const OnDisk& file, Mode mode) : mode_(mode) {
  auto c = std::make_shared<Content>();
  c->fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (c->fd < 0) throw std::runtime_error("cannot open " + file.path.string());
  c->length = static_cast<int64_t>(fs::file_size(file.path));
  content_ = std::move(c);
  Start();
}

void FileServer::Start() {
  // A stalled or gated answer holds its worker thread until it is released, so the pool has to be
  // large enough to serve other requests meanwhile.
  server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
  server_.set_keep_alive_max_count(1000);
  server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
  // Binding happens before the thread starts, so the port is known, and Url valid, when the
  // constructor returns.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ < 0) throw std::runtime_error("test server cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() before the loop runs would be lost and leave the loop running.
  while (!server_.is_running()) std::this_thread::yield();
}

void FileServer::SetValidators(std::string etag, std::string lastModified) {
  std::lock_guard lock(mutex_);
  etag_ = std::move(etag);
  lastModified_ = std::move(lastModified);
}

void FileServer::Replace(std::string content, std::string etag, std::string lastModified) {
  auto c = std::make_shared<Content>();
  c->length = static_cast<int64_t>(content.size());
  c->bytes = std::move(content);
  // Content and validators change under one lock, so no answer joins the new bytes with the old
  // ETag.
  std::lock_guard lock(mutex_);
  content_ = std::move(c);
  etag_ = std::move(etag);
  lastModified_ = std::move(lastModified);
}

std::vector<std::string> FileServer::IfRanges() {
  std::lock_guard lock(mutex_);
  return ifRanges_;
}

std::vector<std::string> FileServer::Ranges() {
  std::lock_guard lock(mutex_);
  return ranges_;
}

void FileServer::WaitRangedRequests(int count) {
  std::unique_lock lock(mutex_);
  // Counts from the server's start, since ResetCounters leaves `ranges_` alone. Release ends this
  // wait too, even if the count was not reached.
  changed_.wait(lock, [&] { return static_cast<int>(ranges_.size()) >= count || released_; });
}

FileServer::~FileServer() {
  // Workers may be blocked in StallPoint. They must be woken first, or stopping and joining would
  // wait for them without end.
  Release();
  server_.stop();
  thread_.join();
}

std::string FileServer::Url(const std::string& name) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/files/" + name;
}

void FileServer::WaitGateReached() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return gateReached_ || released_; });
}

void FileServer::OpenGate() {
  std::lock_guard lock(mutex_);
  // Nothing closes the gate again, so later answers pass it without waiting.
  gateOpen_ = true;
  changed_.notify_all();
}

void FileServer::Release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

// Runs before a piece is sent, with `sentInAnswer` counted within this answer. True sends the
// piece; false makes the provider fail, which ends the answer short of its announced length.
bool FileServer::StallPoint(int64_t sentInAnswer, int64_t half, bool cut, bool stall, bool gated) {
  std::unique_lock lock(mutex_);
  if (stall && sentInAnswer >= half) {
    changed_.wait(lock, [this] { return released_; });
    return false;
  }
  if (cut && sentInAnswer >= half) return false;
  // The gate looks at the sum over all ranged answers, and only between pieces. With a gate at
  // 10000 and pieces of 8192, a single answer sends two, reaches 16384 and waits before the third.
  if (gated && gateBytes_ >= 0 && bytesSent_.load() >= gateBytes_ && !gateOpen_) {
    gateReached_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return gateOpen_ || released_; });
    // An opened gate lets the answer continue; a release without opening breaks it off.
    return !released_ || gateOpen_;
  }
  return true;
}

void FileServer::Handle(const httplib::Request& req, httplib::Response& res) {
  auto& request = const_cast<httplib::Request&>(req);
  ++requests_;
  bool ranged = !req.ranges.empty();
  std::shared_ptr<const Content> content;
  std::string disposition;
  std::string etag;
  std::string lastModified;
  bool failNow = false;
  {
    std::lock_guard lock(mutex_);
    // Holding a copy of the pointer keeps this content alive for the whole answer, even when
    // Replace swaps in another.
    content = content_;
    disposition = disposition_;
    etag = etag_;
    lastModified = lastModified_;
    if (req.has_header("If-Range")) ifRanges_.push_back(req.get_header_value("If-Range"));
    if (ranged) {
      // An open end is held as -1, so "bytes=100-" is recorded as "100--1".
      ranges_.push_back(std::to_string(req.ranges[0].first) + "-" + std::to_string(req.ranges[0].second));
      changed_.notify_all();
    }
    if (mode_ == Mode::FailFirst) {
      std::string key = ranged ? std::to_string(req.ranges[0].first) + "-" + std::to_string(req.ranges[0].second)
                               : std::string("whole");
      // A request is known by its range as asked: the first "0-99" fails, a retry of "0-99" finds
      // its key and is served.
      failNow = std::find(failed_.begin(), failed_.end(), key) == failed_.end();
      if (failNow) failed_.push_back(key);
    }
  }
  const int64_t length = content->length;
  if (!disposition.empty()) res.set_header("Content-Disposition", disposition);
  if (!etag.empty()) res.set_header("ETag", etag);
  if (!lastModified.empty()) res.set_header("Last-Modified", lastModified);
  if (mode_ == Mode::Http500 || (mode_ == Mode::Block500 && ranged) || failNow) {
    request.ranges.clear();  // otherwise the library turns the error into a 416
    res.status = failNow ? failStatus_.load() : 500;
    if (failNow) res.set_header("Retry-After", "0");
    res.set_content("failure\n", "text/plain");
    return;
  }
  if (ranged && req.has_header("If-Range")) {
    // A range only of the file the client names.
    std::string v = req.get_header_value("If-Range");
    // A mismatch turns this into a plain request. It is already listed in `ranges_`, but
    // RangedRequests and BytesSent will not count it.
    if (v != etag && v != lastModified) ranged = false;
  }

  int64_t first = 0;
  int64_t last = length - 1;
  int64_t announced = length;
  if (ranged) {
    ++rangedRequests_;
    first = req.ranges[0].first;
    // With 1000 bytes, asking for 900-1999 gives 900-999, and an open end also stops at 999.
    last = req.ranges[0].second < 0 ? length - 1 : std::min<int64_t>(req.ranges[0].second, length - 1);
  } else if (announced_.load() >= 0) {
    announced = announced_.load();
    last = announced - 1;
  }
  // The range is cut out by hand below; left in place, the library would apply it to the answer
  // again.
  request.ranges.clear();
  bool whole = !ranged || mode_ == Mode::IgnoreRange;
  if (whole) {
    first = 0;
    last = announced - 1;
    res.status = 200;
  } else {
    // Asked for 0-99, this answers 1-99. A range of one byte has no room to shift and stays as
    // asked.
    if (mode_ == Mode::WrongRange) first = std::min(first + 1, last);
    int64_t total = mode_ == Mode::WrongTotal ? length + 1 : length;
    res.status = 206;
    res.set_header("Content-Range",
                   "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total));
  }
  const int64_t size = last - first + 1;
  bool cut = false;
  if (ranged && !whole && (mode_ == Mode::CutAlways || mode_ == Mode::CutOnce)) {
    std::lock_guard lock(mutex_);
    // The key is the end of the range, not its start: if 0-999 is cut after 500 bytes, a client
    // resuming with 500-999 has the same key and gets everything.
    std::string key = std::to_string(last);
    cut = mode_ == Mode::CutAlways || std::find(cut_.begin(), cut_.end(), key) == cut_.end();
    if (cut) cut_.push_back(key);
  }
  bool stalls = ranged && !whole && mode_ == Mode::Stall;
  int64_t stallAfter = -1;  // bytes before the stall; -1: half the answer
  if (ranged && !whole && mode_ == Mode::StallFirst && first == 0) {
    std::lock_guard lock(mutex_);
    stalls = !stalledFirst_;
    stalledFirst_ = true;
    stallAfter = 8192;
  }
  const bool gated = ranged && mode_ == Mode::Gate;
  // Empty content gives last = -1 and size 0, which leaves nothing to stream.
  if (size <= 0) {
    res.set_content("", "application/octet-stream");
    return;
  }
  res.set_content_provider(
      static_cast<size_t>(size), "application/octet-stream",
      [this, content, first, size, cut, stalls, stallAfter, gated, ranged](size_t offset, size_t want,
                                                                             httplib::DataSink& sink) {
        // The point lies within the answer: `stallAfter` of 8192 becomes 5000 for an answer of
        // 5000 bytes.
        const int64_t half = stallAfter >= 0 ? std::min(stallAfter, size) : size / 2;
        if (!StallPoint(static_cast<int64_t>(offset), half, cut, stalls, gated)) return false;
        size_t chunk = std::min<size_t>(want, 8192);
        // Shortens the piece so that sending stops exactly at `half`: for 20000 bytes the pieces
        // are 8192 and 1808, together 10000.
        if ((cut || stalls) && static_cast<int64_t>(offset) < half) {
          chunk = std::min<size_t>(chunk, static_cast<size_t>(half - static_cast<int64_t>(offset)));
        }
        std::string data;
        content->Read(first + static_cast<int64_t>(offset), chunk, data);
        // Counted before the bytes go out: once the client has them, the
        // count has them too (counting after the write lets a test that
        // reads it as soon as the download ends miss the last piece).
        if (ranged) bytesSent_ += static_cast<int64_t>(chunk);
        if (!sink.write(data.data(), chunk)) {
          if (ranged) bytesSent_ -= static_cast<int64_t>(chunk);
          return false;
        }
        return true;
      });
}

// ---------------------------------------------------------------------------

StatusServer::StatusServer(int status, std::vector<std::string> headers) {
  // Built once before the thread starts and only read afterwards, so it needs no lock.
  answer_ = "HTTP/1.1 " + std::to_string(status) + " Answer\r\n";
  for (const std::string& header : headers) answer_ += header + "\r\n";
  answer_ += "Content-Length: 0\r\nConnection: close\r\n\r\n";
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error(std::string("status server: ") + std::strerror(errno));
  }
  // Port 0 was bound, which lets the system choose; getsockname has just put the chosen port into
  // `address`.
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] {
    while (!ending_.load()) {
      pollfd waiting{listener_, POLLIN, 0};
      // The timeout of 50 ms brings the loop back to `ending_`, so the destructor is not held up
      // when no client connects.
      if (::poll(&waiting, 1, 50) <= 0) continue;
      int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      ++requests_;
      // The request's head, then the answer; a request is not looked at.
      std::string request;
      char buffer[4096];
      // The head is read before answering because closing a socket with unread data can reset the
      // connection and lose the answer. A client silent for 2 seconds is answered anyway.
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd readable{connection, POLLIN, 0};
        if (::poll(&readable, 1, 2000) <= 0) break;
        ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
      }
      (void)!::send(connection, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      ::shutdown(connection, SHUT_WR);
      ::close(connection);
    }
  });
}

StatusServer::~StatusServer() {
  ending_.store(true);
  // The thread polls the listener until it ends, so the join comes before the close.
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

std::string StatusServer::Url(const std::string& name) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
}

}  // namespace quandelle::testing
