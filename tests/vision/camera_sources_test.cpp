// Camera sources: a folder of pictures in name order, the synthetic camera's
// frames and path, intrinsics from a calibration file or the field of view,
// and sources that cannot be opened.
#include "platform/vision/camera_sources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "../support/temp_path.h"
#include "platform/vision/camera_coords.h"
#include "vision_fixtures.h"

namespace quandelle::vision {
namespace {

namespace fs = std::filesystem;

class CameraSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = quandelle::testing::UniqueTempPath("quandelle_camera");
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  // A 64 x 48 picture of one grey level.
  void Picture(const std::string& name, int level) {
    cv::imwrite(P(name), cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(level)));
  }
  void Write(const std::string& name, const std::string& text) { std::ofstream(P(name)) << text; }

  fs::path dir_;
};

int Level(const CameraFrame& frame) { return frame.pixels.empty() ? -1 : frame.pixels[0]; }

// One picture a frame, 30 a second from the first call, in name order (byte
// order: digits before capitals before small letters), files that are no
// pictures left out, from the first again after the last.
TEST_F(CameraSourceTest, AFolderIsShownInNameOrderOnePictureAFrame) {
  Picture("b.png", 40);
  Picture("a.jpg", 30);
  Picture("B.bmp", 20);
  Picture("10.png", 10);
  Picture("2.PNG", 15);
  Write("notes.txt", "not a picture");
  fs::create_directories(dir_ / "more.png");
  auto source = OpenCameraSource(dir_.string(), {});
  std::vector<int> levels;
  std::vector<uint64_t> ids;
  for (int engineFrame = 0; engineFrame < 14; ++engineFrame) {
    // Engine frames at 60 a second, from 5 s on: every other one has a new
    // picture.
    auto frame = source->NextFrame(static_cast<unsigned long>(engineFrame), 5 + engineFrame / 60.0);
    if (!frame) continue;
    levels.push_back(Level(*frame));
    ids.push_back(frame->id);
    EXPECT_EQ(frame->width, 64);
    EXPECT_NEAR(frame->timestamp, double(ids.size() - 1) / 30, 1e-9);
  }
  // 10, 2, B, a, b; then 10 and 2 again. JPEG is near its grey level.
  ASSERT_EQ(levels.size(), 7u);
  std::vector<int> want{10, 15, 20, 30, 40, 10, 15};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(levels[i], want[i], 2) << i;
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], i);
}

TEST_F(CameraSourceTest, SourcesThatCannotBeOpenedSayWhy) {
  fs::create_directories(dir_ / "empty");
  Write("empty/notes.txt", "no pictures here");
  Write("broken.mp4", "not a video");
  struct Case {
    std::string source;
    std::string cause;
  };
  const Case cases[] = {
      {P("missing"), "no camera, folder or file " + P("missing")},
      {P("empty"), "the folder " + P("empty") + " holds no pictures"},
      {P("broken.mp4"), "cannot open the video " + P("broken.mp4")},
      {"/dev/quandelle-no-such-camera", "cannot open the camera /dev/quandelle-no-such-camera"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    try {
      OpenCameraSource(c.source, {});
      ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.cause);
    }
  }
  CameraOptions none;
  EXPECT_THROW(SyntheticCameraSource{none}, std::runtime_error) << "a synthetic camera without pages";
}

TEST_F(CameraSourceTest, IntrinsicsComeFromTheCalibrationFileScaledToTheFrame) {
  Write("camera.yml",
        "%YAML:1.0\n"
        "image_width: 1280\n"
        "image_height: 720\n"
        "camera_matrix: !!opencv-matrix\n"
        "  rows: 3\n  cols: 3\n  dt: d\n"
        "  data: [ 1000., 0., 650., 0., 990., 350., 0., 0., 1. ]\n");
  Write("no-matrix.yml", "%YAML:1.0\nimage_width: 640\n");
  Write("flat.yml",
        "%YAML:1.0\ncamera_matrix: !!opencv-matrix\n  rows: 3\n  cols: 3\n  dt: d\n"
        "  data: [ 0., 0., 320., 0., 0., 240., 0., 0., 1. ]\n");
  Write("garbage.yml", "{{{ this is not a storage file");
  CameraOptions options;
  options.calibrationFile = P("camera.yml");
  CameraIntrinsics k = IntrinsicsFor(options, cv::Size(640, 360));
  EXPECT_FLOAT_EQ(k.fx, 500);
  EXPECT_FLOAT_EQ(k.fy, 495);
  EXPECT_FLOAT_EQ(k.cx, 325);
  EXPECT_FLOAT_EQ(k.cy, 175);

  // No file: a lens 60 degrees across, centred.
  k = IntrinsicsFor({}, cv::Size(640, 480));
  EXPECT_NEAR(k.fx, 320 / std::tan(CV_PI / 6), 1e-3);
  EXPECT_FLOAT_EQ(k.fx, k.fy);
  EXPECT_FLOAT_EQ(k.cx, 320);
  EXPECT_FLOAT_EQ(k.cy, 240);

  const std::pair<const char*, const char*> bad[] = {
      {"no-matrix.yml", "has no 3 x 3 camera_matrix"},
      {"flat.yml", "has no positive focal length"},
      {"garbage.yml", "cannot read the calibration file"},
      {"missing.yml", "cannot read the calibration file"},
  };
  for (auto [file, cause] : bad) {
    SCOPED_TRACE(file);
    options.calibrationFile = P(file);
    try {
      IntrinsicsFor(options, cv::Size(640, 480));
      ADD_FAILURE() << "read";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(cause), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(P(file)), std::string::npos) << e.what();
    }
  }
}

// The field of view of a camera object that sees as the frame shows the
// world, the frame scaled to cover the screen.
TEST(CoverFieldOfViewTest, FollowsTheCroppedSide) {
  // Intrinsics are floats: a few millionths of a degree.
  const CameraIntrinsics k = DefaultIntrinsics(640, 480, 60);  // 46.8 degrees high
  auto degrees = [](double tangent) { return 2 * std::atan(tangent) * 180 / CV_PI; };
  const double half = std::tan(CV_PI / 6) * 480 / 640;  // tangent of half the frame's height
  // A screen of the frame's shape sees the whole frame.
  EXPECT_NEAR(CoverFieldOfView(k, {640, 480}, {1280, 960}), degrees(half), 1e-4);
  // A wider screen crops the top and bottom: 360 of the 480 rows are seen.
  EXPECT_NEAR(CoverFieldOfView(k, {640, 480}, {1280, 720}), degrees(half * 360 / 480), 1e-4);
  // A taller screen crops the sides: every row is seen.
  EXPECT_NEAR(CoverFieldOfView(k, {640, 480}, {720, 1280}), degrees(half), 1e-4);
}

// Where the frame's principal point lands on the screen, the frame scaled
// to cover it and centred: the main camera's lens shift, in normalised
// device coordinates, y up.
TEST(CoverLensShiftTest, IsWhereThePrincipalPointLandsOnTheScreen) {
  struct Case {
    const char* name;
    PixelSize frame, screen;
    float cx, cy;
    double x, y;
  };
  const Case cases[] = {
      {"centred", {640, 480}, {1280, 720}, 320, 240, 0, 0},
      // Scaled by 2: 64 of 1280 screen pixels right, 48 of 960 up.
      {"right and up, the frame's shape", {640, 480}, {1280, 960}, 352, 216, 0.1, 0.1},
      // Scaled by 2, the top and bottom cropped: 64 left, 96 of 720 down.
      {"left and down, a wider screen", {640, 480}, {1280, 720}, 288, 288, -0.1, -96.0 / 360},
      // Scaled by 2/3: 64 of 1280 right, 36 of 720 up.
      {"a frame larger than the screen", {1920, 1080}, {1280, 720}, 1056, 486, 0.1, 0.1},
      // Scaled by 8/3 to cover a portrait screen, the sides cropped: 85.3
      // of 720 right, 64 of 1280 up.
      {"a frame wider than a portrait screen", {640, 480}, {720, 1280}, 352, 216, 256.0 / 3 / 360, 0.1},
      // 746.7 pixels right of the centre, beyond the screen's right edge.
      {"off the screen", {640, 480}, {720, 1280}, 600, 240, 2240.0 / 3 / 360, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraIntrinsics k = DefaultIntrinsics(c.frame.width, c.frame.height, 60);
    k.cx = c.cx;
    k.cy = c.cy;
    Camera::LensShift shift = CoverLensShift(k, c.frame, c.screen);
    EXPECT_NEAR(shift.x, c.x, 1e-6);
    EXPECT_NEAR(shift.y, c.y, 1e-6);
  }
}

class SyntheticCameraTest : public CameraSourceTest {
 protected:
  CameraOptions Options() {
    CameraOptions options;
    options.secondsPerPage = 3;
    for (int i = 0; i < 2; ++i) {
      std::string name = "Page" + std::to_string(i);
      cv::imwrite(P(name + ".png"), testing::BusyPage(uint64_t(21 + i)));
      options.pages.emplace_back();
      options.pages.back().name = name;
      options.pages.back().picture = P(name + ".png");
    }
    return options;
  }
  static bool Same(const CameraFrame& a, const CameraFrame& b) {
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
  }
};

// Two runs of the same camera give the same frames; another seed, other
// noise on the same picture.
TEST_F(SyntheticCameraTest, TheSameRunGivesTheSameFrames) {
  CameraOptions options = Options();
  SyntheticCameraSource one(options), two(options);
  options.seed = 2;
  SyntheticCameraSource other(options);
  for (int engineFrame = 1; engineFrame <= 40; ++engineFrame) {
    const double t = engineFrame / 60.0;
    auto a = one.NextFrame(static_cast<unsigned long>(engineFrame), t), b = two.NextFrame(static_cast<unsigned long>(engineFrame), t),
         c = other.NextFrame(static_cast<unsigned long>(engineFrame), t);
    ASSERT_EQ(a.has_value(), b.has_value()) << engineFrame;
    ASSERT_EQ(a.has_value(), c.has_value()) << engineFrame;
    if (!a) continue;
    EXPECT_TRUE(Same(*a, *b)) << engineFrame;
    EXPECT_EQ(a->id, b->id);
    EXPECT_FALSE(Same(*a, *c)) << engineFrame;
    cv::Mat difference;
    cv::absdiff(FrameToMat(*a), FrameToMat(*c), difference);
    EXPECT_LT(cv::mean(difference)[0], 8) << "only the noise differs";
  }
  EXPECT_EQ(one.Name(), "synthetic");
}

// One page at a time, in turn: in the middle of its visit the whole page is
// in view and drawn where PageHomography says; between two visits the table
// is bare.
TEST_F(SyntheticCameraTest, ThePagesAreShownOneAfterAnother) {
  CameraOptions options = Options();
  SyntheticCameraSource camera(options);
  EXPECT_EQ(camera.PageAt(1.5), 0u);
  EXPECT_EQ(camera.PageAt(4.5), 1u);
  EXPECT_EQ(camera.PageAt(7.5), 0u);
  for (double t : {1.5, 4.5}) {
    SCOPED_TRACE(t);
    const size_t page = camera.PageAt(t);
    cv::Mat frame = FrameToMat(camera.Render(t, 1)), grey;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    // The page, seen through its homography, is the page picture.
    cv::Mat picture = cv::imread(options.pages[page].picture, cv::IMREAD_GRAYSCALE), back;
    cv::Size size = camera.PictureSize(page);
    ASSERT_EQ(size, picture.size());
    std::vector<cv::Point2f> corners{{0, 0}, {float(size.width), 0}, {float(size.width), float(size.height)},
                                     {0, float(size.height)}}, seen;
    cv::perspectiveTransform(corners, seen, camera.PageHomography(t));
    for (const cv::Point2f& c : seen) EXPECT_TRUE(cv::Rect(0, 0, 640, 480).contains(c)) << c;
    cv::warpPerspective(grey, back, camera.PageHomography(t), size, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
    cv::Mat a, b;
    cv::resize(back, a, cv::Size(60, 85), 0, 0, cv::INTER_AREA);
    cv::resize(picture, b, cv::Size(60, 85), 0, 0, cv::INTER_AREA);
    cv::Mat ncc;
    cv::matchTemplate(a, b, ncc, cv::TM_CCOEFF_NORMED);
    EXPECT_GT(ncc.at<float>(0, 0), 0.8);
  }
  // At a change of page, only the table: light and shade, blur and noise.
  cv::Mat bare = FrameToMat(camera.Render(3.0, 2)), grey, edges;
  cv::cvtColor(bare, grey, cv::COLOR_BGR2GRAY);
  cv::Canny(grey, edges, 60, 120);
  EXPECT_EQ(cv::countNonZero(edges), 0);
}

// The demo book as the window shows it (its 4:3 frames fill a 1280 x 720
// window, cut at the top and bottom): in the middle of every visit the page,
// and for a spread its facing page too, lies across the window within the
// area between the panel's columns (x 140 to 1100 of the window, 70 to 550
// of the 640 pixels of a frame).
TEST(SyntheticDemoTest, EveryPageAndSpreadIsFramedBetweenThePanelsColumns) {
  const std::string book = std::string(QUANDELLE_SOURCE_DIR) + "/demo/Data/Datasets/Akonglong";
  CameraOptions options;
  options.pages = PagesOfBook(book, book + "/Pages");
  SyntheticCameraSource camera(options);
  constexpr float kLeft = 70, kRight = 550;
  int spreads = 0;
  for (size_t i = 0; i < options.pages.size(); ++i) {
    const SyntheticPage& page = options.pages[i];
    spreads += page.facing.empty() ? 0 : 1;
    for (double s : {0.35, 0.5, 0.65}) {
      const double t = (double(i) + s) * options.secondsPerPage;
      SCOPED_TRACE(page.name + " at " + std::to_string(t) + " s");
      ASSERT_EQ(camera.PageAt(t), i);
      const cv::Size size = camera.PictureSize(i);
      const float left = page.facingSide < 0 ? -float(size.width) : 0;
      const float right = float(size.width) * (page.facingSide > 0 ? 2 : 1);
      std::vector<cv::Point2f> corners{{left, 0}, {right, 0}, {right, float(size.height)}, {left, float(size.height)}},
          seen;
      cv::perspectiveTransform(corners, seen, camera.PageHomography(t));
      for (const cv::Point2f& c : seen) EXPECT_TRUE(c.x >= kLeft && c.x <= kRight) << c;
    }
  }
  EXPECT_EQ(spreads, 3) << "Rex's two pages and the lorry's";
}

// The page pictures of a book: each target of its data set lists that has
// NAME.png in the pages folder, with its printed size; other files are no
// lists.
TEST_F(CameraSourceTest, ThePagesOfABookAreTheTargetsWithPictures) {
  fs::create_directories(dir_ / "Pages");
  Write("b.xml", R"(<targets><target name="Two" width="0.3" height="0.2"/></targets>)");
  Write("a.xml",
        R"(<targets><target name="One" width="0.21" height="0.297"/><target name="NoPicture" width="0.1" height="0.1"/></targets>)");
  Write("Bookset.xml", R"(<actors><actor name="One"/></actors>)");
  Picture("Pages/One.png", 100);
  Picture("Pages/Two.png", 100);
  Picture("Pages/Two-left.png", 100);  // the page facing Two, on its left
  std::vector<SyntheticPage> pages = PagesOfBook(dir_.string(), P("Pages"));
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].name, "One");
  EXPECT_EQ(pages[0].picture, P("Pages/One.png"));
  EXPECT_FLOAT_EQ(pages[0].widthMm, 210);
  EXPECT_FLOAT_EQ(pages[0].heightMm, 297);
  EXPECT_EQ(pages[1].name, "Two");
  EXPECT_FLOAT_EQ(pages[1].widthMm, 300);
  EXPECT_TRUE(pages[0].facing.empty());
  EXPECT_EQ(pages[1].facing, P("Pages/Two-left.png"));
  EXPECT_EQ(pages[1].facingSide, -1);
  EXPECT_THROW(PagesOfBook(dir_.string(), P("Nowhere")), std::runtime_error);
}

}  // namespace
}  // namespace quandelle::vision
