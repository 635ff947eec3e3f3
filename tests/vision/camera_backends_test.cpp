// What `quandelle play` takes for its camera: the source asked for, or, for
// a window opened without one, the first camera device that opens, else the
// synthetic camera over the book's pages, else none.
#include "app/camera_backends.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../support/temp_path.h"
#include "platform/core/log.h"

namespace quandelle {
namespace {

namespace fs = std::filesystem;

const std::string kDemo = std::string(QUANDELLE_SOURCE_DIR) + "/demo";

class CameraBackendsTest : public ::testing::Test {
 protected:
  CameraBackendsTest() : dir(testing::UniqueTempPath("camera_backends")) {
    fs::remove_all(dir);
    fs::create_directories(dir / "dev");
    Log::SetSink([this](bool, std::string_view line) { lines.emplace_back(line); });
  }
  ~CameraBackendsTest() override {
    Log::Reset();
    fs::remove_all(dir);
  }

  CameraPlayOptions Auto() {
    CameraPlayOptions options;
    options.source = kAutoCamera;
    options.content = kDemo;
    options.deviceFolder = (dir / "dev").string();
    return options;
  }

  fs::path dir;
  std::vector<std::string> lines;
};

// No device that opens: the devices are tried in the order of their
// numbers, and the synthetic camera films the book's pages, with a notice.
TEST_F(CameraBackendsTest, WithNoDeviceThatOpensTheSyntheticCameraFilmsTheBooksPages) {
  for (const char* name : {"video10", "video2", "video0", "videox", "video", "media0"})
    std::ofstream(dir / "dev" / name) << "not a device";
  Backends backends;
  EXPECT_EQ(ApplyCameraOption(Auto(), backends), "No camera found: a virtual camera films the pages of Akonglong");
  ASSERT_TRUE(backends.camera && backends.tracker);
  EXPECT_EQ(backends.camera->Name(), "synthetic");
  std::vector<std::string> tried;
  for (const std::string& line : lines)
    if (line.starts_with("camera " + dir.string())) tried.push_back(line.substr(0, line.find(" not used: ")));
  const std::string dev = "camera " + (dir / "dev").string() + "/";
  EXPECT_EQ(tried, (std::vector<std::string>{dev + "video0", dev + "video2", dev + "video10"}));
  EXPECT_EQ(lines.back(),
            "camera: synthetic, 9 pages of Akonglong; the feature tracker runs in lockstep with the frames");
}

// A book without page pictures leaves the run without a camera, and says
// so; a calibration that cannot be read stops the start as for any source;
// a source asked for by name brings no notice.
TEST_F(CameraBackendsTest, ABookWithoutPagePicturesLeavesNoCameraAndABadCalibrationStops) {
  fs::create_directories(dir / "content" / "Data" / "Datasets" / "Bare");
  CameraPlayOptions bare = Auto();
  bare.content = (dir / "content").string();
  bare.book = "Bare";
  Backends backends;
  EXPECT_EQ(ApplyCameraOption(bare, backends),
            "No camera found, and no page pictures of Bare to film: no page will be found");
  EXPECT_FALSE(backends.camera);
  EXPECT_FALSE(backends.tracker);

  CameraPlayOptions badLens = Auto();
  badLens.calibration = (dir / "missing.yml").string();
  EXPECT_THROW(ApplyCameraOption(badLens, backends), std::runtime_error);
  EXPECT_FALSE(backends.camera);

  CameraPlayOptions named = Auto();
  named.source = "synthetic";
  EXPECT_EQ(ApplyCameraOption(named, backends), "");
  EXPECT_TRUE(backends.camera);
}

}  // namespace
}  // namespace quandelle
