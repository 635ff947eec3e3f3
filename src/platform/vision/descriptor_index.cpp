/*
 * Finds near matches for binary descriptors by hashing, so that only reference features sharing a
 * bucket with the query are compared bit by bit. Build copies the descriptors into one flat word
 * array, with page and row kept in parallel arrays, and sorts feature numbers into buckets per
 * table. Search computes its keys with the same Key function, gathers the buckets' features and
 * ranks them by Hamming distance. Search also writes the per-feature stamps, so two searches on
 * one index must not overlap.
 */
#include "platform/vision/descriptor_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>

#include "platform/vision/feature_data.h"

namespace quandelle::vision {
namespace {

constexpr int kWords = kDescriptorBytes / 8;
constexpr uint64_t kBitSeed = 0x5eed;

}  // namespace

// Packs the table's chosen bits into a bucket number. With bits {10, 3}, bit 2 of byte 1 becomes
// key bit 0 and bit 3 of byte 0 becomes key bit 1.
uint32_t DescriptorIndex::Key(const Table& table, const uint8_t* descriptor) const {
  uint32_t key = 0;
  for (size_t j = 0; j < table.bits.size(); ++j) {
    const uint8_t b = table.bits[j];
    key |= uint32_t((descriptor[b >> 3] >> (b & 7)) & 1) << j;
  }
  return key;
}

void DescriptorIndex::Build(const std::vector<cv::Mat>& pages) {
  words_.clear();
  pageOf_.clear();
  featureOf_.clear();
  tables_.clear();
  for (size_t p = 0; p < pages.size(); ++p) {
    const cv::Mat& d = pages[p];
    CV_Assert(d.empty() || (d.type() == CV_8U && d.cols == kDescriptorBytes));
    for (int r = 0; r < d.rows; ++r) {
      uint64_t w[kWords];
      std::memcpy(w, d.ptr(r), sizeof w);
      words_.insert(words_.end(), w, w + kWords);
      pageOf_.push_back(int32_t(p));
      featureOf_.push_back(r);
    }
  }
  // Stamp 0 means not met yet; Search increments the counter before using it, so no query carries
  // that number.
  metBy_.assign(pageOf_.size(), 0);
  queries_ = 0;
  if (pageOf_.empty()) return;

  cv::RNG rng(kBitSeed);
  // The upper limit bounds memory: each table holds 2^keyBits + 1 starts, about 16.8 million at 24
  // bits.
  const int keyBits = std::clamp(settings_.keyBits, 1, 24);
  std::vector<uint8_t> all(kDescriptorBytes * 8);
  // 256 entries run from 0 to 255, so every bit position just fits a uint8_t.
  std::iota(all.begin(), all.end(), uint8_t(0));
  std::vector<uint32_t> keys(pageOf_.size());
  for (int t = 0; t < settings_.tables; ++t) {
    Table table;
    // keyBits distinct bits: the first of a shuffle.
    for (size_t i = 0; i < size_t(keyBits); ++i) std::swap(all[i], all[i + size_t(rng.uniform(0, int(all.size() - i)))]);
    table.bits.assign(all.begin(), all.begin() + keyBits);
    table.starts.assign((size_t(1) << keyBits) + 1, 0);
    for (size_t f = 0; f < keys.size(); ++f) {
      keys[f] = Key(table, reinterpret_cast<const uint8_t*>(&words_[f * kWords]));
      // Counts go one slot up, so the running sum turns them into starts. Keys 2, 0, 2 give starts
      // 0, 1, 1, 3: bucket 0 holds feature 1, bucket 1 nothing, bucket 2 features 0 and 2.
      ++table.starts[keys[f] + 1];
    }
    std::partial_sum(table.starts.begin(), table.starts.end(), table.starts.begin());
    table.features.resize(keys.size());
    // A moving copy of the starts, since filling the buckets advances each position while the
    // table's own starts must stay.
    std::vector<uint32_t> next(table.starts.begin(), table.starts.end() - 1);
    for (size_t f = 0; f < keys.size(); ++f) table.features[next[keys[f]]++] = uint32_t(f);
    tables_.push_back(std::move(table));
  }
}

void DescriptorIndex::Search(const cv::Mat& query, int k, int maxDistance, std::vector<std::vector<Neighbour>>& out) {
  out.assign(size_t(query.rows), {});
  if (Empty() || query.empty()) return;
  CV_Assert(query.type() == CV_8U && query.cols == kDescriptorBytes && k > 0);
  std::vector<Neighbour> nearest;
  std::vector<uint32_t> met, keys(tables_.size());
  std::vector<std::pair<uint32_t, uint32_t>> ranges(tables_.size());
  for (int q = 0; q < query.rows; ++q) {
    const uint8_t* descriptor = query.ptr(q);
    uint64_t w[kWords];
    std::memcpy(w, descriptor, sizeof w);
    if (++queries_ == 0) {  // the stamps wrapped round: start them again
      std::fill(metBy_.begin(), metBy_.end(), 0);
      queries_ = 1;
    }
    nearest.clear();
    // The buckets first, then the features they hold: every feature's
    // memory is asked for before the first is compared, so that the reads,
    // which miss the cache far more often than not, overlap.
    met.clear();
    for (size_t t = 0; t < tables_.size(); ++t) {
      keys[t] = Key(tables_[t], descriptor);
      __builtin_prefetch(&tables_[t].starts[keys[t]]);
    }
    for (size_t t = 0; t < tables_.size(); ++t) {
      const uint32_t begin = tables_[t].starts[keys[t]];
      ranges[t] = {begin, tables_[t].starts[keys[t] + 1]};
      __builtin_prefetch(&tables_[t].features[begin]);
    }
    for (size_t t = 0; t < tables_.size(); ++t)
      for (uint32_t i = ranges[t].first; i < ranges[t].second; ++i) {
        const uint32_t f = tables_[t].features[i];
        __builtin_prefetch(&metBy_[f]);
        __builtin_prefetch(&words_[size_t(f) * kWords]);
        met.push_back(f);
      }
    int worst = maxDistance;  // the farthest a feature may be to be kept
    for (const uint32_t f : met) {
      if (metBy_[f] == queries_) continue;
      metBy_[f] = queries_;
      const uint64_t* r = &words_[size_t(f) * kWords];
      int distance = 0;
      for (int j = 0; j < kWords; ++j) distance += std::popcount(w[j] ^ r[j]);
      if (distance > worst) continue;
      // Insertion into the k nearest so far, nearest first; ties keep the
      // order they were met in.
      Neighbour n{pageOf_[f], featureOf_[f], distance};
      auto at = std::upper_bound(nearest.begin(), nearest.end(), distance,
                                 [](int d, const Neighbour& m) { return d < m.distance; });
      nearest.insert(at, n);
      if (int(nearest.size()) > k) nearest.pop_back();
      // Once k are held, the limit tightens to the last one's distance. With k = 2, distances 50,
      // 30, 40 leave 30 and 40, and the limit drops from 50 to 40.
      if (int(nearest.size()) == k) worst = nearest.back().distance;
    }
    out[size_t(q)] = nearest;
  }
}

}  // namespace quandelle::vision
