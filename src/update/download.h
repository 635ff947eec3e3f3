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
// When the owner says what the file is to be (its length and SHA-256, from
// the manifest), a server's file of another length is refused at once, and
// the completed file is checked before it takes its name: one whose bytes
// differ is discarded with its side files and the failure says why, so
// that the owner fetches it again from the first byte (RetryRefusedContent). This also catches a resume against a server that
// gives no validator, whose file changed between the runs.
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
// Only an answer of 200 or 206 carries the file: the connection step fails
// on any other status, with its code, even when the answer announces a
// length of 0 (204, 304, a redirect that was not followed). Answers with
// HTTP 5xx or 429 are tried again after a back-off, within the bounded
// attempts of a request. A server that ignores ranges (answering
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
//
// The parts, in update/download/: the side files' text (block_list.h) and
// the files themselves (side_files.h), who fetches which bytes
// (span_scheduler.h), the requests of one block thread (range_transfer.h),
// and the counts of bytes and speed (download_meter.h). This class owns
// them, runs the threads and raises the notifications.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/stop_signal.h"
#include "update/download/block_list.h"
#include "update/download/content_digest.h"
#include "update/download/download_error.h"
#include "update/download/download_event.h"
#include "update/download/download_meter.h"
#include "update/download/range_transfer.h"
#include "update/download/side_files.h"
#include "update/download/span_scheduler.h"

namespace quandelle {

class Download;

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

using ConnectedEventHandler =
    std::function<void(Download& sender, const std::string& filename, const std::string& contentType)>;
using ProgressEventHandler = std::function<void(Download& sender)>;
using FinishedEventHandler = std::function<void(Download& sender)>;
using ExceptionEventHandler = std::function<void(Download& sender, const std::exception& e)>;
using SpeedHandler = std::function<void(Download& sender)>;

class Download : private RangeWork {
 public:
  // Block size: every block but the last is this long (plus the one byte by
  // which consecutive ranges overlap).
  static constexpr int32_t kBlockSize = quandelle::kBlockSize;
  // The receive buffer of a block request (one read from the connection).
  static constexpr int32_t kReadBufferSize = RangeTransfer::kReadBufferSize;
  // What a block thread gathers before writing it at its offset: the client
  // library hands a read over in small pieces. The gathered bytes are written
  // when the buffer is full, when the block ends, and when the connection
  // pauses with half the buffer gathered or 50 ms after the first gathered
  // byte; FinishedLength counts them once written.
  static constexpr int32_t kWriteBufferSize = RangeTransfer::kWriteBufferSize;

  // Time-outs and retries of the block requests.
  using Tuning = TransferTuning;

  explicit Download(std::string url);
  // Stops the download (as Stop) and waits for its threads.
  ~Download() override;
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
  // What the file is to be: a server's file of another length fails the
  // connection step; a completed file of another length or SHA-256 is
  // discarded with its side files, and the download fails (Exception).
  // KeepComplete keeps a file that is there only when it matches too, and
  // otherwise fetches it again. Before Start.
  void SetExpectedContent(ExpectedContent expected) { expected_ = std::move(expected); }
  // When the last run failed because its completed file was not the
  // expected one (its bytes are gone), and it has not been fetched again
  // yet: logs it, restarts the download (from the first byte) and returns
  // true. Otherwise false. The owner's thread.
  bool RetryRefusedContent();
  // True when KeepComplete found the file complete and fetched nothing.
  bool AlreadyComplete() const { return alreadyComplete_.load(); }

  const std::string& Url() const { return url_; }
  // Full path of the target: DirectoryName + the server's file name; empty
  // until the connection step has run.
  std::string Filename() const;
  std::string ConfigFile() const;
  int64_t ContentLength() const { return meter_.ContentLength(); }
  int64_t FinishedLength() const { return meter_.FinishedLength(); }
  // The part of FinishedLength that an earlier run had fetched (the blocks
  // the block list marks finished when this run began).
  int64_t ResumedLength() const { return resumedLength_.load(); }
  int32_t FinishedRate() const { return meter_.FinishedRate(); }
  std::string SpeedStr() const { return meter_.SpeedStr(); }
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
  // list file, in place.
  void UpdateConfigFile(const std::string& str);

  // Raising operations, called by the download's own threads.
  void OnConnected(const std::string& filename, const std::string& contentType);
  void OnProgress();
  void OnSpeed();
  void OnFinished();
  void OnException(const std::exception& e);
  // Records the last speed sample (KiB/s) of a block thread.
  void SetSpeed(const std::string& threadName, int32_t speed) { meter_.SetSpeed(threadName, speed); }

  // Block arithmetic, for the download and its tests.
  // The block list of a fresh download of `length` bytes (every flag 0).
  static std::string BlockList(int64_t length) { return BlockListLayout(length); }
  // The server's file name (server_file_name.h).
  static std::string ServerFileName(const std::string& contentDisposition, const std::string& url);
  // KiB/s from a byte count over `seconds`, truncated toward zero.
  static int32_t SpeedSample(int64_t bytes, double seconds) { return DownloadMeter::SpeedSample(bytes, seconds); }

 private:
  struct BlockThread {
    std::string name;
    std::thread thread;
    std::thread::id id;  // set once at creation
    bool ended = false;  // guarded by mutex_
    // Ends this thread's transfer when another thread has finished the
    // span it fetches (and with every stop of the download).
    StopSignal interrupt;
  };

  void ConnectionStep();
  // KeepComplete: true (and finished) when `target` is there, complete, with
  // no download of it under way; throws when it is there with another length.
  bool KeptAsComplete(const std::string& target, int64_t length);
  // Why the side files at `filename` cannot be resumed for the file `now`
  // describes; empty when they can.
  std::string ResumeMismatch(const std::string& filename, const Validators& now) const;
  void SetPaths(const std::string& target);
  void BlockThreadMain(size_t index);
  // Waits a while for work to end or turn worth helping; false once no work
  // is left. Throws TransferStopped when the download stops.
  bool WaitForWork();
  // Raises stop_ and every block thread's interrupt; whether this call
  // raised stop_.
  bool RequestStop();
  // Credits the bytes [offset, offset + size) written to the pending
  // blocks, and marks the blocks that became whole finished.
  void CreditWritten(int64_t offset, int64_t size);
  void CompletionCheck();
  // Why the file at `path` is not the expected content; empty when it is,
  // or nothing is expected.
  std::string ContentMismatch(const std::string& path, int64_t length) const;
  // Discards the completed file `partial` of `target` and its side files,
  // and fails the download with `why`.
  void RefuseContent(const std::string& target, const std::string& partial, const std::string& why);
  void Complete();
  void CompleteEmpty(const std::string& name);
  void MarkEnded(size_t index);
  // Stops and waits for every block thread but the calling one.
  void StopOtherBlockThreads();
  void JoinThreads();
  void MarkFailed(const std::string& what);
  void MarkFinished();  // finish = true, and WaitForEnd returns
  std::vector<IDownload*> Handlers() const;
  // FinishedLength += k; then the notifications of OnProgress when the rate
  // changed.
  void CountWritten(int64_t k);
  void RaiseProgress();

  // RangeWork, for the block threads' transfers.
  bool Remaining(Span& span, int64_t& next, int64_t& limit) override;
  SpanScheduler::Claim Claim(Span& span, size_t index, int64_t at, int64_t after, int64_t requestEnd) override;
  int64_t PendingBlockEnd(int64_t offset) override;
  void SpeedSample(const std::string& threadName, int32_t speed) override { SetSpeed(threadName, speed); }
  bool Write(int64_t offset, const char* data, size_t size, bool wait, bool creditBlocks) override;
  void Uncount(int64_t bytes) override { CountWritten(-bytes); }

  const std::string url_;
  Tuning tuning_;
  std::string versionTag_;
  std::string fileName_;
  ExistingTarget existingTarget_ = ExistingTarget::Replace;
  bool startAfresh_ = false;
  ExpectedContent expected_;
  std::atomic<bool> contentRefused_{false};  // the last run's file was refused
  bool refetched_ = false;  // owner's thread only
  std::atomic<bool> alreadyComplete_{false};
  StopSignal stop_;
  // The file this run fetches, set by the connection step before the block
  // threads start (read-only for them).
  RangeSource source_;
  std::atomic<bool> streaming_{false};  // one thread fetches the whole file

  DownloadMeter meter_;      // FinishedLength, FinishedRate, SpeedDic, SpeedStr
  PartialFile fileStream;    // the partial file, open for writing
  BlockListFile blockList_;  // the block list file, kept in memory

  // The download's own lock: guards the handlers, the thread table, the
  // block threads' shared work, the paths and the failure, and orders
  // finish and failed_ with the wake-up of WaitForEnd.
  mutable std::mutex mutex_;
  std::condition_variable threadEnded_;  // a block thread ended
  std::condition_variable workChanged_;  // a span ended, or the download stops
  std::condition_variable ended_;        // finish or failed_ was set

  std::vector<IDownload*> downloadHander;
  std::atomic<bool> hasHandlers_{false};  // !downloadHander.empty(), read without the lock

  std::thread thConnection;
  bool connectionEverStarted_ = false;  // owner's thread only
  std::vector<std::unique_ptr<BlockThread>> thDownloads;
  bool hasBlockThreads_ = false;
  int sharesDone_ = 0;  // block threads whose work has ended
  SpanScheduler scheduler_;

  std::string directoryName;
  std::string filename_;
  std::string configFile_;
  std::string lastError_;

  const int32_t postion = kBlockSize;

  std::atomic<bool> isStarted_{false};
  std::atomic<bool> failed_{false};
  std::atomic<int32_t> threadCount_{1};
  std::atomic<int64_t> resumedLength_{0};
};

}  // namespace quandelle
