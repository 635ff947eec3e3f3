/*
 * Checks the feature file from building to disk: features made from test pages are encoded,
 * decoded, damaged, compared with a target list and written to a folder. One pair of targets is
 * built for the whole suite and shared by the file tests, which only read it. The damage cases
 * each edit a fresh copy of the encoded bytes, and those aimed at the contents recompute the
 * header's length and checksum, since the decoder would otherwise stop at the header. The last
 * tests cover the score that tells busy pages from plain ones, and the target list's own round
 * trip.
 */
#include "platform/vision/feature_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>
#include <zlib.h>

#include "platform/vision/target_list.h"
#include "vision_fixtures.h"

namespace quandelle::vision {
namespace {

using testing::BusyTarget;

// Size and type are compared first because cv::norm throws on matrices that differ in them. The
// largest absolute difference being 0 means that all elements are equal.
bool SameMat(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

class FeatureFileTest : public ::testing::Test {
 protected:
  // Rex_0 must stay first: the damage cases compute their offsets from the first target. Two
  // targets are also what the expected counts and the agreement lists rely on.
  static void SetUpTestSuite() {
    file_ = new FeatureFile;
    file_->targets.push_back(BusyTarget("Rex_0", 1));
    file_->targets.push_back(BusyTarget("Herd", 2));
  }
  static void TearDownTestSuite() { delete file_; }
  static FeatureFile* file_;
};
FeatureFile* FeatureFileTest::file_ = nullptr;

TEST_F(FeatureFileTest, RoundTripKeepsEverything) {
  std::vector<uint8_t> bytes = EncodeFeatureFile(*file_);
  FeatureFile back = DecodeFeatureFile(bytes);
  ASSERT_EQ(back.targets.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const TargetFeatures &a = file_->targets[i], &b = back.targets[i];
    EXPECT_EQ(a.name, b.name);
    // Floats are compared exactly, here and below, because the file must give back the same values
    // and not merely close ones.
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.pictureWidth, b.pictureWidth);
    EXPECT_EQ(a.score, b.score);
    EXPECT_EQ(a.referenceSize, b.referenceSize);
    EXPECT_TRUE(SameMat(a.reduced, b.reduced));
    EXPECT_TRUE(SameMat(a.descriptors, b.descriptors));
    ASSERT_EQ(a.keypoints.size(), b.keypoints.size());
    // Keeps the loop below from passing on a target with few or no keypoints.
    ASSERT_GT(a.keypoints.size(), 100u);
    for (size_t k = 0; k < a.keypoints.size(); ++k) {
      EXPECT_EQ(a.keypoints[k].pt, b.keypoints[k].pt);
      EXPECT_EQ(a.keypoints[k].octave, b.keypoints[k].octave);
      EXPECT_EQ(a.keypoints[k].angle, b.keypoints[k].angle);
    }
    ASSERT_EQ(a.trackPoints.size(), b.trackPoints.size());
    for (size_t k = 0; k < a.trackPoints.size(); ++k) {
      EXPECT_EQ(a.trackPoints[k].position, b.trackPoints[k].position);
      EXPECT_TRUE(SameMat(a.trackPoints[k].templ, b.trackPoints[k].templ));
    }
  }
  // The same file encodes to the same bytes.
  EXPECT_EQ(EncodeFeatureFile(back), bytes);
}

// Writes the lowest byte first whatever the host's byte order: 3 becomes 3, 0, 0, 0. The vector
// must already reach at + 4, as nothing is appended.
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
uint32_t GetU32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
// Edits the payload and puts a matching length and checksum in the header,
// so that what is checked is the contents.
void Reseal(std::vector<uint8_t>& b) {
  // The header takes 24 bytes, with the payload's length at 16 and its CRC-32 at 20; neither value
  // covers the header itself. The buffer must hold at least 24 bytes, or the subtraction wraps
  // around.
  PutU32(b, 16, uint32_t(b.size() - 24));
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, b.data() + 24, uInt(b.size() - 24));
  PutU32(b, 20, uint32_t(crc));
}

struct Corruption {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> damage;
  const char* expected;  // part of the error
};

TEST_F(FeatureFileTest, DamagedFilesAreRefusedWithTheirCause) {
  const std::vector<uint8_t> good = EncodeFeatureFile(*file_);
  // Offset of the first target's name length inside the payload.
  const size_t firstTarget = 24 + 4;
  // The cases up to the changed checksum are not resealed. The truncated payload would fail the
  // checksum as well, so its expected text also fixes that the length is checked first.
  const Corruption cases[] = {
      {"empty", [](auto& b) { b.clear(); }, "no QDAT magic"},
      {"other magic", [](auto& b) { b[0] = 'X'; }, "no QDAT magic"},
      {"the 8-byte placeholder of version 1",
       [](auto& b) { b = {'Q', 'D', 'A', 'T', 1, 0, 0, 0}; }, "version 1 of the feature file"},
      {"a later version", [](auto& b) { PutU32(b, 4, 3); }, "version 3"},
      {"header cut short", [](auto& b) { b.resize(12); }, "ends inside its header"},
      {"another feature type", [](auto& b) { PutU32(b, 8, 7); }, "feature type 7"},
      {"other descriptor length", [](auto& b) { PutU32(b, 12, 64); }, "64-byte descriptors"},
      {"truncated payload", [](auto& b) { b.resize(b.size() - 100); }, "announces"},
      {"bytes appended", [](auto& b) { b.push_back(0); }, "announces"},
      {"one bit flipped", [](auto& b) { b[b.size() / 2] ^= 0x10; }, "checksum mismatch"},
      {"checksum changed", [](auto& b) { b[20] ^= 1; }, "checksum mismatch"},
      {"no targets",
       [](auto& b) {
         // 28 bytes are the header and the 4-byte target count, which is then set to 0.
         b.resize(28);
         PutU32(b, 24, 0);
         Reseal(b);
       },
       "lists 0 targets"},
      {"more targets than written",
       [](auto& b) {
         // Only two targets follow, so the decoder runs out of bytes while reading a third.
         PutU32(b, 24, 3);
         Reseal(b);
       },
       "ends inside"},
      {"name longer than the file",
       [&](auto& b) {
         // A length of 2^30 bytes goes far beyond the payload; it must be refused by comparison
         // with what is left.
         PutU32(b, firstTarget, 1u << 30);
         Reseal(b);
       },
       "bytes long"},
      {"negative printed width",
       [&](auto& b) {
         // Steps over the 4-byte length and the name to the printed width. With the 5 bytes of
         // Rex_0 this is 28 + 4 + 5 = 37.
         size_t at = firstTarget + 4 + GetU32(b, firstTarget);
         float w = -0.21f;
         std::memcpy(&b[at], &w, 4);
         Reseal(b);
       },
       "printed size is not positive"},
      {"feature count beyond the file",
       [&](auto& b) {
         // name, sizes (8), picture size (8), score (4), reference space (8),
         // reduced size (8) and its pixels.
         size_t at = firstTarget + 4 + GetU32(b, firstTarget) + 8 + 8 + 4 + 8;
         // For Rex_0 the offset is 37 + 28 = 65, where the reduced picture's two dimensions stand.
         // Its pixels take one byte each, so their product is the number of bytes to skip to reach
         // the feature count.
         size_t reduced = size_t(GetU32(b, at)) * GetU32(b, at + 4);
         PutU32(b, at + 8 + reduced, 0x7fffffff);
         Reseal(b);
       },
       "do not fit in the file"},
      {"reduced picture larger than reference space",
       [&](auto& b) {
         // The same offset as in the case above; only the first dimension of the reduced picture
         // is overwritten.
         size_t at = firstTarget + 4 + GetU32(b, firstTarget) + 8 + 8 + 4 + 8;
         PutU32(b, at, 100000);
         Reseal(b);
       },
       "reduced picture is"},
      {"bytes after the last target",
       [](auto& b) {
         // Resealing counts the extra byte into the length, so the header agrees and only the end
         // of the target data shows that something is left over.
         b.push_back(0);
         Reseal(b);
       },
       "follow the last target"},
  };
  for (const Corruption& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    try {
      // Returning normally is the failure here. An exception other than TrackerError is not caught
      // and fails the test as well.
      DecodeFeatureFile(bytes);
      ADD_FAILURE() << "accepted";
    } catch (const TrackerError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
}

TEST_F(FeatureFileTest, AgreementWithTheTargetList) {
  struct Case {
    const char* name;
    std::vector<TargetDefinition> list;
    const char* expected;  // nullptr: they agree
  };
  // Targets are matched by name, not by position. The expected texts also fix which of the two
  // files a message blames and that the size it gives first is the one from the list.
  const Case cases[] = {
      {"same targets", {{"Rex_0", 0.21f, 0.297f}, {"Herd", 0.21f, 0.297f}}, nullptr},
      {"other order", {{"Herd", 0.21f, 0.297f}, {"Rex_0", 0.21f, 0.297f}}, nullptr},
      {"one missing from the list", {{"Rex_0", 0.21f, 0.297f}}, "\"Herd\" of the .dat file is not in the .xml"},
      {"one more in the list",
       {{"Rex_0", 0.21f, 0.297f}, {"Herd", 0.21f, 0.297f}, {"Cover", 0.21f, 0.297f}},
       "\"Cover\" of the .xml file is not in the .dat"},
      {"other width", {{"Rex_0", 0.2f, 0.297f}, {"Herd", 0.21f, 0.297f}}, "is 0.2 x 0.297 m in the .xml"},
      {"other height", {{"Rex_0", 0.21f, 0.297f}, {"Herd", 0.21f, 0.3f}}, "\"Herd\" is 0.21 x 0.3 m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.expected) {
      EXPECT_NO_THROW(CheckAgreement(*file_, c.list));
      continue;
    }
    try {
      CheckAgreement(*file_, c.list);
      ADD_FAILURE() << "agreed";
    } catch (const TrackerError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
}

TEST_F(FeatureFileTest, WritingReplacesTheFileWholeAndReadingNamesIt) {
  auto dir = std::filesystem::temp_directory_path() / ("quandelle-dat-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "book.dat").string();
  { std::ofstream(path) << "old"; }
  WriteFeatureFile(path, *file_);
  // The data passes through a .part file beside the target, which must be gone once the write has
  // succeeded.
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));
  EXPECT_EQ(ReadFeatureFile(path).targets.size(), 2u);
  try {
    ReadFeatureFile((dir / "missing.dat").string());
    ADD_FAILURE();
  } catch (const TrackerError& e) {
    EXPECT_NE(std::string(e.what()).find("missing.dat: no such file"), std::string::npos) << e.what();
  }
  // A folder in the way: the old file stays, no partial file is left.
  std::filesystem::create_directories(dir / "blocked.dat.part");
  // The folder occupies the name of the partial file, so the write fails before blocked.dat comes
  // into being.
  EXPECT_THROW(WriteFeatureFile((dir / "blocked.dat").string(), *file_), TrackerError);
  EXPECT_FALSE(std::filesystem::exists(dir / "blocked.dat"));
  std::filesystem::remove_all(dir);
}

TEST(FeatureBuilderTest, ScoresBusyPagesHighAndPlainOnesLow) {
  TargetFeatures busy = BusyTarget("Busy", 5);
  EXPECT_GE(busy.score, kMinTrackableScore);
  EXPECT_GT(busy.trackPoints.size(), 40u);
  EXPECT_EQ(busy.referenceSize.width, kReferenceWidth);
  EXPECT_EQ(busy.reduced.cols, kReferenceWidth / kReduction);

  TargetFeatures plain = BuildTargetFeatures(testing::PlainPage(), "Plain", 0.21f, 0.297f);
  EXPECT_LT(plain.score, 1.0f);
  // A page whose only picture sits in one corner covers too little of it.
  cv::Mat corner = testing::PlainPage();
  // Both ranges are views into their pages, so the copy changes the 150 x 150 corner of the plain
  // page itself.
  testing::BusyPage(9).rowRange(0, 150).colRange(0, 150).copyTo(corner.rowRange(0, 150).colRange(0, 150));
  TargetFeatures cornered = BuildTargetFeatures(corner, "Corner", 0.21f, 0.297f);
  EXPECT_LT(cornered.score, kMinTrackableScore);
  // Features are found in the corner, so the low score comes from how little of the page they
  // cover and not from a lack of them.
  EXPECT_GT(cornered.keypoints.size(), 20u);
}

TEST(TargetListTest, WritesWhatItReads) {
  auto path = std::filesystem::temp_directory_path() / ("quandelle-list-" + std::to_string(::getpid()) + ".xml");
  // The second name holds an ampersand and quotes, which XML needs escaped; it comes back intact
  // only if writer and reader agree on that.
  std::vector<TargetDefinition> list{{"Rex_0", 0.21f, 0.297f}, {"A&B \"q\"", 0.1f, 0.05f}};
  WriteTargetListFile(path.string(), list);
  std::vector<TargetDefinition> back = ReadTargetList(path.string());
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].name, "A&B \"q\"");
  EXPECT_FLOAT_EQ(back[0].height, 0.297f);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace quandelle::vision
