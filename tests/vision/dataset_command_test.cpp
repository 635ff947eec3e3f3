// `quandelle dataset build`, run as a user runs it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>

#include "platform/track/tracker.h"
#include "platform/vision/feature_data.h"
#include "vision_fixtures.h"

namespace quandelle::vision {
namespace {

namespace fs = std::filesystem;

struct Result {
  int code;
  std::string output;
};

Result RunBuild(const std::string& arguments) {
  std::string command = std::string(QUANDELLE_BINARY) + " dataset build " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  std::array<char, 4096> buffer;
  while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class DatasetCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quandelle-dataset-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    cv::imwrite((dir_ / "one.png").string(), testing::BusyPage(1, 1050));
    cv::imwrite((dir_ / "two=b.png").string(), testing::BusyPage(2, 1200));
    cv::imwrite((dir_ / "plain.png").string(), testing::PlainPage(1000));
    cv::imwrite((dir_ / "small.png").string(), testing::BusyPage(3, 600));
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(DatasetCommandTest, WritesTheListAndTheFeaturesThatAgree) {
  Result r = RunBuild("book " + P("one.png") + "=Rex_0 " + P("two=b.png") + "=Wide:297 --out " + dir_.string());
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("Rex_0: "), std::string::npos) << r.output;
  std::vector<TargetDefinition> list = ReadTargetList(P("book.xml"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Rex_0");
  EXPECT_FLOAT_EQ(list[0].width, 0.21f);
  EXPECT_FLOAT_EQ(list[0].height, 0.297f);
  EXPECT_EQ(list[1].name, "Wide");  // the picture's name holds a '='
  EXPECT_FLOAT_EQ(list[1].width, 0.297f);
  EXPECT_NEAR(list[1].height, 0.297f * 1697 / 1200, 1e-4);
  FeatureFile file = ReadFeatureFile(P("book.dat"));
  EXPECT_NO_THROW(CheckAgreement(file, list));
}

TEST_F(DatasetCommandTest, RefusesWhatItCannotUseAndWritesNothing) {
  struct Case {
    std::string arguments;
    std::string expected;
    int code;  // 2: the command line is wrong; 1: a picture is
  };
  const Case cases[] = {
      {"book " + P("one.png") + "=Rex_0 " + P("plain.png") + "=Cover", "page \"Cover\"", 1},
      {"book " + P("missing.png") + "=Rex_0", "cannot read the picture", 1},
      {"book " + P("one.png") + "=Rex_0 " + P("small.png") + "=Small",
       "the picture " + P("small.png") + " is 600 pixels across: a page needs at least 1000 to be tracked; give the "
       "picture as printed, at full size", 1},
      {"book " + P("one.png") + "=Rex_0 " + P("one.png") + "=Rex_0", "\"Rex_0\" is given twice", 2},
      {"book " + P("one.png") + "=Rex_0:wide", "is not a number of millimetres", 2},
      {"book " + P("one.png") + "=Rex_0:-3", "is not a number of millimetres", 2},
      {"book " + P("one.png") + "=Rex_0:0.21",
       "the width 0.21 mm is no printed page's width (20 to 2000 mm; an A4 page is 210): widths are in millimetres", 2},
      {"book " + P("one.png") + "=Rex_0:5000", "the width 5000 mm is no printed page's width", 2},
      {"book " + P("one.png"), "is not PICTURE=TARGET", 2},
      {"book " + P("one.png") + "=:210", "names no target", 2},
      {"a/b " + P("one.png") + "=Rex_0", "is not a data set name", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    Result r = RunBuild(c.arguments + " --out " + dir_.string());
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(P("book.xml")));
    EXPECT_FALSE(fs::exists(P("book.dat")));
  }
  Result r = RunBuild("book " + P("one.png") + "=Rex_0 " + P("plain.png") + "=Cover --out " + dir_.string());
  EXPECT_NE(r.output.find("too plain to track: score 0 (at least 30 needed)"), std::string::npos) << r.output;
  EXPECT_EQ(RunBuild("book " + P("one.png") + "=Rex_0 --out " + P("nowhere")).code, 1);
}

}  // namespace
}  // namespace quandelle::vision
