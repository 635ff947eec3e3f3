// Pictures of the app itself: `quandelle play --headless --record` draws the
// AR scene with the OpenGL renderer offscreen, as the window would show it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/view/image_codec.h"
#include "reference_picture.h"
#include "../support/temp_path.h"

namespace quandelle::testing {
namespace {

namespace fs = std::filesystem;

RgbImage ReadPicture(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return ImageCodec::Decode({std::istreambuf_iterator<char>(in), {}});
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Plays `script` on the demo book headless in a fresh folder, recording
// every `every`th frame; the recorded frames in order, the log in `log`.
// The run starts in that folder, its storage folder named from there
// ("storage"), so that a picture naming it is the same on every run.
std::vector<fs::path> PlayAndRecord(const fs::path& dir, const std::string& script, int every,
                                    std::string* log = nullptr, const std::string& options = "") {
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "run.scn") << script;
  std::string command = "cd " + dir.string() + " && " + QUANDELLE_BINARY + " play --headless --content " +
                        QUANDELLE_SOURCE_DIR + "/demo --data " + (dir / "data").string() + " --storage storage" +
                        " --script " + (dir / "run.scn").string() + " --record " + (dir / "frames").string() +
                        " --record-every " + std::to_string(every) + " " + options + " > " + (dir / "log.txt").string() + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command << "\n" << ReadText(dir / "log.txt");
  if (log) *log = ReadText(dir / "log.txt");
  std::vector<fs::path> frames;
  for (const auto& f : fs::directory_iterator(dir / "frames")) frames.push_back(f.path());
  std::sort(frames.begin(), frames.end());
  return frames;
}

TEST(PlayPictureTest, ThePanelWithChineseLabelsAndTheLockedView) {
  fs::path dir = UniqueTempPath("play_pictures");
  auto frames = PlayAndRecord(dir,
                              "wait 2\n"  // the AR scene with the manual's first page
                              "click Btn_Manual_01\nclick Btn_Manual_02\nclick Btn_Manual_03\n"
                              "found Rex_0\nwait 2\nclick OnLock\nwait 1\n",
                              60);
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames[1].filename(), "frame-000120.png");
  EXPECT_TRUE(MatchesReference(ReadPicture(frames[1]), "play_panel_manual"));
  RgbImage locked = ReadPicture(frames.back());
  EXPECT_TRUE(MatchesReference(locked, "play_locked_view"));
  // The locked animal stands between the panel's columns: the strips beside
  // them show the plain background from top to bottom.
  const Rgb8 background = locked.GetPixel(640, 20);
  for (int y = 100; y < 620; y += 4)
    for (int x : {142, 150, 1090, 1098}) ASSERT_EQ(locked.GetPixel(x, y), background) << x << ", " << y;
  fs::remove_all(dir);
}

// The toggle hides every control but itself, in the panel's state and in
// the picture alike, and shows them all again.
TEST(PlayPictureTest, TheToggleHidesTheControlsInThePictureAndShowsThemAgain) {
  fs::path dir = UniqueTempPath("play_toggle");
  std::string log;
  auto frames = PlayAndRecord(dir,
                              "frames 120\n"
                              "click Btn_Manual_01\nclick Btn_Manual_02\nclick Btn_Manual_03\n"
                              "found Rex_0\nframes 56\n"  // frame 180: Rex on its page, its controls shown
                              "click HideUI\nframes 59\ndump panel\n"  // frame 240: hidden
                              "click ShowUI\nframes 59\ndump panel\n",  // frame 300: shown again
                              60, &log);
  ASSERT_EQ(frames.size(), 5u);
  ASSERT_EQ(frames[4].filename(), "frame-000300.png");
  // What the panel says is visible after each click.
  const std::string hidden = R"("visible":["ShowUI"])";
  const std::string shown = R"("visible":["ChineseButton","EnglishButton","DescriptionButton","ClawButton",)"
                            R"("HowlButton","OnLock","Return_Main","Btn_ShotScreen","HideUI"])";
  EXPECT_NE(log.find(hidden), std::string::npos) << log;
  EXPECT_NE(log.find(shown), std::string::npos) << log;
  RgbImage before = ReadPicture(frames[2]), off = ReadPicture(frames[3]), on = ReadPicture(frames[4]);
  EXPECT_TRUE(MatchesReference(off, "play_controls_hidden"));
  EXPECT_TRUE(MatchesReference(on, "play_controls_shown"));
  // The speech, action, lock, exit and screenshot buttons are gone where
  // they stood and back afterwards; the toggle stands where it was.
  struct Place {
    const char* what;
    int x, y;
  } places[] = {{"中文名", 80, 520}, {"抓", 1160, 560}, {"锁定", 1030, 670}, {"返回", 70, 670}, {"拍照", 900, 670}};
  for (const Place& p : places) {
    EXPECT_EQ(before.GetPixel(p.x, p.y), on.GetPixel(p.x, p.y)) << p.what;
    EXPECT_NE(before.GetPixel(p.x, p.y), off.GetPixel(p.x, p.y)) << p.what << " still drawn while hidden";
  }
  // The toggle's own label changes ("隐藏" to "显示") in its place.
  int changed = 0;
  for (int y = 642; y < 698; ++y)
    for (int x = 1145; x < 1255; ++x) changed += before.GetPixel(x, y) != off.GetPixel(x, y);
  EXPECT_GT(changed, 100);
  fs::remove_all(dir);
}

// A screenshot's two toasts stacked from the bottom apart from each other,
// and its hint under the top row, clear of both, naming the folder the
// picture went to.
TEST(PlayPictureTest, TheScreenshotsToastsAndHintStandApart) {
  fs::path dir = UniqueTempPath("play_toasts");
  std::string log;
  auto frames = PlayAndRecord(dir,
                              "pref string show_manual no\nframes 120\nfound Story\nframes 60\n"
                              "click Btn_ShotScreen\nframes 19\n",
                              200, &log);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_NE(log.find("toast: 正在保存图片到目录storage/TALLOWEN/ScreenShot/Quandelle/\n"), std::string::npos) << log;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "storage/TALLOWEN/ScreenShot/Quandelle"), {}), 1);
  EXPECT_TRUE(MatchesReference(ReadPicture(frames[0]), "play_screenshot_toasts"));
  fs::remove_all(dir);
}

// The synthetic camera over Rex's second page, shown as a spread with the
// page facing it, where Rex stands: between the panel's columns.
TEST(PlayPictureTest, TheSyntheticCameraFramesRexsSpreadBetweenTheColumns) {
  fs::path dir = UniqueTempPath("play_synthetic");
  std::string log;
  auto frames = PlayAndRecord(dir, "pref string show_manual no\nframes 420\n", 420, &log, "--camera synthetic");
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_NE(log.find("Trackable------ Rex_1 found"), std::string::npos) << log;
  EXPECT_TRUE(MatchesReference(ReadPicture(frames[0]), "play_synthetic_spread"));
  fs::remove_all(dir);
}

// The category menu: its categories (the demo's dinosaurs answer, the
// others are dimmed), the exit button and the shelf with the demo book.
TEST(PlayPictureTest, TheCategoryMenuWithItsShelf) {
  fs::path dir = UniqueTempPath("play_menu");
  auto frames = PlayAndRecord(dir, "frames 130\n", 120, nullptr, "--menu");
  ASSERT_EQ(frames.size(), 1u);
  RgbImage menu = ReadPicture(frames[0]);
  EXPECT_TRUE(MatchesReference(menu, "play_menu"));
  // Screen points from the bottom left: the dinosaurs' button stands out from
  // a dimmed one beside it, the shelf's book is drawn in the middle.
  const Rgb8 background = menu.GetPixel(640, 20);
  EXPECT_NE(menu.GetPixel(150, 440), background);
  EXPECT_NE(menu.GetPixel(150, 440), menu.GetPixel(420, 440)) << "no category is dimmed";
  EXPECT_NE(menu.GetPixel(530, 180), background) << "no book on the shelf";
  fs::remove_all(dir);
}

// The loading scene on the way from the category menu to the AR scene: its
// progress bar low in the middle of the screen under the percentage and the
// status line, nothing in the corner.
TEST(PlayPictureTest, TheLoadingScenesBarStandsLowInTheMiddle) {
  fs::path dir = UniqueTempPath("play_loading");
  std::string log;
  auto frames = PlayAndRecord(dir, "frames 110\nclick KongLong_btn\nframes 40\n", 50, &log, "--menu");
  ASSERT_EQ(frames.size(), 3u);
  ASSERT_NE(log.find("scene LoadingScene active"), std::string::npos) << log;
  RgbImage loading = ReadPicture(frames[2]);
  EXPECT_TRUE(MatchesReference(loading, "play_loading_scene"));
  const Rgb8 background = loading.GetPixel(100, 400);
  EXPECT_EQ(loading.GetPixel(20, 4), background) << "something drawn in the bottom-left corner";
  EXPECT_NE(loading.GetPixel(420, 120), background) << "no bar's fill at its left end";
  EXPECT_NE(loading.GetPixel(860, 120), background) << "no bar's track at its right end";
  EXPECT_NE(loading.GetPixel(420, 120), loading.GetPixel(860, 120)) << "the bar is not partly filled";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quandelle::testing
