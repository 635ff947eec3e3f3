// Reference pictures of the desktop renderer: a drawn picture is compared
// with tests/desktop/reference/NAME.png within a small tolerance (llvmpipe
// and other drivers round a little differently). On a mismatch, or when the
// reference does not exist yet, the drawn picture is written beside it as
// NAME.actual.png, to look at and, once checked by eye, to commit as the
// reference (QUANDELLE_UPDATE_REFERENCES=1 writes NAME.png directly).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/view/image_codec.h"
#include "platform/view/screen.h"

namespace quandelle::testing {

inline std::filesystem::path ReferencePath(const std::string& name, bool actual = false) {
  return std::filesystem::path(QUANDELLE_SOURCE_DIR) / "tests/desktop/reference" /
         (name + (actual ? ".actual.png" : ".png"));
}

inline void WritePng(const std::filesystem::path& path, const RgbImage& image) {
  auto bytes = ImageCodec::EncodeToPNG(image);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct PictureDifference {
  int differing = 0;  // pixels with a channel off by more than the tolerance
  int largest = 0;    // the largest channel difference
};

inline PictureDifference Compare(const RgbImage& a, const RgbImage& b, int tolerance) {
  PictureDifference d;
  const auto& x = a.Data();
  const auto& y = b.Data();
  for (size_t i = 0; i < x.size(); i += 3) {
    int worst = 0;
    for (size_t c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(x[i + c]) - int(y[i + c])));
    d.largest = std::max(d.largest, worst);
    if (worst > tolerance) ++d.differing;
  }
  return d;
}

// Passes when at most `maxDiffering` pixels (default: 0.2 % of the picture)
// differ by more than `tolerance` in any channel.
inline ::testing::AssertionResult MatchesReference(const RgbImage& image, const std::string& name,
                                                   int tolerance = 12, int maxDiffering = -1) {
  const auto reference = ReferencePath(name), actual = ReferencePath(name, true);
  const char* update = std::getenv("QUANDELLE_UPDATE_REFERENCES");
  if (update && std::string(update) == "1") {
    WritePng(reference, image);
    return ::testing::AssertionSuccess() << "wrote " << reference;
  }
  std::ifstream in(reference, std::ios::binary);
  if (!in) {
    WritePng(actual, image);
    return ::testing::AssertionFailure() << "no reference picture " << reference << "; the drawn one is at "
                                         << actual;
  }
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  RgbImage expected = ImageCodec::Decode(bytes);
  if (expected.Width() != image.Width() || expected.Height() != image.Height()) {
    WritePng(actual, image);
    return ::testing::AssertionFailure() << reference << " is " << expected.Width() << " x " << expected.Height()
                                         << ", the drawn picture " << image.Width() << " x " << image.Height()
                                         << " (written to " << actual << ")";
  }
  if (maxDiffering < 0) maxDiffering = image.Width() * image.Height() / 500;
  PictureDifference d = Compare(expected, image, tolerance);
  if (d.differing > maxDiffering) {
    WritePng(actual, image);
    return ::testing::AssertionFailure() << d.differing << " pixels differ from " << reference << " by more than "
                                         << tolerance << " (largest difference " << d.largest << "); the drawn "
                                         << "picture is at " << actual;
  }
  std::filesystem::remove(actual);
  return ::testing::AssertionSuccess();
}

}  // namespace quandelle::testing
