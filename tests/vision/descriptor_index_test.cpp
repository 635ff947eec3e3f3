#include "platform/vision/descriptor_index.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quandelle::vision {
namespace {

cv::Mat RandomDescriptors(int rows, uint64_t seed) {
  cv::Mat d(rows, 32, CV_8U);
  cv::RNG(seed).fill(d, cv::RNG::UNIFORM, 0, 256);
  return d;
}

// `d` with `bits` of its bits flipped, spread over the descriptor.
cv::Mat Flipped(const cv::Mat& d, int bits) {
  cv::Mat out = d.clone();
  for (int b = 0; b < bits; ++b) out.at<uint8_t>(0, (b * 37 % 256) >> 3) ^= uint8_t(1 << (b * 37 % 8));
  return out;
}

TEST(DescriptorIndexTest, FindsTheNearestFeatureOfTheRightPageNearestFirst) {
  // Three pages, the middle one without features: pages keep their places.
  const std::vector<cv::Mat> pages{RandomDescriptors(400, 1), cv::Mat(), RandomDescriptors(700, 2)};
  DescriptorIndex index;
  index.Build(pages);
  ASSERT_FALSE(index.Empty());
  struct Case {
    int page, row, flipped;
  };
  const Case cases[] = {{0, 0, 0}, {0, 399, 3}, {2, 17, 0}, {2, 699, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE("page " + std::to_string(c.page) + " row " + std::to_string(c.row));
    std::vector<std::vector<DescriptorIndex::Neighbour>> out;
    index.Search(Flipped(pages[size_t(c.page)].row(c.row), c.flipped), 4, 96, out);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_FALSE(out[0].empty());
    EXPECT_EQ(out[0][0].page, c.page);
    EXPECT_EQ(out[0][0].feature, c.row);
    EXPECT_EQ(out[0][0].distance, c.flipped);
    EXPECT_TRUE(std::is_sorted(out[0].begin(), out[0].end(),
                               [](const auto& a, const auto& b) { return a.distance < b.distance; }));
    for (const auto& n : out[0]) EXPECT_LE(n.distance, 96);
  }
  // Random descriptors are about 128 bits from every feature: none is near.
  std::vector<std::vector<DescriptorIndex::Neighbour>> out;
  index.Search(RandomDescriptors(50, 3), 4, 64, out);
  ASSERT_EQ(out.size(), 50u);
  for (const auto& list : out) EXPECT_TRUE(list.empty());
  // Built again from nothing, it finds nothing.
  index.Build({});
  EXPECT_TRUE(index.Empty());
  index.Search(pages[0].row(0), 4, 96, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].empty());
}

}  // namespace
}  // namespace quandelle::vision
