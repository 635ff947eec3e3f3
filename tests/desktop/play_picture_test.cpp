// Pictures of the app itself: `quandelle play --headless --record` draws the
// AR scene with the OpenGL renderer offscreen, as the window would show it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/image_codec.h"
#include "reference_picture.h"
#include "../support/temp_path.h"

namespace quandelle::testing {
namespace {

namespace fs = std::filesystem;

RgbImage ReadPicture(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return ImageCodec::Decode({std::istreambuf_iterator<char>(in), {}});
}

TEST(PlayPictureTest, ThePanelWithChineseLabelsAndTheLockedView) {
  fs::path dir = UniqueTempPath("play_pictures");
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "lock.scn") << "wait 2\n"            // the AR scene with the manual's first page
                                  << "click Btn_Manual_01\nclick Btn_Manual_02\nclick Btn_Manual_03\n"
                                  << "found Rex_0\nwait 2\nclick OnLock\nwait 1\n";
  std::string command = std::string(QUANDELLE_BINARY) + " play --headless --content " + QUANDELLE_SOURCE_DIR +
                        "/demo --data " + (dir / "data").string() + " --storage " + (dir / "storage").string() +
                        " --script " + (dir / "lock.scn").string() + " --record " + (dir / "frames").string() +
                        " --record-every 60 > " + (dir / "log.txt").string() + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<fs::path> frames;
  for (const auto& f : fs::directory_iterator(dir / "frames")) frames.push_back(f.path());
  std::sort(frames.begin(), frames.end());
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames[1].filename(), "frame-000120.png");
  EXPECT_TRUE(MatchesReference(ReadPicture(frames[1]), "play_panel_manual"));
  EXPECT_TRUE(MatchesReference(ReadPicture(frames.back()), "play_locked_view"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quandelle::testing
