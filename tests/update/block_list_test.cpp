// The block list as text: its layout for a file's length, and a block marked
// finished changing its flag in place, whatever the line ends and the space
// around a line, and nothing else.
#include "update/download/block_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "update/download.h"
#include "test_support.h"

namespace quandelle {
namespace {

using testing::Lines;

// The expected texts below spell out offsets for a block size of 262144, so a change of kBlockSize
// breaks them.
constexpr int32_t P = Download::kBlockSize;

// Both offsets are inclusive, hence the + 1: "0,999,0" gives 1000. The flag after the second comma
// is not read.
int64_t RealLength(const std::string& line) {
  long long start = 0;
  long long end = 0;
  std::sscanf(line.c_str(), "%lld,%lld", &start, &end);
  return end - start + 1;
}

// A block that is not the last ends on the first byte of the next, so neighbours share one byte. A
// length of P still fits one block, 0 to 262143; P + 1 adds a second block of a single byte.
TEST(BlockList, LayoutFollowsTheBlockSize) {
  struct Case {
    int32_t length;
    std::string expected;
  } cases[] = {
      {1, "0,0,0\n"},
      {1000, "0,999,0\n"},
      {P - 1, "0,262142,0\n"},
      {P, "0,262143,0\n"},
      {P + 1, "0,262144,0\n262144,262144,0\n"},
      {524288, "0,262144,0\n262144,524287,0\n"},
      {600000, "0,262144,0\n262144,524288,0\n524288,599999,0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(Download::BlockList(c.length), c.expected);
  }
}

TEST(BlockList, RealLengthsAddUpToTheFileAndTheOverlaps) {
  for (int32_t length : {1, 1000, P, 524288, 600000, 3 * P + 17, 1 << 30}) {
    SCOPED_TRACE(length);
    auto lines = Lines(Download::BlockList(length));
    int64_t sum = 0;
    for (auto& line : lines) sum += RealLength(line);
    // With n blocks, n - 1 bytes are counted twice: 600000 gives 262145 + 262145 + 75712 = 600002,
    // which is 600000 + 3 - 1.
    EXPECT_EQ(sum, int64_t{length} + static_cast<int64_t>(lines.size()) - 1);
    EXPECT_EQ(std::stoll(lines.back().substr(lines.back().find(',') + 1)), length - 1);
  }
}

TEST(BlockList, LengthsOf2GiBAndMoreAreLaidOutIn64Bits) {
  const int64_t length = int64_t{5} << 30;
  auto lines = Lines(Download::BlockList(length));
  ASSERT_EQ(lines.size(), 20480u);
  EXPECT_EQ(lines[8191], "2147221504,2147483648,0") << "the block across 2^31";
  EXPECT_EQ(lines[16383], "4294705152,4294967296,0") << "the block across 2^32";
  EXPECT_EQ(lines.back(), "5368446976,5368709119,0");
}


TEST(BlockListText, MarkingABlockSetsItsFlagsInPlace) {
  struct Case {
    const char* name;
    std::string raw;
    int64_t start, end;
    std::string marked;  // the text kept after marking
    // False when the kept text differs from raw: space at the two ends of the whole text is
    // dropped and one line feed ends it, while space between lines stays.
    bool exact;
  } cases[] = {
      {"as written", "0,9,0\n9,19,0\n", 9, 19, "0,9,0\n9,19,1\n", true},
      {"other line ends", "0,9,0\r\n9,19,0\r\n", 0, 9, "0,9,1\r\n9,19,0\n", false},
      {"space around lines", " 0,9,0 \n 9,19,0\t\n", 0, 9, "0,9,1 \n 9,19,0\n", false},
      {"every copy of the line", "0,9,0\n0,9,0\n", 0, 9, "0,9,1\n0,9,1\n", true},
      {"finished already", "0,9,1\n", 0, 9, "0,9,1\n", true},
      {"space inside: another line", "0, 9,0\n", 0, 9, "0, 9,0\n", true},
      {"no such block", "0,9,0\n", 0, 8, "0,9,0\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockListText list(c.raw);
    EXPECT_EQ(list.Exact(), c.exact);
    const std::string before = list.Text();
    std::vector<size_t> changed = list.MarkFinished(c.start, c.end);
    EXPECT_EQ(list.Text(), c.marked);
    // Offsets contain the digit 1 too, as in "9,19,0"; subtracting the count taken before marking
    // leaves just the new flags.
    EXPECT_EQ(changed.size(), static_cast<size_t>(std::count(c.marked.begin(), c.marked.end(), '1') -
                                                  std::count(before.begin(), before.end(), '1')));
    // A block finished before the call is not in changed, so it keeps its flag here.
    list.Unmark(changed);
    EXPECT_EQ(list.Text(), before);
  }
}

}  // namespace
}  // namespace quandelle
