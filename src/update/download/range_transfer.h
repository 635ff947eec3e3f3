// RangeTransfer: one block thread's fetching over the HTTP adapter
// (platform/net/http_client.h): the range requests of a span, or the whole
// file in one answer, with their checks (the range asked for, of the same
// file), their retries, and the gathering of what arrives into writes at
// the bytes' offsets. Which bytes are its to write, and the writing itself,
// are the download's (RangeWork).
//
// Also here: the connection step's request (RequestHead) and the rules all
// requests share (which answers are tried again, and after how long).
//
// A RangeTransfer belongs to one thread; its connection stays open from
// request to request.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/core/stop_signal.h"
#include "platform/net/http_client.h"
#include "update/download/block_list.h"
#include "update/download/span_scheduler.h"

namespace quandelle {

// Time-outs and retries of a download's requests.
struct TransferTuning {
  std::chrono::milliseconds headerTimeout{5000};    // the connection step's request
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

// Thrown when the download's stop signal ends a request or a wait.
struct TransferStopped {};
// A block thread's answers say that the server ignores ranges.
struct RangesIgnored {};

// Answers that say "try again later" rather than "no": 429 and 5xx.
bool IsRetryableStatus(long status);
std::chrono::milliseconds RetryDelay(const TransferTuning& tuning, int attempt, const HttpHead& head);
// "bytes FIRST-LAST/TOTAL", nothing else.
bool ParseContentRange(const std::string& value, int64_t& first, int64_t& last, int64_t& total);
// Why the head of a ranged answer is refused; empty when it is the range
// [requested, end] asked for, of a file of `length` bytes.
std::string RefusalOf(const HttpHead& head, int64_t requested, int64_t end, int64_t length);
// How an answer of the whole file differs from the file `v` describes;
// empty when it is the same file.
std::string ChangedOnServer(const Validators& v, const HttpHead& head);

// The connection step's request: its head only, tried again on 5xx and 429
// within tuning.readRetries. Throws TransferStopped, or DownloadError when
// no answer came.
HttpHead RequestHead(const std::string& url, const TransferTuning& tuning, StopSignal& stop);

// What a RangeTransfer needs of the download it works for; called on the
// transfer's thread.
class RangeWork {
 public:
  using Span = SpanScheduler::Span;
  virtual ~RangeWork() = default;
  // The bytes [next, limit) of `span` still to fetch; false when the span
  // is done or the download went over to one stream.
  virtual bool Remaining(Span& span, int64_t& next, int64_t& limit) = 0;
  // Stream `index` of `span` received [at, after) of a request that ends
  // (exclusive) at `requestEnd` (SpanScheduler::ClaimPiece); the streams
  // left behind on a finished span are ended.
  virtual SpanScheduler::Claim Claim(Span& span, size_t index, int64_t at, int64_t after, int64_t requestEnd) = 0;
  // The end (exclusive) of the pending block that `offset` lies in.
  virtual int64_t PendingBlockEnd(int64_t offset) = 0;
  // Records a speed sample (KiB/s) of the thread `threadName`.
  virtual void SpeedSample(const std::string& threadName, int32_t speed) = 0;
  // Writes at `offset` and counts the bytes (credited to the pending blocks
  // when `creditBlocks`); false, nothing written, when !wait and another
  // thread is writing.
  virtual bool Write(int64_t offset, const char* data, size_t size, bool wait, bool creditBlocks) = 0;
  // Takes back `bytes` counted as written (they are fetched again).
  virtual void Uncount(int64_t bytes) = 0;
};

// The file a download fetches, fixed for its block threads' run.
struct RangeSource {
  std::string url;
  TransferTuning tuning;
  Validators validators;  // the server's answer of the connection step
  std::string ifRange;    // the If-Range value of range requests; empty: none
};

class RangeTransfer {
 public:
  // The receive buffer of a range request (one read from the connection).
  static constexpr int32_t kReadBufferSize = 131072;
  // What is gathered before it is written at its offset: the client library
  // hands a read over in small pieces. The gathered bytes are written when
  // the buffer is full, when a pending block ends, and when the connection
  // pauses with half the buffer gathered or 50 ms after the first gathered
  // byte.
  static constexpr int32_t kWriteBufferSize = 262144;

  // Stream `index` named `threadName`; `stop` ends the download, `interrupt`
  // the request under way (another stream finished its span).
  RangeTransfer(RangeWork& work, const RangeSource& source, size_t index, std::string threadName, StopSignal& stop,
                StopSignal& interrupt);
  ~RangeTransfer();
  RangeTransfer(const RangeTransfer&) = delete;
  RangeTransfer& operator=(const RangeTransfer&) = delete;

  // Fetches `span`. Returns once the span is done or this stream gave it up
  // to a faster one. Throws RangesIgnored, TransferStopped or DownloadError.
  void FetchSpan(SpanScheduler::Span& span);
  // Fetches the whole file in one answer without a range, from the first
  // byte; its writes are not credited to blocks.
  void FetchWholeFile();
  // Writes what was gathered.
  void Flush();
  // Seconds the last request waited for its answer's head.
  double Latency() const { return latency_; }

 private:
  struct Request;
  void Fetch(SpanScheduler::Span* span);
  bool OnBody(Request& st, const char* data, size_t k);
  bool OnHead(Request& st, const HttpHead& head);
  bool FlushGathered(bool wait);
  bool WriteAndCount(const char* data, size_t k, bool wait);

  RangeWork& work_;
  const RangeSource& source_;
  const size_t index_;
  const std::string threadName_;
  StopSignal& stop_;
  StopSignal& interrupt_;
  double latency_ = 0;
  HttpTransfer transfer_;

  // The gathering buffer: `used_` bytes that go to `offset_`.
  std::unique_ptr<char[]> data_;
  size_t used_ = 0;
  int64_t offset_ = 0;
  int64_t written_ = 0;  // bytes written and counted
  std::chrono::steady_clock::time_point since_;  // when the first gathered byte came
  // Writes are credited to the pending blocks (which are marked finished
  // once whole); not in the one-stream fetch of the whole file.
  bool creditBlocks_ = true;
  // The end (exclusive) of the pending block that the gathered bytes began
  // in: reaching it writes them at once, so that the block is marked as
  // soon as it is whole.
  int64_t flushAt_ = 0;
  // The speed measurement: bytes since the measuring point, which runs on
  // from request to request (a piece alone is often shorter than a sampling
  // interval).
  std::chrono::steady_clock::time_point mark_;
  int64_t sinceMark_ = 0;
};

}  // namespace quandelle
