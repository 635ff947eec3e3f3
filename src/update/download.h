// Download: one file fetched over HTTP into a folder, in blocks of 256 KiB
// fetched with byte-range requests by one or more threads, with two side
// files next to the target so that an interrupted download continues where it
// stopped: the partial file N.tfg (full length from its creation on, every
// byte at its final offset) and the block list N.cfg (one line
// "start,end,flag" per block, flag 1 when the block is written). The list is
// made whole in a spare copy, N.cfg.tmp, that takes its name atomically;
// after that each finished block changes one byte of it in place, its flag,
// so the list is whole at every moment. A third side file, N.vfg, records
// which file the blocks belong to (its length, the server's ETag and
// Last-Modified, and the owner's version tag): a resume whose server answer
// or tag disagrees with it, or with the block list's layout, starts again
// from the first byte, and block requests carry If-Range, so a file replaced
// during the download is refused rather than mixed. Lengths and offsets are
// 64-bit throughout.
//
// The block threads share one queue of work: the runs of bytes of the
// pending blocks. A thread takes an equal share of what nobody has begun
// and asks for it in one range request, so the next block is on its way
// before the current one ends; each block is written and marked finished as
// soon as its bytes are in. A thread left with nothing helps the span that
// will take longest: it takes the end of it (as much as lets both end
// together at the speeds their connections showed), or at the tail it races
// it on a second connection. Every byte is written once, by the stream that
// brings it first; a stream left behind ends at once.
//
// Answers with HTTP 5xx or 429 are tried again after a back-off, within the
// bounded attempts of a request. A server that ignores ranges (answering
// 200 with the whole file, again and again) is fetched in one stream from
// the first byte; such a download cannot resume.
//
// Owned by its creator (the update driver keeps one per content file, the
// `fetch` command one). Construction, Start, Stop, restart and the readers
// are called from the owner's thread; Stop and restart must not be called
// from a notification. The download runs one connection thread and
// ThreadCount block threads of its own; its notifications (Connected,
// Progress, Speed, Finished, Exception and the IDownload handlers) run on
// those threads, never on the owner's. The readers FinishedRate, SpeedStr,
// Filename, isStarted and finish may be read from any thread at any time.
//
// Failures are reported through the Exception notification with a
// DownloadError that names the URL, the file and the block concerned; a
// failure caused by Stop is not reported.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/net/http_client.h"
#include "platform/core/stop_signal.h"
#include "platform/core/unique_fd.h"

namespace quandelle {

class Download;

// A failure of a download: the connection step, a block, or the side files.
class DownloadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A listener of a download, called on the download's threads.
class IDownload {
 public:
  virtual ~IDownload() = default;
  virtual void OnConnected(Download& download) = 0;
  virtual void OnProgress(Download& download) = 0;
  virtual void OnSpeed(Download& download) = 0;
  virtual void OnFinished(Download& download) = 0;
  virtual void OnException(Download& download, const std::exception& e) = 0;
};

// An ordered list of subscribers. Subscribe returns a token for Unsubscribe.
// Raise calls a snapshot of the list, so subscribing while raising is safe.
template <class... Args>
class DownloadEvent {
 public:
  using Handler = std::function<void(Args...)>;

  uint64_t Subscribe(Handler handler) {
    std::lock_guard lock(mutex_);
    subscribers_.emplace_back(++lastToken_, std::move(handler));
    count_.store(subscribers_.size());
    return lastToken_;
  }
  bool Unsubscribe(uint64_t token) {
    std::lock_guard lock(mutex_);
    for (auto it = subscribers_.begin(); it != subscribers_.end(); ++it) {
      if (it->first == token) {
        subscribers_.erase(it);
        count_.store(subscribers_.size());
        return true;
      }
    }
    return false;
  }
  // Without taking the list's lock: asked after every write of a download.
  bool Empty() const { return count_.load() == 0; }
  void Raise(Args... args) const {
    std::vector<std::pair<uint64_t, Handler>> snapshot;
    {
      std::lock_guard lock(mutex_);
      snapshot = subscribers_;
    }
    for (auto& [token, handler] : snapshot) handler(args...);
  }

 private:
  mutable std::mutex mutex_;  // guards subscribers_ and lastToken_
  std::vector<std::pair<uint64_t, Handler>> subscribers_;
  std::atomic<size_t> count_{0};  // subscribers_.size()
  uint64_t lastToken_ = 0;
};

using ConnectedEventHandler =
    std::function<void(Download& sender, const std::string& filename, const std::string& contentType)>;
using ProgressEventHandler = std::function<void(Download& sender)>;
using FinishedEventHandler = std::function<void(Download& sender)>;
using ExceptionEventHandler = std::function<void(Download& sender, const std::exception& e)>;
using SpeedHandler = std::function<void(Download& sender)>;

class Download {
 public:
  // Block size: every block but the last is this long (plus the one byte by
  // which consecutive ranges overlap).
  static constexpr int32_t kBlockSize = 262144;
  // The receive buffer of a block request (one read from the connection).
  static constexpr int32_t kReadBufferSize = 131072;
  // What a block thread gathers before writing it at its offset: the client
  // library hands a read over in small pieces. The gathered bytes are written
  // when the buffer is full, when the block ends, and when the connection
  // pauses with half the buffer gathered or 50 ms after the first gathered
  // byte; FinishedLength counts them once written.
  static constexpr int32_t kWriteBufferSize = 262144;

  // Time-outs and retries of the block requests.
  struct Tuning {
    std::chrono::milliseconds headerTimeout{5000};  // the connection step's request
    std::chrono::milliseconds connectTimeout{10000};  // connecting a block request
    // A block request that receives no byte for this long fails its read.
    std::chrono::milliseconds stallTimeout{20000};
    // Failed reads or 5xx/429 answers of one block (and 5xx/429 answers of
    // the header request) tried again, each from the byte reached, before
    // the block is given up.
    int readRetries = 3;
    // The wait before a retry: doubled with each attempt, or what the
    // server's Retry-After asks when that is longer; never above
    // maxRetryDelay.
    std::chrono::milliseconds retryDelay{300};
    std::chrono::milliseconds maxRetryDelay{10000};
  };

  explicit Download(std::string url);
  // Stops the download (as Stop) and waits for its threads.
  ~Download();
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  // Events, called in subscription order; then the IDownload handlers.
  DownloadEvent<Download&, const std::string&, const std::string&> Connected;
  DownloadEvent<Download&> Progress;
  DownloadEvent<Download&> Finished;
  DownloadEvent<Download&, const std::exception&> Exception;
  DownloadEvent<Download&> Speed;

  // Handlers are not owned; each must outlive the download's threads.
  void RegisterEventHandler(IDownload* eventHandler);
  bool UnregisterEventHandler(IDownload* eventHandler);

  // The folder of the target and its side files, ending in "/". Setting it
  // creates the folder when it is missing (throws DownloadError when it
  // cannot be created).
  std::string DirectoryName() const;
  void SetDirectoryName(const std::string& directoryName);
  // 1 to 100; checked by the connection step.
  int32_t ThreadCount() const { return threadCount_.load(); }
  void SetThreadCount(int32_t count) { threadCount_.store(count); }
  void SetTuning(const Tuning& tuning) { tuning_ = tuning; }
  // The owner's name for this version of the file (the update driver gives
  // the manifest's version), recorded with the side files: a resume whose
  // recorded tag differs, or is missing, starts again from the first byte.
  // Empty (as constructed): no tag is compared. Before Start.
  void SetVersionTag(std::string tag) { versionTag_ = std::move(tag); }
  // The target's file name in DirectoryName instead of the server's (a
  // plain name). Empty (as constructed): the server's. Before Start.
  void SetFileName(std::string name) { fileName_ = std::move(name); }
  // What becomes of a target file that is already there when no download of
  // it is under way (no block list): Replace (as constructed) fetches the
  // file and replaces it at completion; KeepComplete ends the download at
  // once, without a request for blocks, when the file has the announced
  // length (AlreadyComplete() is then true and finish is set, without the
  // Finished notification), and fails without touching it when it has
  // another. Before Start.
  enum class ExistingTarget { Replace, KeepComplete };
  void SetExistingTarget(ExistingTarget policy) { existingTarget_ = policy; }
  // Discards the side files of an earlier run: the download starts from the
  // first byte. Before Start.
  void SetStartAfresh(bool afresh) { startAfresh_ = afresh; }
  // True when KeepComplete found the file complete and fetched nothing.
  bool AlreadyComplete() const { return alreadyComplete_.load(); }

  const std::string& Url() const { return url_; }
  // Full path of the target: DirectoryName + the server's file name; empty
  // until the connection step has run.
  std::string Filename() const;
  std::string ConfigFile() const;
  int64_t ContentLength() const { return contentLength_.load(); }
  int64_t FinishedLength() const;
  // The part of FinishedLength that an earlier run had fetched (the blocks
  // the block list marks finished when this run began).
  int64_t ResumedLength() const { return resumedLength_.load(); }
  int32_t FinishedRate() const { return finishedRate_.load(); }
  std::string SpeedStr() const;
  bool isStarted() const { return isStarted_.load(); }
  // True once a failure was reported (Exception) or completion failed: the
  // download will not finish without restart.
  bool HasFailed() const { return failed_.load(); }
  // The description of the failure that HasFailed reports.
  std::string LastError() const;
  // Set as the last action of a successful completion; never reset.
  std::atomic<bool> finish{false};
  // Waits at most `timeout` for the download to finish or fail (finish or
  // HasFailed); returns whether it has. Any thread but the download's own.
  bool WaitForEnd(std::chrono::milliseconds timeout);

  // Starts the connection thread, unless one was started before. Returns at
  // once.
  void Start();
  // Interrupts every transfer, waits for the threads to end and closes the
  // partial file. The side files stay for a later download.
  void Stop();
  // Stop, then Start again, so that the connection step runs again.
  void restart();

  // The block list file's text, trimmed. Throws DownloadError when it cannot
  // be read.
  std::string ReadConfigFile() const;
  // Marks the block of the line `str` ("start,end,0") finished in the block
  // list file, which is replaced atomically.
  void UpdateConfigFile(const std::string& str);

  // Raising operations, called by the download's own threads.
  void OnConnected(const std::string& filename, const std::string& contentType);
  void OnProgress();
  void OnSpeed();
  void OnFinished();
  void OnException(const std::exception& e);
  // Records the last speed sample (KiB/s) of a block thread.
  void SetSpeed(const std::string& threadName, int32_t speed);

  // Block arithmetic, for the download and its tests.
  // The block list of a fresh download of `length` bytes (every flag 0).
  static std::string BlockList(int64_t length);
  // The server's file name: the filename* (UTF-8 or ISO-8859-1) or filename
  // parameter of a Content-Disposition value read by its grammar, or, when
  // the value has neither or is malformed, the last path segment of `url`
  // without its query and fragment, percent-decoded.
  static std::string ServerFileName(const std::string& contentDisposition, const std::string& url);
  // KiB/s from a byte count over `seconds`, truncated toward zero.
  static int32_t SpeedSample(int64_t bytes, double seconds);

 private:
  struct BlockThread {
    std::string name;
    std::thread thread;
    std::thread::id id;  // set once at creation
    bool ended = false;  // guarded by threadTableMutex_
    // Ends this thread's transfer when another thread has finished the
    // span it fetches (and with every stop of the download).
    StopSignal interrupt;
    // Bytes per second of the last span it fetched alone; 0 until then.
    // Guarded by workMutex_.
    double speed = 0;
    // Seconds its last request waited for the answer's head. Its own
    // thread's only.
    double latency = 0;
  };
  // A run of bytes [next, limit) fetched by one or two block threads (its
  // streams). A stream writes only the bytes it claims, in order, from
  // `next` on: every byte is written once, by the stream that brings it
  // first. Guarded by workMutex_.
  struct Span {
    int64_t next = 0;
    int64_t limit = 0;
    std::vector<size_t> streams;  // indexes of the block threads fetching it
    // Where and when its streams began: how fast it goes.
    int64_t began = 0;
    std::chrono::steady_clock::time_point since;
    bool Done() const { return next >= limit; }
  };
  // A block of the list still to fetch, and its bytes not yet written.
  struct PendingBlock {
    int64_t start = 0;
    int64_t end = 0;  // inclusive
    std::string line;
    int64_t left = 0;
  };
  struct StopRequested {};
  // A block thread's answers say that the server ignores ranges.
  struct RangesIgnored {};
  // Which file the side files belong to (N.vfg, lines "key=value").
  struct Validators {
    int64_t length = -1;
    std::string etag;
    std::string lastModified;
    std::string version;
  };
  // A block thread's speed measurement: bytes since the measuring point.
  struct SpeedMeter {
    std::chrono::steady_clock::time_point mark;
    int64_t sinceMark = 0;
  };

  void ConnectionStep();
  // The connection step's request, tried again on 5xx and 429.
  HttpHead HeaderRequest();
  // Why the side files at `filename` cannot be resumed for the file `now`
  // describes; empty when they can.
  std::string ResumeMismatch(const std::string& filename, const Validators& now) const;
  void RemoveSideFiles(const std::string& filename);
  // KeepComplete: true (and finished) when `target` is there, complete, with
  // no download of it under way; throws when it is there with another length.
  bool KeptAsComplete(const std::string& target, int64_t length);
  static std::string ValidatorsText(const Validators& v);
  static bool ParseValidators(const std::string& text, Validators& v);
  // How an answer of the whole file differs from validators_; empty when it
  // is the same file.
  std::string ChangedOnServer(const HttpHead& head) const;
  std::chrono::milliseconds RetryDelay(int attempt, const HttpHead& head) const;
  void BlockThreadMain(size_t index);
  // The next work of block thread `index`: a piece of the bytes nobody has
  // begun, else half of the largest span under way, else a second stream on
  // the last span (the tail); nullptr when nothing is left. workMutex_ is
  // taken inside.
  Span* TakeSpan(size_t index);
  // Takes thread `index` off `span` (and the span off the list once no
  // stream is left).
  void LeaveSpan(Span* span, size_t index);
  // Whether bytes are left that nobody has begun or that a span still has;
  // workMutex_ held.
  bool WorkUnderWayLocked() const;
  // Waits a while for work to end or turn worth helping; false once no work
  // is left. Throws StopRequested when the download stops.
  bool WaitForWork();
  // Raises stop_ and every block thread's interrupt; whether this call
  // raised stop_.
  bool RequestStop();
  // A block thread's gathering buffer: `used` bytes that go to `offset`.
  struct BlockWriter {
    std::string threadName;
    std::unique_ptr<char[]> data;
    size_t capacity = 0;
    size_t used = 0;
    int64_t offset = 0;
    int64_t written = 0;  // bytes this writer has written and counted
    std::chrono::steady_clock::time_point since;  // when the first gathered byte came
    SpeedMeter meter;
    // Writes are credited to the pending blocks (which are marked finished
    // once whole); not in the one-stream fetch of the whole file.
    bool creditBlocks = true;
    // The end (exclusive) of the pending block that the gathered bytes
    // began in: reaching it writes them at once, so that the block is
    // marked as soon as it is whole.
    int64_t flushAt = 0;
  };
  struct BlockState;
  // The body handler of a block request: false ends the request.
  bool OnBlockData(BlockState& st, const char* data, size_t k);
  // Fetches `span` as stream `index`, or with no span the whole file in one
  // answer without a range. Returns once the span is done or this stream
  // gave it up to a faster one. Throws RangesIgnored,
  // StopRequested or DownloadError.
  void FetchSpan(HttpTransfer& transfer, BlockWriter& writer, size_t index, Span* span);
  // Credits the bytes [offset, offset + size) written to the pending
  // blocks, and marks the blocks that became whole finished.
  void CreditWritten(int64_t offset, int64_t size);
  // The end (exclusive) of the first pending block that ends at or after
  // `offset`; the file's length when there is none.
  int64_t PendingBlockEnd(int64_t offset);
  // Marks every block of the list finished in one update.
  void MarkAllFinished();
  // Writes what `b` gathered (false, nothing written, when !wait and another
  // thread is writing), counts it and raises progress and speed.
  bool Flush(BlockWriter& b, bool wait);
  bool WriteAndCount(BlockWriter& b, const char* data, size_t k, bool wait);
  void CompletionCheck();
  void Complete();
  void CompleteEmpty(const std::string& name);
  void MarkEnded(size_t index);
  // Stops and waits for every block thread but the calling one.
  void StopOtherBlockThreads();
  void JoinThreads();
  void ClosePartialFile();
  void MarkFailed(const std::string& what);
  void MarkFinished();  // finish = true, and WaitForEnd returns
  // Writes at `offset` (false, nothing written, when !wait and another
  // thread is writing).
  bool WritePartial(int64_t offset, const char* data, size_t size, bool wait);
  void WriteConfigAtomically(const std::string& path, const std::string& text);
  static std::string ReadWholeFile(const std::string& path);
  static void WriteWholeFile(const std::string& path, const std::string& text);
  // Block list in memory; the callers hold configMutex_.
  void LoadConfigLocked(const std::string& path);
  void WriteFlagsLocked(const std::vector<size_t>& changed);
  // Closes the block list file (it stays) and deletes a spare copy left by
  // a replacement cut short.
  void CloseConfigFile();
  std::vector<IDownload*> Handlers() const;
  // FinishedLength += k and the new rate, in one hold of lockFinishedLength;
  // then the notifications of OnProgress when the rate changed.
  void CountWritten(int64_t k);
  bool UpdateRateLocked();  // lockFinishedLength held; whether the rate changed
  void RaiseProgress();

  const std::string url_;
  Tuning tuning_;
  std::string versionTag_;
  std::string fileName_;
  ExistingTarget existingTarget_ = ExistingTarget::Replace;
  bool startAfresh_ = false;
  std::atomic<bool> alreadyComplete_{false};
  StopSignal stop_;
  // The file this run fetches, set by the connection step before the block
  // threads start (read-only for them).
  Validators validators_;
  std::string ifRange_;  // the If-Range value of block requests; empty: none
  std::atomic<bool> streaming_{false};  // one thread fetches the whole file

  mutable std::mutex handlerMutex_;  // guards downloadHander
  std::vector<IDownload*> downloadHander;
  std::atomic<bool> hasHandlers_{false};  // !downloadHander.empty(), read without the lock

  std::thread thConnection;
  bool connectionEverStarted_ = false;  // owner's thread only
  mutable std::mutex threadTableMutex_;  // guards thDownloads, sharesDone_
  std::condition_variable threadEnded_;
  std::vector<std::unique_ptr<BlockThread>> thDownloads;
  bool hasBlockThreads_ = false;  // guarded by threadTableMutex_
  int sharesDone_ = 0;            // block threads whose work has ended

  // The block threads' shared work.
  std::mutex workMutex_;  // guards the members below
  std::condition_variable workChanged_;  // a span ended, or the download stops
  std::deque<std::pair<int64_t, int64_t>> unclaimed_;  // runs [from, to) nobody has begun
  int64_t unclaimedBytes_ = 0;
  std::list<Span> spans_;                    // spans under way
  std::vector<PendingBlock> pendingBlocks_;  // by start

  std::mutex fileMutex_;  // guards fileStream: each write, open and close
  UniqueFd fileStream;    // the partial file, open for writing

  // The block list lock: each update of the list, and the members below.
  std::mutex configMutex_;
  std::string configPath_;  // the list described below; empty until loaded
  std::string configText_;  // the list as it is now
  bool configExact_ = false;  // the list file holds exactly configText_
  UniqueFd configFd_;  // the list file, open for its flags; closed by Stop and at completion
  // "start,end," -> offsets of the flags of the lines of that block.
  std::unordered_map<std::string, std::vector<size_t>> flagOffsets_;

  mutable std::mutex lockFinishedLength;  // guards FinishedLength_ and the rate computation
  int64_t finishedLength_ = 0;
  std::atomic<int32_t> finishedRate_{0};

  const int32_t postion = kBlockSize;

  mutable std::mutex speedMutex_;  // guards SpeedDic, speedStr_ and the versions
  std::map<std::string, int32_t> SpeedDic;
  std::string speedStr_;
  uint64_t speedVersion_ = 0;  // counts the samples recorded
  uint64_t shownVersion_ = ~uint64_t{0};  // the version speedStr_ was made from
  std::mutex progressEventLock_;  // held while Progress subscribers run
  std::mutex speedEventLock_;     // held while Speed subscribers run

  mutable std::mutex infoMutex_;  // guards directoryName, filename_, configFile_, lastError_
  std::string directoryName;
  std::string filename_;
  std::string configFile_;
  std::string lastError_;

  std::atomic<bool> isStarted_{false};
  std::atomic<bool> failed_{false};
  std::mutex endMutex_;  // orders finish and failed_ with the wake-up of WaitForEnd
  std::condition_variable ended_;
  std::atomic<int32_t> threadCount_{1};
  std::atomic<int64_t> contentLength_{0};
  std::atomic<int64_t> resumedLength_{0};
};

}  // namespace quandelle
