#include "update/download/range_transfer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/core/log.h"
#include "update/download/download_error.h"
#include "update/download/download_meter.h"

namespace quandelle {
namespace {

// Whole-file answers to range requests, in a row, that show a server that
// ignores ranges (one such answer can be a passing fault).
constexpr int kRangeIgnoredAnswers = 3;

}  // namespace

bool IsRetryableStatus(long status) { return status == 429 || (status >= 500 && status <= 599); }

std::chrono::milliseconds RetryDelay(const TransferTuning& tuning, int attempt, const HttpHead& head) {
  auto delay = tuning.retryDelay * (int64_t{1} << std::min(attempt, 16));
  int64_t seconds = 0;
  if (ParseDecimal(head.Get("retry-after"), seconds) && seconds >= 0) {
    delay = std::max<std::chrono::milliseconds>(delay, std::chrono::seconds(std::min<int64_t>(seconds, 86400)));
  }
  return std::min(delay, tuning.maxRetryDelay);
}

bool ParseContentRange(const std::string& value, int64_t& first, int64_t& last, int64_t& total) {
  std::string_view v(value);
  if (v.substr(0, 6) != "bytes ") return false;
  v.remove_prefix(6);
  size_t dash = v.find('-');
  size_t slash = v.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return false;
  return ParseDecimal(v.substr(0, dash), first) && ParseDecimal(v.substr(dash + 1, slash - dash - 1), last) &&
         ParseDecimal(v.substr(slash + 1), total);
}

std::string RefusalOf(const HttpHead& head, int64_t requested, int64_t end, int64_t length) {
  const std::string asked = "bytes " + std::to_string(requested) + "-" + std::to_string(end);
  if (head.status != 206) return "HTTP " + std::to_string(head.status) + " instead of 206 for " + asked;
  std::string range = head.Get("content-range");
  int64_t first = -1;
  int64_t last = -1;
  int64_t total = -1;
  if (!ParseContentRange(range, first, last, total) || first != requested || last != end) {
    return "answer with Content-Range \"" + range + "\" for " + asked;
  }
  if (total != length) {
    return "answer with Content-Range \"" + range + "\" for a file of " + std::to_string(length) +
           " bytes: another file";
  }
  return "";
}

std::string ChangedOnServer(const Validators& v, const HttpHead& head) {
  int64_t length = -1;
  std::string announced = head.Get("content-length");
  if (!announced.empty() && (!ParseDecimal(announced, length) || length != v.length)) {
    return "it is now " + announced + " bytes, not " + std::to_string(v.length);
  }
  std::string etag = head.Get("etag");
  if (!v.etag.empty() && !etag.empty() && etag != v.etag) return "ETag " + v.etag + ", now " + etag;
  std::string modified = head.Get("last-modified");
  if (!v.lastModified.empty() && !modified.empty() && modified != v.lastModified) {
    return "Last-Modified " + v.lastModified + ", now " + modified;
  }
  return "";
}

HttpHead RequestHead(const std::string& url, const TransferTuning& tuning, StopSignal& stop) {
  for (int attempt = 0;; ++attempt) {
    // The transfer (and with it the connection) ends as soon as the headers
    // are in: the server stops pushing a body nobody reads.
    HttpRequest request;
    request.url = url;
    request.options.totalTimeout = tuning.headerTimeout;
    request.options.connectTimeout = std::min(tuning.connectTimeout, tuning.headerTimeout);
    request.headOnly = true;
    HttpHead headers;
    bool answered = false;
    HttpHandlers handlers;
    handlers.head = [&](const HttpHead& head) {
      headers = head;
      answered = true;
      return false;
    };
    try {
      HttpTransfer transfer;
      transfer.Perform(request, handlers, &stop);
    } catch (const HttpStopped&) {
      throw TransferStopped{};
    } catch (const HttpError& e) {
      if (!answered) throw DownloadError(std::string("no answer: ") + e.what());
    }
    if (stop.Requested()) throw TransferStopped{};
    if (!answered) throw DownloadError("no answer from " + url);
    if (!IsRetryableStatus(headers.status) || attempt >= tuning.readRetries) return headers;
    Log::Error("header request: HTTP " + std::to_string(headers.status) + " from " + url + "; trying again");
    if (stop.WaitFor(RetryDelay(tuning, attempt, headers))) throw TransferStopped{};
  }
}

// ---------------------------------------------------------------------------
// Range transfer.

// One request of a range transfer.
struct RangeTransfer::Request {
  SpanScheduler::Span* span = nullptr;  // nullptr: the whole file in one stream
  HttpHead head;
  int64_t requested = 0;  // first byte asked for in this request
  int64_t end = 0;        // last byte asked for
  int64_t w = 0;          // next byte to receive
  bool whole = false;     // the whole file without a range
  bool rangeIgnored = false;   // answered 200 with the whole (same) file
  bool retryLater = false;     // answered 5xx or 429
  bool leftSpan = false;       // the span is done, or a faster stream has it
  std::string refusal;         // the answer is not the one asked for
  std::exception_ptr failure;  // writing or a notification failed
  std::chrono::steady_clock::time_point asked;  // when the request was sent
};

RangeTransfer::RangeTransfer(RangeWork& work, const RangeSource& source, size_t index, std::string threadName,
                             StopSignal& stop, StopSignal& interrupt)
    : work_(work),
      source_(source),
      index_(index),
      threadName_(std::move(threadName)),
      stop_(stop),
      interrupt_(interrupt),
      data_(std::make_unique<char[]>(kWriteBufferSize)),
      mark_(std::chrono::steady_clock::now()) {}

RangeTransfer::~RangeTransfer() = default;

void RangeTransfer::FetchSpan(SpanScheduler::Span& span) { Fetch(&span); }

void RangeTransfer::FetchWholeFile() {
  creditBlocks_ = false;
  Fetch(nullptr);
}

void RangeTransfer::Flush() { FlushGathered(true); }

bool RangeTransfer::FlushGathered(bool wait) {
  if (used_ == 0) return true;
  if (!WriteAndCount(data_.get(), used_, wait)) return false;
  used_ = 0;
  return true;
}

bool RangeTransfer::WriteAndCount(const char* data, size_t k, bool wait) {
  auto now = std::chrono::steady_clock::now();
  double elapsed = std::chrono::duration<double>(now - mark_).count();
  if (elapsed >= 0.1) {
    work_.SpeedSample(threadName_, DownloadMeter::SpeedSample(sinceMark_, elapsed));
    mark_ = now;
    sinceMark_ = 0;
  }
  if (!work_.Write(offset_, data, k, wait, creditBlocks_)) return false;
  sinceMark_ += static_cast<int64_t>(k);
  offset_ += static_cast<int64_t>(k);
  written_ += static_cast<int64_t>(k);
  return true;
}

bool RangeTransfer::OnHead(Request& st, const HttpHead& head) {
  st.head = head;
  latency_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - st.asked).count();
  if (IsRetryableStatus(head.status)) {
    st.retryLater = true;
    return false;
  }
  if (head.status == 200 && head.Get("content-range").empty()) {
    // The whole file: what a stream asks for, or a range not honoured
    // (If-Range makes a server send the whole file when it changed).
    std::string changed = ChangedOnServer(source_.validators, head);
    if (!changed.empty()) {
      st.refusal = "the file changed on the server during the download (" + changed + ")";
      return false;
    }
    if (st.whole) return true;
    st.rangeIgnored = true;
    return false;
  }
  if (st.whole) {
    st.refusal = "HTTP " + std::to_string(head.status) + " instead of 200 for the whole file";
    return false;
  }
  st.refusal = RefusalOf(head, st.requested, st.end, source_.validators.length);
  return st.refusal.empty();
}

bool RangeTransfer::OnBody(Request& st, const char* data, size_t k) {
  // Nothing past what was asked for is ever kept, let alone written.
  if (st.w + static_cast<int64_t>(k) > st.end + 1) {
    st.refusal = "answer runs past the end of bytes " + std::to_string(st.requested) + "-" + std::to_string(st.end);
    return false;
  }
  const int64_t at = st.w;
  const int64_t after = at + static_cast<int64_t>(k);
  int64_t from = at;
  int64_t to = after;
  bool more = true;  // whether the rest of this answer is still wanted
  if (!st.whole) {
    // Claims the bytes of this piece that no stream has brought yet.
    SpanScheduler::Claim claim = work_.Claim(*st.span, index_, at, after, st.end + 1);
    if (claim.kind == SpanScheduler::Claim::kGiveUp) {
      st.leftSpan = true;
      return false;
    }
    if (claim.kind == SpanScheduler::Claim::kSkip) {
      st.w = after;
      return true;
    }
    from = claim.from;
    to = claim.to;
    more = claim.more;
  }
  try {
    const char* piece = data + (from - at);
    const size_t n = static_cast<size_t>(to - from);
    const size_t capacity = kWriteBufferSize;
    if (used_ > 0 && from != offset_ + static_cast<int64_t>(used_)) FlushGathered(true);
    if (used_ + n > capacity) FlushGathered(true);
    if (n > capacity) {
      // Too long to gather: written as it is.
      offset_ = from;
      WriteAndCount(piece, n, true);
    } else if (n > 0) {
      if (used_ == 0) {
        offset_ = from;
        since_ = std::chrono::steady_clock::now();
        flushAt_ = creditBlocks_ ? work_.PendingBlockEnd(from) : std::numeric_limits<int64_t>::max();
      }
      std::memcpy(data_.get() + used_, piece, n);
      used_ += n;
      if (used_ == capacity || offset_ + static_cast<int64_t>(used_) >= flushAt_) FlushGathered(true);
    }
    st.w = after;
  } catch (...) {
    st.failure = std::current_exception();
    return false;
  }
  if (!more) st.leftSpan = true;
  return more;
}

void RangeTransfer::Fetch(SpanScheduler::Span* span) {
  const bool whole = span == nullptr;
  const std::string& url = source_.url;
  Request st;
  st.span = span;
  st.whole = whole;
  HttpHandlers handlers;
  handlers.head = [this, &st](const HttpHead& head) { return OnHead(st, head); };
  handlers.body = [this, &st](const char* data, size_t k) { return OnBody(st, data, k); };
  // When the connection has nothing more to read for the moment, what was
  // gathered is written if it is half a buffer or has waited 50 ms (fewer,
  // larger writes on a slow connection), unless another thread is writing:
  // then it waits for the next pause or a full buffer.
  handlers.betweenReads = [this, &st] {
    try {
      if (used_ >= kWriteBufferSize / 2 || std::chrono::steady_clock::now() - since_ >= std::chrono::milliseconds(50)) {
        FlushGathered(false);
      }
      return true;
    } catch (...) {
      st.failure = std::current_exception();
      return false;
    }
  };

  int attempt = 0;
  int ignored = 0;
  for (;;) {
    int64_t from = 0;
    int64_t to = source_.validators.length;
    if (!whole && !work_.Remaining(*span, from, to)) return;
    const std::string piece = whole ? "the whole of " + url
                                    : "bytes " + std::to_string(from) + "-" + std::to_string(to - 1) + " of " + url;
    st.w = from;
    st.requested = from;
    st.end = to - 1;
    st.head = HttpHead{};
    st.rangeIgnored = false;
    st.retryLater = false;
    st.leftSpan = false;
    const int64_t writtenBefore = written_;
    HttpRequest request;
    request.url = url;
    if (!whole) {
      request.range = std::to_string(from) + "-" + std::to_string(to - 1);
      if (!source_.ifRange.empty()) request.headers.push_back("If-Range: " + source_.ifRange);
    }
    request.receiveBuffer = kReadBufferSize;
    request.options.connectTimeout = source_.tuning.connectTimeout;
    request.options.stallTimeout = source_.tuning.stallTimeout;
    // An interrupt is meant for the request under way: one left from an
    // earlier span is dropped (a stop of the download is seen in stop_).
    interrupt_.Reset();
    if (stop_.Requested()) throw TransferStopped{};
    // A stream that finishes the span interrupts the others after it marked
    // the span done: seen here, or by the transfer.
    int64_t next = 0;
    int64_t limit = 0;
    if (!whole && !work_.Remaining(*span, next, limit)) return;
    bool complete = false;
    bool interrupted = false;
    std::string why;
    try {
      st.asked = std::chrono::steady_clock::now();
      complete = transfer_.Perform(request, handlers, &interrupt_);
    } catch (const HttpStopped&) {
      interrupted = true;
    } catch (const HttpError& e) {
      why = e.what();
    }

    if (st.failure) std::rethrow_exception(st.failure);
    // What arrived before the answer ended (or was cut, or the download was
    // stopped) is written now, so that a retry goes on from the byte reached.
    FlushGathered(true);
    if (stop_.Requested()) throw TransferStopped{};
    if (!st.refusal.empty()) throw DownloadError("block " + piece + " refused: " + st.refusal);
    if (!whole && (st.leftSpan || !work_.Remaining(*span, next, limit))) return;
    if (interrupted) continue;  // the span is not done: the interrupt was for an earlier one
    if (complete && st.w == to) {
      if (whole) return;
      continue;  // the span's limit was not reached: the next request goes on
    }

    if (st.rangeIgnored) {
      // Tried again at once: the server is not asking to wait. Neither does
      // it use up an attempt; a few in a row mean ranges are not served.
      Log::Error("DownloadBlockERR:HTTP 200 with the whole file instead of " + piece + " (" + threadName_ + ")");
      if (++ignored >= kRangeIgnoredAnswers) throw RangesIgnored{};
      continue;
    }
    ignored = 0;
    if (st.retryLater) {
      why = "HTTP " + std::to_string(st.head.status);
    } else if (why.empty()) {
      why = "body ended at byte " + std::to_string(st.w) + " of " + std::to_string(to);
    }
    Log::Error("DownloadBlockERR:" + why + " (" + piece + ", " + threadName_ + ")");
    if (attempt >= source_.tuning.readRetries) {
      throw DownloadError("block " + piece + " given up after " + std::to_string(attempt + 1) + " attempts: " + why);
    }
    if (stop_.WaitFor(RetryDelay(source_.tuning, attempt, st.head))) throw TransferStopped{};
    ++attempt;
    if (whole && written_ > writtenBefore) {
      // The next answer starts at the first byte again: what this one wrote
      // is counted again as it is written again.
      work_.Uncount(written_ - writtenBefore);
      written_ = writtenBefore;
    }
  }
}

}  // namespace quandelle
