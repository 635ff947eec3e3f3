// The span scheduler on a fake clock: equal shares of the bytes nobody has
// begun, a helper that splits the slowest span so that both end together
// (its own wait counted), a stalled connection, a span just begun judged by
// its connection's last speed, the race at the tail and the stream it
// leaves behind.
#include "update/download/span_scheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace quandelle {
namespace {

using Span = SpanScheduler::Span;
using Claim = SpanScheduler::Claim;
constexpr int64_t P = kBlockSize;
constexpr int64_t MiB = 1 << 20;
constexpr int64_t KiB = 1 << 10;

// The fake clock: `seconds` after the start of the test.
SpanScheduler::Clock::time_point At(double seconds) {
  return SpanScheduler::Clock::time_point{} +
         std::chrono::duration_cast<SpanScheduler::Clock::duration>(std::chrono::duration<double>(seconds));
}

// The pending blocks of a fresh download of `length` bytes.
std::vector<PendingBlock> Fresh(int64_t length) {
  return ReadBlockList(BlockListLayout(length), length, "test").pending;
}

// Stream `index` receives [span.next, upTo) of `span`, which it asked for up
// to the span's limit.
Claim Receive(SpanScheduler& s, Span& span, size_t index, int64_t upTo) {
  return s.ClaimPiece(span, index, span.next, upTo, span.limit);
}

TEST(SpanScheduler, EachStreamTakesAnEqualShareOfTheBytesNobodyHasBegun) {
  struct Case {
    int64_t length;
    size_t streams;
    std::vector<std::pair<int64_t, int64_t>> spans;  // what each stream takes, in turn
  } cases[] = {
      {4 * MiB, 4, {{0, MiB}, {MiB, 2 * MiB}, {2 * MiB, 3 * MiB}, {3 * MiB, 4 * MiB}}},
      // Shares end where a block begins; the last takes the rest.
      {3 * MiB + 1000, 2, {{0, 6 * P}, {6 * P, 3 * MiB + 1000}}},
      // A share is never below a block; a stream left with nothing gets none.
      {2 * P + 10, 4, {{0, P}, {P, 2 * P + 10}}},
      {1000, 3, {{0, 1000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    SpanScheduler s;
    s.Reset(Fresh(c.length), c.streams);
    for (size_t i = 0; i < c.streams; ++i) {
      Span* span = s.Take(i, At(0), 0);
      if (i >= c.spans.size()) {
        EXPECT_EQ(span, nullptr) << "stream " << i;
        continue;
      }
      ASSERT_NE(span, nullptr) << "stream " << i;
      EXPECT_EQ(span->next, c.spans[i].first) << "stream " << i;
      EXPECT_EQ(span->limit, c.spans[i].second) << "stream " << i;
    }
  }
}

// Two streams share 2 * half bytes; stream 0 finishes its half at `doneAt`
// while stream 1 has fetched `slowDone` bytes of its own; then stream 0,
// whose last answer waited `wait` seconds, looks for work.
struct HelpCase {
  const char* name;
  int64_t half;
  double doneAt;
  int64_t slowDone;
  double wait;
  enum { kNone, kSplit, kRace } expect;
};

TEST(SpanScheduler, AHelperTakesTheEndOfTheSlowestSpanSoThatBothEndTogether) {
  const HelpCase cases[] = {
      // Even speeds: the other span ends within 0.1 s, not worth a request.
      {"even", MiB, 1.0, MiB - 32 * KiB, 0, HelpCase::kNone},
      // Four times as fast: the helper takes about four fifths of the rest.
      {"uneven", MiB, 1.0, 256 * KiB, 0, HelpCase::kSplit},
      // Its wait for the answer counted: it takes less.
      {"uneven, helper waits", MiB, 1.0, 256 * KiB, 0.2, HelpCase::kSplit},
      // The split point moves down to where a block begins.
      {"uneven, block aligned", 2 * MiB, 2.0, 512 * KiB, 0, HelpCase::kSplit},
      // 0.41 s left: worth it beyond two waits of 0.05 s, not of 0.2 s.
      {"short wait", MiB, 1.0, MiB - 300 * KiB, 0.05, HelpCase::kSplit},
      {"long wait", MiB, 1.0, MiB - 300 * KiB, 0.2, HelpCase::kNone},
      // A stalled connection keeps next to nothing.
      {"stalled", MiB, 1.0, 0, 0, HelpCase::kSplit},
      // Less than two minimal pieces left: the helper races it.
      {"tail", MiB, 1.0, MiB - 100 * KiB, 0, HelpCase::kRace},
  };
  for (const HelpCase& c : cases) {
    SCOPED_TRACE(c.name);
    SpanScheduler s;
    s.Reset(Fresh(2 * c.half), 2);
    Span* fast = s.Take(0, At(0), 0);
    Span* slow = s.Take(1, At(0), 0);
    ASSERT_NE(fast, nullptr);
    ASSERT_NE(slow, nullptr);
    ASSERT_EQ(slow->next, c.half);
    EXPECT_EQ(Receive(s, *fast, 0, fast->limit).kind, Claim::kWrite);
    s.Leave(fast, 0, At(c.doneAt));
    if (c.slowDone > 0) Receive(s, *slow, 1, slow->next + c.slowDone);
    const int64_t next = slow->next;
    const int64_t limit = slow->limit;
    const double mine = static_cast<double>(c.half) / c.doneAt;
    const double theirs = static_cast<double>(c.slowDone) / c.doneAt;
    EXPECT_DOUBLE_EQ(s.Speed(0), mine);

    Span* help = s.Take(0, At(c.doneAt), c.wait);
    if (c.expect == HelpCase::kNone) {
      EXPECT_EQ(help, nullptr);
      continue;
    }
    ASSERT_NE(help, nullptr);
    if (c.expect == HelpCase::kRace) {
      EXPECT_EQ(help, slow);
      EXPECT_EQ(slow->streams, (std::vector<size_t>{1, 0}));
      continue;
    }
    ASSERT_NE(help, slow);
    const int64_t split = help->next;
    EXPECT_EQ(slow->limit, split) << "the slow span ends where the helper begins";
    EXPECT_EQ(help->limit, limit);
    EXPECT_EQ(help->began, split);
    if (theirs == 0) {
      EXPECT_EQ(split, next + SpanScheduler::kMinSplit);
      continue;
    }
    // Where both end together: the slow stream's bytes at its speed take as
    // long as the helper's wait and its bytes at its own speed.
    const double together = (theirs * (c.wait * mine + static_cast<double>(limit)) + mine * next) / (mine + theirs);
    const int64_t blockStart = static_cast<int64_t>(together) / P * P;
    if (blockStart - next >= SpanScheduler::kMinSplit) {
      EXPECT_EQ(split, blockStart);
    } else {
      EXPECT_NEAR(static_cast<double>(split), together, 2.0);
      EXPECT_NEAR(static_cast<double>(split - next) / theirs,
                  c.wait + static_cast<double>(limit - split) / mine, 1e-3);
    }
  }
}

TEST(SpanScheduler, ASpanJustBegunIsJudgedByItsConnectionsLastSpeed) {
  // Stream 1 fetched a first span at 256 KiB/s; 0.1 s into its next one,
  // with 1 MiB left, that speed says 4 s to go: worth helping. Without a
  // speed of its own the span is left to it.
  for (bool measured : {true, false}) {
    SCOPED_TRACE(measured);
    SpanScheduler s;
    s.Reset(Fresh(4 * MiB), 2);
    Span* first = s.Take(1, At(0), 0);
    ASSERT_EQ(first->limit, 2 * MiB);
    if (measured) {
      Receive(s, *first, 1, 512 * KiB);
      EXPECT_TRUE(s.Leave(first, 1, At(2.0)));  // the rest goes back to be taken
      EXPECT_DOUBLE_EQ(s.Speed(1), 256.0 * KiB);
    } else {
      EXPECT_TRUE(s.Leave(first, 1, At(2.0)));
      EXPECT_EQ(s.Speed(1), 0);
    }
    Span* zero = s.Take(0, At(2.0), 0);  // half of what is left
    Span* second = s.Take(1, At(2.0), 0);
    ASSERT_NE(zero, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(zero->next, measured ? 512 * KiB : 0);
    EXPECT_EQ(second->limit, 4 * MiB);
    Receive(s, *zero, 0, zero->limit);
    s.Leave(zero, 0, At(2.05));
    Span* help = s.Take(0, At(2.1), 0);
    if (measured) {
      ASSERT_NE(help, nullptr);
      EXPECT_EQ(second->limit, help->next);
    } else {
      EXPECT_EQ(help, nullptr);
    }
  }
}

TEST(SpanScheduler, TheStreamLeftBehindOnAFinishedSpanGivesUp) {
  SpanScheduler s;
  const int64_t length = P + 100 * KiB;  // too short for two shares
  s.Reset(Fresh(length), 2);
  Span* span = s.Take(0, At(0), 0);
  ASSERT_EQ(span->limit, length);
  // Just begun, by a connection not yet measured: left to it.
  ASSERT_EQ(s.Take(1, At(0), 0), nullptr);
  Receive(s, *span, 0, P);
  ASSERT_EQ(s.Take(1, At(1.0), 0), span);  // the tail, raced
  const int64_t raceFrom = span->next;

  // Stream 1 brings the rest first: every byte is written once, and stream 0
  // is named to be ended.
  Claim won = Receive(s, *span, 1, span->limit);
  EXPECT_EQ(won.kind, Claim::kWrite);
  EXPECT_EQ(won.from, raceFrom);
  EXPECT_EQ(won.to, length);
  EXPECT_TRUE(won.finishedSpan);
  EXPECT_EQ(won.others, std::vector<size_t>{0});
  EXPECT_FALSE(s.WorkUnderWay());

  // Stream 0's bytes arrive late: read on when just behind, give up when far
  // behind or at the end.
  EXPECT_EQ(s.ClaimPiece(*span, 0, raceFrom, raceFrom + 20 * KiB, length).kind, Claim::kGiveUp);
  EXPECT_EQ(s.ClaimPiece(*span, 0, length - 60 * KiB, length - 30 * KiB, length).kind, Claim::kSkip);
  EXPECT_EQ(s.ClaimPiece(*span, 0, length - 30 * KiB, length, length).kind, Claim::kGiveUp);

  EXPECT_FALSE(s.Leave(span, 1, At(1.5)));
  EXPECT_FALSE(s.Leave(span, 0, At(1.6)));
  EXPECT_EQ(s.Take(0, At(2.0), 0), nullptr);
}

TEST(SpanScheduler, AStreamWhoseSpanWasCutShortStopsAtTheNewEnd) {
  SpanScheduler s;
  s.Reset(Fresh(2 * MiB), 2);
  Span* fast = s.Take(0, At(0), 0);
  Span* slow = s.Take(1, At(0), 0);
  Receive(s, *fast, 0, fast->limit);
  s.Leave(fast, 0, At(1.0));
  const int64_t requestEnd = slow->limit;  // what stream 1 asked for
  Span* help = s.Take(0, At(1.0), 0);      // stalled: nearly all of it goes
  ASSERT_NE(help, nullptr);
  Claim last = s.ClaimPiece(*slow, 1, slow->next, help->next + 1000, requestEnd);
  EXPECT_EQ(last.to, help->next) << "nothing past the new end is written";
  EXPECT_FALSE(last.more) << "the rest of the answer is the helper's";
  EXPECT_TRUE(last.finishedSpan);
}

TEST(SpanScheduler, WrittenBytesMakeTheirBlocksWhole) {
  SpanScheduler s;
  s.Reset(Fresh(2 * P + 10), 1);  // blocks 0-P, P-2P, 2P-(2P+9)
  EXPECT_EQ(s.PendingBlockEnd(0, 2 * P + 10), P + 1);
  EXPECT_TRUE(s.Credit(0, P).empty()) << "the shared byte P is missing";
  EXPECT_EQ(s.Credit(P, 1), std::vector<std::string>{"0," + std::to_string(P) + ",0"});
  EXPECT_EQ(s.PendingBlockEnd(P + 1, 2 * P + 10), 2 * P + 1);
  EXPECT_EQ(s.Credit(P + 1, P + 9), (std::vector<std::string>{std::to_string(P) + "," + std::to_string(2 * P) + ",0",
                                                              std::to_string(2 * P) + "," + std::to_string(2 * P + 9) + ",0"}));
  EXPECT_TRUE(s.Credit(0, 2 * P + 10).empty()) << "a block is made whole once";
}

}  // namespace
}  // namespace quandelle
