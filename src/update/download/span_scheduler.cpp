#include "update/download/span_scheduler.h"

#include <algorithm>

namespace quandelle {

void SpanScheduler::Reset(std::vector<PendingBlock> pending, size_t streams) {
  pendingBlocks_ = std::move(pending);
  unclaimed_.clear();
  unclaimedBytes_ = 0;
  spans_.clear();
  speeds_.assign(streams, 0);
  for (const PendingBlock& block : pendingBlocks_) {
    if (!unclaimed_.empty() && block.start <= unclaimed_.back().second) {
      unclaimed_.back().second = std::max(unclaimed_.back().second, block.end + 1);
    } else {
      unclaimed_.emplace_back(block.start, block.end + 1);
    }
  }
  for (auto& [from, to] : unclaimed_) unclaimedBytes_ += to - from;
}

void SpanScheduler::Clear() {
  unclaimed_.clear();
  unclaimedBytes_ = 0;
  spans_.clear();
  pendingBlocks_.clear();
  speeds_.clear();
}

SpanScheduler::Span* SpanScheduler::Take(size_t index, Clock::time_point now, double wait) {
  if (!unclaimed_.empty()) {
    // An equal share of what nobody has begun for each stream not at work,
    // asked for in one range request: connections that run alike end
    // together without a further request (each costs a round trip), and
    // the spans of slower ones are split below. Pieces end where a block
    // begins: the next piece's first byte (which the blocks share)
    // completes this piece's last block, and no block waits for the end of
    // another piece.
    auto& run = unclaimed_.front();
    int64_t busy = 0;
    for (const Span& span : spans_) busy += static_cast<int64_t>(span.streams.size());
    const int64_t idle = std::max<int64_t>(1, static_cast<int64_t>(speeds_.size()) - busy);
    int64_t cut = run.first + std::max<int64_t>(kBlockSize, (unclaimedBytes_ + idle - 1) / idle);
    cut = cut / kBlockSize * kBlockSize;
    if (cut <= run.first) cut += kBlockSize;
    if (cut >= run.second || run.second - cut < kBlockSize) cut = run.second;
    Span& span = spans_.emplace_back();
    span.next = run.first;
    span.limit = cut;
    span.streams = {index};
    span.began = span.next;
    span.since = now;
    unclaimedBytes_ -= cut - run.first;
    run.first = cut;
    if (run.first >= run.second) unclaimed_.pop_front();
    return &span;
  }
  // Help the span that will take longest: the end of it, or at the tail a
  // second stream on it (the streams race, each byte written by the first
  // to bring it).
  Span* slowest = nullptr;
  double slowestSeconds = 0;
  double slowestSpeed = 0;
  for (Span& span : spans_) {
    if (span.Done() || span.streams.size() >= 2 ||
        std::find(span.streams.begin(), span.streams.end(), index) != span.streams.end()) {
      continue;
    }
    double elapsed = std::chrono::duration<double>(now - span.since).count();
    double left = static_cast<double>(span.limit - span.next);
    double speed = 0;
    double seconds = 0;
    if (elapsed >= kMeasuredSeconds) {
      speed = static_cast<double>(span.next - span.began) / elapsed;
      seconds = speed > 0 ? left / speed : 1e9;
    } else {
      // A span begun a moment ago is judged by its connection's last speed;
      // without one it is left to its stream.
      speed = Speed(span.streams.front());
      if (speed > 0) seconds = left / speed;
    }
    if (!slowest || seconds > slowestSeconds) {
      slowest = &span;
      slowestSeconds = seconds;
      slowestSpeed = speed;
    }
  }
  // A helper's bytes begin to flow one answer's wait after it asks: help
  // pays only where the span would take longer than two such waits.
  if (!slowest || slowestSeconds < kHelpWorthSeconds + 2 * wait) return nullptr;
  const int64_t remaining = slowest->limit - slowest->next;
  if (remaining >= 2 * kMinSplit) {
    // The helper takes as much of the end as lets both streams end together
    // at the speeds they last showed, its own wait for the answer counted:
    // a connection four times as fast takes about four fifths, a stalled
    // one keeps next to nothing. A helper not yet measured takes half.
    const double mine = Speed(index);
    const double rest = static_cast<double>(remaining);
    const double kept = mine > 0 ? slowestSpeed * (wait * mine + rest) / ((mine + slowestSpeed) * rest) : 0.5;
    int64_t mid = slowest->next + static_cast<int64_t>(rest * std::min(kept, 1.0));
    mid = std::clamp(mid, slowest->next + kMinSplit, slowest->limit - kMinSplit);
    int64_t aligned = mid / kBlockSize * kBlockSize;  // where a block begins, as above
    if (aligned - slowest->next >= kMinSplit && slowest->limit - aligned >= kMinSplit) mid = aligned;
    Span& span = spans_.emplace_back();
    span.next = mid;
    span.limit = slowest->limit;
    span.streams = {index};
    span.began = mid;
    span.since = now;
    slowest->limit = mid;
    return &span;
  }
  slowest->streams.push_back(index);
  return slowest;
}

bool SpanScheduler::Leave(Span* span, size_t index, Clock::time_point now) {
  auto& streams = span->streams;
  if (streams.size() == 1 && span->next > span->began && index < speeds_.size()) {
    // Fetched alone: how fast this stream's connection is, for its share of
    // the next span it helps.
    double elapsed = std::chrono::duration<double>(now - span->since).count();
    if (elapsed > 0) speeds_[index] = static_cast<double>(span->next - span->began) / elapsed;
  }
  streams.erase(std::remove(streams.begin(), streams.end(), index), streams.end());
  if (!streams.empty()) return false;
  const bool returned = !span->Done();
  if (returned) {
    // Nobody fetches the rest: it goes back to be taken again.
    unclaimed_.emplace_front(span->next, span->limit);
    unclaimedBytes_ += span->limit - span->next;
  }
  for (auto it = spans_.begin(); it != spans_.end(); ++it) {
    if (&*it == span) {
      spans_.erase(it);
      break;
    }
  }
  return returned;
}

SpanScheduler::Claim SpanScheduler::ClaimPiece(Span& span, size_t index, int64_t at, int64_t after,
                                               int64_t requestEnd) {
  Claim claim;
  const int64_t to = std::min(after, span.limit);
  if (to <= span.next) {
    // Behind a faster stream on this span (or past its end): given up once
    // far behind, else read on to catch up.
    claim.kind = after >= span.limit || span.next - after >= kMinSplit ? Claim::kGiveUp : Claim::kSkip;
    return claim;
  }
  claim.from = std::max(at, span.next);
  claim.to = to;
  span.next = to;
  if (span.Done()) {
    claim.finishedSpan = true;
    for (size_t other : span.streams)
      if (other != index) claim.others.push_back(other);
  }
  claim.more = !(span.limit < requestEnd && after >= span.limit);
  return claim;
}

std::vector<std::string> SpanScheduler::Credit(int64_t offset, int64_t size) {
  std::vector<std::string> whole;
  auto it = std::lower_bound(pendingBlocks_.begin(), pendingBlocks_.end(), offset,
                             [](const PendingBlock& block, int64_t at) { return block.end < at; });
  for (; it != pendingBlocks_.end() && it->start < offset + size; ++it) {
    int64_t overlap = std::min(it->end + 1, offset + size) - std::max(it->start, offset);
    if (overlap <= 0 || it->left <= 0) continue;
    it->left -= overlap;
    if (it->left <= 0) whole.push_back(it->line);
  }
  return whole;
}

int64_t SpanScheduler::PendingBlockEnd(int64_t offset, int64_t fileLength) const {
  auto it = std::lower_bound(pendingBlocks_.begin(), pendingBlocks_.end(), offset,
                             [](const PendingBlock& block, int64_t at) { return block.end < at; });
  return it == pendingBlocks_.end() ? fileLength : it->end + 1;
}

bool SpanScheduler::WorkUnderWay() const {
  if (!unclaimed_.empty()) return true;
  for (const Span& span : spans_)
    if (!span.Done()) return true;
  return false;
}

}  // namespace quandelle
