// `quandelle track`, run as a user runs it: separate pictures are separate
// stills, the frames of a sequence follow one another.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "vision_fixtures.h"

namespace quandelle::vision {
namespace {

namespace fs = std::filesystem;

class TrackCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quandelle-track-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const cv::Mat page = testing::BusyPage(4, 1050);
    cv::imwrite(P("page.png"), page);
    testing::CommandResult built = testing::RunQuandelle("dataset build book " + P("page.png") + "=Page --out " + dir_.string());
    ASSERT_EQ(built.code, 0) << built.output;
    // The page straight ahead on a grey table, and the bare table.
    cv::Mat table(480, 640, CV_8UC3, cv::Scalar(100, 105, 110)), shown = table.clone(), small;
    cv::resize(page, small, cv::Size(240, 339), 0, 0, cv::INTER_AREA);
    small.copyTo(shown(cv::Rect(200, 70, small.cols, small.rows)));
    cv::GaussianBlur(shown, shown, cv::Size(0, 0), 0.8);
    cv::imwrite(P("shown.png"), shown);
    cv::imwrite(P("table.png"), table);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }

  // The status of the page in each JSON line, "" where it has none.
  std::vector<std::string> Statuses(const std::string& frames) {
    testing::CommandResult r = testing::RunQuandelle("track --dataset " + P("book.xml") + " " + frames);
    EXPECT_EQ(r.code, 0) << r.output;
    std::vector<std::string> statuses;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
      size_t at = line.find("\"status\":\"");
      statuses.push_back(at == std::string::npos ? "" : line.substr(at + 10, line.find('"', at + 10) - at - 10));
    }
    return statuses;
  }
  fs::path dir_;
};

TEST_F(TrackCommandTest, SeparatePicturesAreStillsAndASequenceFollowsOn) {
  const std::string frames = P("shown.png") + " " + P("shown.png") + " " + P("table.png");
  // Each picture found afresh; the bare table shows nothing.
  EXPECT_EQ(Statuses(frames), (std::vector<std::string>{"DETECTED", "DETECTED", ""}));
  // Followed from the first frame; the bare table right after it keeps the
  // page's last pose for that frame.
  EXPECT_EQ(Statuses("--sequence " + frames), (std::vector<std::string>{"DETECTED", "TRACKED", "EXTENDED_TRACKED"}));
}

}  // namespace
}  // namespace quandelle::vision
