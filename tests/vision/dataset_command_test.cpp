// `quandelle dataset build`, run as a user runs it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/track/tracker.h"
#include "platform/vision/feature_data.h"
#include "vision_fixtures.h"

namespace quandelle::vision {
namespace {

namespace fs = std::filesystem;

using Result = testing::CommandResult;

// Runs the build subcommand with `arguments` appended as one string; the tests judge the run by
// its exit code and its captured output.
Result RunBuild(const std::string& arguments) { return testing::RunQuandelle("dataset build " + arguments); }

// Gives each test a folder of its own with four pictures. The tests pass the same folder as
// `--out`, so the pictures and the built files lie side by side.
class DatasetCommandTest : public ::testing::Test {
 protected:
  // The process id keeps test processes running at the same time apart. The folder is emptied
  // first because a book.xml or book.dat left behind would break the checks that a refused build
  // writes nothing.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quandelle-dataset-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    cv::imwrite((dir_ / "one.png").string(), testing::BusyPage(1, 1050));
    cv::imwrite((dir_ / "two=b.png").string(), testing::BusyPage(2, 1200));
    // Just wide enough at 1000 pixels, so this page is refused for its plainness and not for its
    // size, unlike small.png at 600.
    cv::imwrite((dir_ / "plain.png").string(), testing::PlainPage(1000));
    cv::imwrite((dir_ / "small.png").string(), testing::BusyPage(3, 600));
  }
  // Runs after a failed ASSERT too, so no folder stays behind.
  void TearDown() override { fs::remove_all(dir_); }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(DatasetCommandTest, WritesTheListAndTheFeaturesThatAgree) {
  // Rex_0 gives no width and gets 210 mm, an A4 page's; Wide asks for 297 mm. The list holds
  // metres: 0.21 and 0.297.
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
  // The height follows from the picture's proportions: 1200 x 1697 pixels at 0.297 m across gives
  // about 0.42 m.
  EXPECT_NEAR(list[1].height, 0.297f * 1697 / 1200, 1e-4);
  FeatureFile file = ReadFeatureFile(P("book.dat"));
  // Throws when the two files differ, so it ties the .dat file to the list just checked.
  EXPECT_NO_THROW(CheckAgreement(file, list));
  EXPECT_EQ(r.output.find("too alike"), std::string::npos) << r.output;
}

TEST_F(DatasetCommandTest, WarnsOfPagesTooAlikeToBeToldApartSayingWhereTheyDiffer) {
  // The same page with one inset drawn otherwise (40 to 80 mm across, 60 to
  // 100 mm down: 5 pixels a millimetre), and an exact copy.
  cv::Mat page = testing::BusyPage(1, 1050), twin = page.clone(), inset;
  cv::resize(testing::BusyPage(9), inset, cv::Size(200, 200));
  inset.copyTo(twin(cv::Rect(200, 300, 200, 200)));
  cv::imwrite(P("twin.png"), twin);
  cv::imwrite(P("copy.png"), page);
  Result r = RunBuild("book " + P("one.png") + "=A " + P("twin.png") + "=B " + P("copy.png") + "=C " + P("two=b.png") +
                      "=D --out " + dir_.string());
  // Pages too alike only bring a warning: the build still succeeds and writes its files.
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(fs::exists(P("book.dat")));
  EXPECT_NE(r.output.find("quandelle dataset: pages \"A\" and \"C\" are too alike to be told apart: they differ "
                          "nowhere the tracker can see"),
            std::string::npos)
      << r.output;
  const std::string ab = "quandelle dataset: pages \"A\" and \"B\" are too alike to be told apart: they differ only from ";
  const size_t at = r.output.find(ab);
  // Must stop the test here: the scan below starts at `at` plus the prefix length, which means
  // nothing if the prefix was not found.
  ASSERT_NE(at, std::string::npos) << r.output;
  double x0, x1, y0, y1;
  ASSERT_EQ(std::sscanf(r.output.c_str() + at + ab.size(), "%lf to %lf mm across and %lf to %lf mm down", &x0, &x1, &y0,
                        &y1),
            4)
      << r.output;
  // Where the inset is, to within a cell of the comparison (an eighth of
  // the page across, an eleventh down): it meets the inset and reaches no
  // further than a cell beyond it.
  EXPECT_LT(x0, 80);
  EXPECT_GT(x1, 40);
  // A cell is 210 / 8 = 26.25 mm across and 297 / 11 = 27 mm down; 27 and 28 leave a little room
  // for rounding.
  EXPECT_GE(x0, 40 - 27);
  EXPECT_LE(x1, 80 + 27);
  EXPECT_LT(y0, 100);
  EXPECT_GT(y1, 60);
  EXPECT_GE(y0, 60 - 28);
  EXPECT_LE(y1, 100 + 28);
  // B and C are the same pair as A and B; D is like none of them.
  EXPECT_NE(r.output.find("pages \"B\" and \"C\" are too alike"), std::string::npos) << r.output;
  // A warning names the pages in the order given, so D, given last, would stand right before these
  // words in any pair.
  EXPECT_EQ(r.output.find("\"D\" are too alike"), std::string::npos) << r.output;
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
  // The cases share one folder, so a file written by any of them would also fail the cases after
  // it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    Result r = RunBuild(c.arguments + " --out " + dir_.string());
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(P("book.xml")));
    EXPECT_FALSE(fs::exists(P("book.dat")));
  }
  // The table checks one text per run; this repeats its first case to check the reason given as
  // well as the page named.
  Result r = RunBuild("book " + P("one.png") + "=Rex_0 " + P("plain.png") + "=Cover --out " + dir_.string());
  EXPECT_NE(r.output.find("too plain to track: score 0 (at least 30 needed)"), std::string::npos) << r.output;
  // The picture is good here, but the output folder was never created: that too ends with code 1,
  // not 2.
  EXPECT_EQ(RunBuild("book " + P("one.png") + "=Rex_0 --out " + P("nowhere")).code, 1);
}

}  // namespace
}  // namespace quandelle::vision
