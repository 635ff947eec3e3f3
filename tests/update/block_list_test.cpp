// The block list as text: a block marked finished changes its flag in place,
// whatever the line ends and the space around a line, and nothing else.
#include "update/download/block_list.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quandelle {
namespace {

TEST(BlockListText, MarkingABlockSetsItsFlagsInPlace) {
  struct Case {
    const char* name;
    std::string raw;
    int64_t start, end;
    std::string marked;  // the text kept after marking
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
    EXPECT_EQ(changed.size(), static_cast<size_t>(std::count(c.marked.begin(), c.marked.end(), '1') -
                                                  std::count(before.begin(), before.end(), '1')));
    list.Unmark(changed);
    EXPECT_EQ(list.Text(), before);
  }
}

}  // namespace
}  // namespace quandelle
