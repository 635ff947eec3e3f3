// The index the feature tracker looks a frame's features up in: every
// reference feature of every loaded page, in locality-sensitive hash tables
// over the 256-bit binary descriptors. Each table keys a descriptor by a
// fixed choice of its bits; a frame feature is compared (Hamming distance)
// only with the reference features that share its key in at least one
// table, so a lookup costs about the same whatever the number of pages
// (the buckets stay small), where a search over all features grows with it.
//
// The tables are flat arrays (bucket starts and the features sorted by
// bucket), built in one pass; the bits are drawn from a fixed seed, so the
// same pages give the same index. Built and searched by one thread at a
// time (the tracker's).
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

namespace quandelle::vision {

class DescriptorIndex {
 public:
  struct Settings {
    int tables = 16;
    int keyBits = 16;
  };
  struct Neighbour {
    int page = -1;     // the position of the page's descriptors given to Build
    int feature = -1;  // the row in them
    int distance = 0;  // bits
  };

  DescriptorIndex() : DescriptorIndex(Settings{}) {}
  explicit DescriptorIndex(Settings settings) : settings_(settings) {}

  // Replaces what the index holds by the rows of each matrix (CV_8U, 32
  // bytes a row; an empty matrix is a page without features).
  void Build(const std::vector<cv::Mat>& pages);
  bool Empty() const { return pageOf_.empty(); }

  // For each row of `query` (CV_8U, 32 bytes a row), its `k` nearest
  // reference features among those that share a key with it, nearest
  // first, none farther than `maxDistance` bits. Fewer than `k` where fewer
  // were met.
  void Search(const cv::Mat& query, int k, int maxDistance, std::vector<std::vector<Neighbour>>& out);

 private:
  struct Table {
    std::vector<uint8_t> bits;     // the descriptor bits of the key, low bit first
    std::vector<uint32_t> starts;  // per key, where its features start in `features`; one more at the end
    std::vector<uint32_t> features;
  };
  uint32_t Key(const Table& table, const uint8_t* descriptor) const;

  Settings settings_;
  std::vector<uint64_t> words_;  // four per reference feature
  std::vector<int32_t> pageOf_, featureOf_;
  std::vector<Table> tables_;
  // Per reference feature, the last query that met it: each is compared
  // once per query however many tables it shares a key in.
  std::vector<uint32_t> metBy_;
  uint32_t queries_ = 0;
};

}  // namespace quandelle::vision
