// SpanScheduler: who fetches which bytes of a download, from the speeds and
// answers it is told. It runs no thread and reads no clock: the caller
// passes the time of each call and holds one lock over it.
//
// The work is the runs of bytes of the pending blocks. A stream (a block
// thread, by its index) takes an equal share of what nobody has begun, asked
// for in one range request, so that connections that run alike end together
// without a further round trip. A stream left with nothing helps the span
// that will take longest: it takes the end of it, as much as lets both end
// together at the speeds their connections showed (its own wait for an
// answer counted), or at the tail it races it on a second connection; it
// helps only where that saves more than kHelpWorthSeconds beyond two such
// waits. A span begun a moment ago is judged by its connection's last speed.
// Every byte is written once, by the stream that brings it first (Claim); a
// stream left behind gives up.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <utility>
#include <vector>

#include "update/download/block_list.h"

namespace quandelle {

class SpanScheduler {
 public:
  using Clock = std::chrono::steady_clock;

  // The smallest piece split off a span under way: below twice this, a span
  // at the tail gets a second stream instead.
  static constexpr int64_t kMinSplit = 65536;
  // A span that its streams will finish sooner than this (beyond two waits
  // for a helper's answer) is left to them: a helper's request (and the
  // bytes a split leaves in flight) would cost more than it saves.
  static constexpr double kHelpWorthSeconds = 0.1;
  // How long a span runs before its own speed is measured.
  static constexpr double kMeasuredSeconds = 0.25;

  // A run of bytes [next, limit) fetched by one or two streams. A stream
  // writes only the bytes it claims, in order, from `next` on.
  struct Span {
    int64_t next = 0;
    int64_t limit = 0;
    std::vector<size_t> streams;  // the streams fetching it
    // Where and when its streams began: how fast it goes.
    int64_t began = 0;
    Clock::time_point since;
    bool Done() const { return next >= limit; }
  };

  // What becomes of a piece [at, after) that a stream of a span received.
  struct Claim {
    enum Kind {
      kWrite,   // write [from, to): no stream brought those bytes before
      kSkip,    // a faster stream brought them: read on to catch up
      kGiveUp,  // far behind a faster stream, or past the span's end: end the request
    } kind = kWrite;
    int64_t from = 0;
    int64_t to = 0;
    // The span was cut short of the request's end: the rest of the answer
    // is another's (kWrite only).
    bool more = true;
    // This piece finished the span: the other streams on it (to be ended
    // at once, even when stalled).
    bool finishedSpan = false;
    std::vector<size_t> others;
  };

  // A new run: `streams` streams and the blocks still to fetch, by start
  // (blocks that follow each other share a byte and make one run).
  void Reset(std::vector<PendingBlock> pending, size_t streams);

  // The next work of stream `index` at `now`: a share of the bytes nobody
  // has begun, else the end of the slowest span, else a second stream on the
  // last span (the tail); nullptr when nothing is worth taking. `wait` is
  // how long this stream's last request waited for its answer (seconds).
  Span* Take(size_t index, Clock::time_point now, double wait);
  // Takes stream `index` off `span` at `now` (and the span off the list once
  // no stream is left; the rest of an unfinished span goes back to be taken
  // again: then true). A stream that fetched a span alone is measured by
  // it.
  bool Leave(Span* span, size_t index, Clock::time_point now);
  // Stream `index` of `span` received [at, after) of a request that ends
  // (exclusive) at `requestEnd`.
  Claim ClaimPiece(Span& span, size_t index, int64_t at, int64_t after, int64_t requestEnd);

  // The bytes [offset, offset + size) are written: the lines of the blocks
  // that became whole with them.
  std::vector<std::string> Credit(int64_t offset, int64_t size);
  // The end (exclusive) of the first pending block that ends at or after
  // `offset`; `fileLength` when there is none.
  int64_t PendingBlockEnd(int64_t offset, int64_t fileLength) const;
  // Whether bytes are left that nobody has begun or that a span still has.
  bool WorkUnderWay() const;
  // Bytes per second of the last span stream `index` fetched alone; 0
  // until then.
  double Speed(size_t index) const { return index < speeds_.size() ? speeds_[index] : 0; }
  void Clear();

 private:
  std::deque<std::pair<int64_t, int64_t>> unclaimed_;  // runs [from, to) nobody has begun
  int64_t unclaimedBytes_ = 0;
  std::list<Span> spans_;                    // spans under way
  std::vector<PendingBlock> pendingBlocks_;  // by start
  std::vector<double> speeds_;               // by stream
};

}  // namespace quandelle
