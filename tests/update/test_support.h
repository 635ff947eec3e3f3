// Helpers of the content-update tests: temporary folders, file contents, zip
// archives made in memory, subprocesses, and a loopback HTTP server with
// fault modes for the downloader.
#pragma once

#include <httplib.h>
#include <sys/types.h>
#include <zip.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace quandelle::testing {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& Path() const { return path_; }
  // The path as a string ending in "/".
  std::string Dir() const { return path_.string() + "/"; }

 private:
  fs::path path_;
};

std::string RandomBytes(size_t size, uint32_t seed);
std::string ReadFile(const fs::path& path);
void WriteFile(const fs::path& path, const std::string& content);
std::vector<std::string> ListFolder(const fs::path& folder);  // sorted names
// The lines of a text that are not empty (a block list's, a log's).
std::vector<std::string> Lines(const std::string& text);
// The descriptors this process holds open.
size_t OpenDescriptorCount();

// A zip archive written to `path`: entries in order; a name ending in "/" is
// a folder entry; `symlink` entries are marked as symbolic links.
struct ZipEntry {
  std::string name;
  std::string content;
  bool symlink = false;
};
void MakeZip(const fs::path& path, const std::vector<ZipEntry>& entries);

// Runs `argv` (argv[0] a path), waits, returns the exit code (128 + signal
// when killed). Output (stdout and stderr) goes to `output` when given; the
// process runs in `workingFolder` when given.
int RunProcess(const std::vector<std::string>& argv, std::string* output = nullptr,
               const std::vector<std::string>& env = {}, const fs::path& workingFolder = {});
// Starts `argv` without waiting; stdout and stderr go to `logFile`.
pid_t SpawnProcess(const std::vector<std::string>& argv, const fs::path& logFile);
int WaitProcess(pid_t pid);
// Starts `argv` with its stdout on a pipe; returns the read end in `out`.
pid_t SpawnWithPipe(const std::vector<std::string>& argv, int& out);
// Reads one line from `fd` (blocking); empty at the end.
std::string ReadLine(int fd);

// A file server on 127.0.0.1 for downloader tests. Serves `content` (or a
// file from disk, read piece by piece, for files too large for memory)
// under any path, honouring single byte ranges like a content server, unless
// a fault mode says otherwise.
class FileServer {
 public:
  enum class Mode {
    Normal,
    IgnoreRange,   // answers 200 with the whole file
    WrongRange,    // answers 206 with another range than asked
    WrongTotal,    // answers 206 with the range asked but a total one byte longer
    Http500,       // every request fails with 500
    Block500,      // block requests fail with 500, the header request works
    FailFirst,     // the first answer to every request (by its range) is FailStatus
    CutOnce,       // the first answer of every range is cut after half its bytes
    CutAlways,     // every ranged answer is cut after half its bytes
    Stall,         // ranged answers send half their bytes and then stall
    Gate,          // stalls every answer once `gateBytes` bytes were sent, until OpenGate
    StallFirst,    // the first answer from byte 0 sends 8 KiB, then stalls until Release
  };

  // A file on disk to serve (its length when the server starts).
  struct OnDisk {
    fs::path path;
  };

  FileServer(std::string content, Mode mode = Mode::Normal);
  FileServer(const OnDisk& file, Mode mode = Mode::Normal);
  ~FileServer();

  std::string Url(const std::string& name = "file.bin") const;
  // Content-Disposition of every answer; empty: none.
  void SetDisposition(std::string value) {
    std::lock_guard lock(mutex_);
    disposition_ = std::move(value);
  }
  // The length announced by answers without a range (longer than the
  // content: the rest reads as zeros).
  void AnnounceLength(int64_t length) { announced_ = length; }
  // ETag and Last-Modified of every answer (empty: none). A ranged request
  // whose If-Range matches neither is answered 200 with the whole file.
  void SetValidators(std::string etag, std::string lastModified);
  // Serves other content from now on; answers under way go on with the old.
  void Replace(std::string content, std::string etag = "", std::string lastModified = "");
  // The status of FailFirst's failures (503 unless told), with Retry-After: 0.
  void SetFailStatus(int status) { failStatus_ = status; }
  void SetGate(int64_t bytes) { gateBytes_ = bytes; }
  // Waits until the gate has been reached.
  void WaitGateReached();
  void OpenGate();
  // Ends stalled answers (for the end of a test).
  void Release();

  // Body bytes of ranged answers, counted as they are handed to the
  // connection (so a client never has bytes the count lacks).
  int64_t BytesSent() const { return bytesSent_.load(); }
  int RangedRequests() const { return rangedRequests_.load(); }
  // Every request, the header requests included.
  int Requests() const { return requests_.load(); }
  // Requests that FailFirst failed (each once).
  int FailedOnce() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(failed_.size());
  }
  // If-Range values received, in order.
  std::vector<std::string> IfRanges();
  // The ranges of ranged requests ("first-last" as asked), in order.
  std::vector<std::string> Ranges();
  // Waits until `count` ranged requests have come in.
  void WaitRangedRequests(int count);
  void ResetCounters() {
    bytesSent_ = 0;
    rangedRequests_ = 0;
    requests_ = 0;
  }

 private:
  struct Content {
    int64_t length = 0;
    std::string bytes;  // the content, when it is in memory
    int fd = -1;        // the file, when it is not
    ~Content();
    void Read(int64_t at, size_t size, std::string& out) const;
  };
  void Start();
  void Handle(const httplib::Request& req, httplib::Response& res);
  // Blocks while the answer must stall; false when the server is ending.
  bool StallPoint(int64_t sentInAnswer, int64_t half, bool cut, bool stall, bool gated);

  Mode mode_;
  std::atomic<int64_t> announced_{-1};
  std::atomic<int64_t> gateBytes_{-1};
  std::atomic<int> failStatus_{503};
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int64_t> bytesSent_{0};
  std::atomic<int> rangedRequests_{0};
  std::atomic<int> requests_{0};
  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::string disposition_;
  std::shared_ptr<const Content> content_;
  std::string etag_;
  std::string lastModified_;
  std::vector<std::string> ifRanges_;
  std::vector<std::string> ranges_;
  std::vector<std::string> cut_;     // ranges already cut once
  std::vector<std::string> failed_;  // requests already failed once
  bool stalledFirst_ = false;  // StallFirst's answer has begun
  bool gateReached_ = false;
  bool gateOpen_ = false;
  bool released_ = false;
};

// A server on 127.0.0.1 that answers every request with the same head and
// no body, written as it is ("HTTP/1.1 <status> Answer", the header lines
// given, Content-Length: 0), and closes the connection.
class StatusServer {
 public:
  StatusServer(int status, std::vector<std::string> headers = {});
  ~StatusServer();
  StatusServer(const StatusServer&) = delete;
  StatusServer& operator=(const StatusServer&) = delete;
  std::string Url(const std::string& name = "file.bin") const;
  int Requests() const { return requests_.load(); }

 private:
  std::string answer_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> ending_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace quandelle::testing
