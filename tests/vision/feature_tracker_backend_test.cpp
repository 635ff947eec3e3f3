// The feature tracker backend in an engine: data sets loaded through the
// tracker as the AR scene's loader loads them, frames of the synthetic
// camera in lockstep (found, followed, lost, and the page where the camera
// picture shows it), and the thread of the desktop player.
#include "platform/vision/feature_tracker_backend.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <set>

#include "../support/ar_scene_fixture.h"
#include "platform/view/camera.h"
#include "platform/view/screen.h"
#include "platform/vision/camera_coords.h"
#include "platform/vision/camera_sources.h"
#include "platform/vision/feature_data.h"
#include "platform/vision/target_list.h"
#include "vision_fixtures.h"

namespace quandelle::vision {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLoadStart = "...................加载开始....................";

// Page pictures A, B and C (A4 proportions) and their features, made once.
class Pages {
 public:
  static const Pages& Get() {
    static const Pages pages;
    return pages;
  }
  cv::Mat picture[3];
  TargetFeatures features[3];

 private:
  Pages() {
    for (int i = 0; i < 3; ++i) {
      picture[i] = testing::BusyPage(uint64_t(11 + i));
      features[i] = BuildTargetFeatures(picture[i], std::string(1, char('A' + i)), 0.21f, 0.297f);
    }
  }
};

TargetDefinition Definition(const TargetFeatures& t) { return {t.name, t.width, t.height}; }

class FeatureBackendTest : public quandelle::testing::ArSceneTest {
 protected:
  // An engine on the feature tracker watching `camera`, its tracker
  // initialised and started.
  FeatureTrackerBackend& UseCamera(std::shared_ptr<CameraSource> camera, bool threaded = false, bool filter = true) {
    FeatureTrackerOptions options;
    options.threaded = threaded;
    options.settings.filter = filter;
    auto backend = std::make_shared<FeatureTrackerBackend>(camera, options);
    FeatureTrackerBackend& b = *backend;
    RestartEngine(Backends{.camera = camera, .tracker = backend});
    SetLoader::ResetForTests();  // it keeps the image tracker of the engine before
    Tracker::Of(*engine).Init();
    return b;
  }

  // NAME.xml listing `list` and NAME.dat holding `features`, in the
  // test's folder; the path of NAME.xml.
  std::string WriteDataSet(const std::string& name, const std::vector<TargetDefinition>& list,
                           const std::vector<const TargetFeatures*>& features) {
    fs::create_directories(root / "sets");
    std::string xml = (root / "sets" / (name + ".xml")).string();
    WriteTargetListFile(xml, list);
    FeatureFile file;
    for (const TargetFeatures* t : features) file.targets.push_back(*t);
    WriteFeatureFile(FeatureFilePath(xml), file);
    return xml;
  }

  // Loads and activates the data set as the AR scene's loader does.
  void LoadAsTheLoaderDoes(const std::string& xml) {
    Scene& scene = StartScene([](Scene& s) { s.CreateObject("Main").AddComponent<SetLoader>(); });
    scene.Find("Main")->GetComponent<SetLoader>()->LoadImageTracker(xml);
  }

  std::vector<std::string> KnownNames() {
    std::vector<std::string> names;
    for (const Tracker::KnownTarget& t : Tracker::Of(*engine).KnownTargets()) names.push_back(t.name);
    return names;
  }
};

// What the loader logs for a data set whose files the feature tracker reads,
// and whose two files disagree or are damaged.
TEST_F(FeatureBackendTest, DataSetsLoadOnlyWhenTheirTwoFilesAgree) {
  const Pages& p = Pages::Get();
  const TargetFeatures &a = p.features[0], &b = p.features[1], &c = p.features[2];
  struct Case {
    const char* name;
    std::function<std::string()> write;  // the data set; returns NAME.xml
    std::vector<std::string> causes;     // in the error lines; none: it loads
  };
  TargetDefinition wideA = Definition(a);
  wideA.width = 0.3f;
  const std::vector<Case> cases{
      {"both files agree", [&] { return WriteDataSet("good", {Definition(a), Definition(b)}, {&b, &a}); }, {}},
      {"the .dat holds another page",
       [&] { return WriteDataSet("other", {Definition(a), Definition(b)}, {&a, &c}); },
       {"does not match", "target \"B\" of the .xml file is not in the .dat file"}},
      {"the .dat holds a page more",
       [&] { return WriteDataSet("more", {Definition(a)}, {&a, &b}); },
       {"target \"B\" of the .dat file is not in the .xml file"}},
      {"the printed sizes differ",
       [&] { return WriteDataSet("size", {wideA}, {&a}); },
       {"target \"A\" is 0.3 x 0.297 m in the .xml file but 0.21 x 0.297 m in the .dat file"}},
      {"the .dat is damaged",
       [&] {
         std::string xml = WriteDataSet("damaged", {Definition(a)}, {&a});
         std::fstream dat(FeatureFilePath(xml), std::ios::in | std::ios::out | std::ios::binary);
         dat.seekg(100);
         char byte = char(dat.get() ^ 0xff);
         dat.seekp(100);
         dat.put(byte);
         return xml;
       },
       {"checksum mismatch"}},
      {"the .dat is not a feature file",
       [&] {
         std::string xml = WriteDataSet("text", {Definition(a)}, {&a});
         std::ofstream(FeatureFilePath(xml), std::ios::trunc) << "eight by";
         return xml;
       },
       {"no QDAT magic"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    UseCamera(std::make_shared<NoCameraSource>());
    const size_t errorsBefore = Errors().size(), loadsBefore = CountLines(kLoadStart);
    const std::string xml = k.write();
    LoadAsTheLoaderDoes(xml);
    const std::vector<std::string> all = Errors();
    const std::vector<std::string> errors(all.begin() + long(errorsBefore), all.end());
    if (k.causes.empty()) {
      EXPECT_TRUE(errors.empty()) << errors.front();
      EXPECT_EQ(CountLines(kLoadStart), loadsBefore + 1);
      EXPECT_EQ(KnownNames(), (std::vector<std::string>{"A", "B"}));
      continue;
    }
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].rfind("cannot load data set " + xml + ": ", 0), 0u) << errors[0];
    for (const std::string& cause : k.causes) EXPECT_NE(errors[0].find(cause), std::string::npos) << errors[0];
    EXPECT_EQ(errors[1], "Failed to load data set " + xml + ".");
    EXPECT_EQ(CountLines(kLoadStart), loadsBefore);
    EXPECT_TRUE(KnownNames().empty());
  }
}

// The feature tracker needs NAME.dat beside NAME.xml: without it the data
// set does not exist, and the loader takes the path of a missing data set.
TEST_F(FeatureBackendTest, ADataSetWithoutItsFeatureFileDoesNotExist) {
  const Pages& p = Pages::Get();
  UseCamera(std::make_shared<NoCameraSource>());
  const std::string first = WriteDataSet("first", {Definition(p.features[0])}, {&p.features[0]});
  const std::string second = WriteDataSet("second", {Definition(p.features[1])}, {&p.features[1]});
  fs::remove(FeatureFilePath(second));
  EXPECT_TRUE(Tracker::Of(*engine).GetImageTracker().DataSetExists(first));
  EXPECT_FALSE(Tracker::Of(*engine).GetImageTracker().DataSetExists(second));
  LoadAsTheLoaderDoes(first);
  ASSERT_EQ(KnownNames(), std::vector<std::string>{"A"});
  SetLoader& loader = *engine->Find("Main")->GetComponent<SetLoader>();
  loader.LoadImageTracker(second);
  EXPECT_EQ(CountLines("Loading DataSet " + second), 1u);
  Frame();  // the destroyed targets' objects go at the end of a frame
  EXPECT_TRUE(KnownNames().empty());
  EXPECT_TRUE(Tracker::Of(*engine).GetImageTracker().DataSets().empty());
  EXPECT_TRUE(Errors().empty()) << Errors().front();
}

// Frames of the synthetic camera, one engine frame after another: each
// page is found while the camera looks at it and lost when it pans on, and
// the page's model would stand where the camera picture shows the page.
class SyntheticRunTest : public FeatureBackendTest {
 protected:
  static constexpr double kSecondsPerPage = 3;
  static constexpr float kStep = 1.f / 60;

  void SetUp() override {
    const Pages& p = Pages::Get();
    fs::create_directories(root / "pages");
    CameraOptions options;
    options.secondsPerPage = kSecondsPerPage;
    if (!calibration.empty()) {
      options.calibrationFile = (root / "camera.yml").string();
      std::ofstream(options.calibrationFile) << calibration;
    }
    for (int i = 0; i < 2; ++i) {
      std::string file = (root / "pages" / (p.features[i].name + ".png")).string();
      cv::imwrite(file, p.picture[i]);
      options.pages.emplace_back();
      options.pages.back().name = p.features[i].name;
      options.pages.back().picture = file;
    }
    source = std::make_shared<SyntheticCameraSource>(options);
    backend = &UseCamera(source, false, filter);
    backend->SetFrameObserver([this](const CameraFrame& frame) { lastFrameTime = frame.timestamp; });
    // The AR scene's camera, where the scene puts it before a page is seen.
    StartScene([](Scene& scene) {
      SceneObject& camera = scene.CreateObject("ARCamera");
      camera.SetTag("MainCamera");
      camera.SetLocalPosition({0, 255, -255});
      camera.SetLocalRotation(Quat::LookRotation(Vec3{0, -1, 1}, {0, 1, 0}));
      camera.AddComponent<Camera>();
    });
    ImageTracker& tracker = Tracker::Of(*engine).GetImageTracker();
    auto set = tracker.CreateDataSet();
    ASSERT_TRUE(set->Load(WriteDataSet("book", {Definition(p.features[0]), Definition(p.features[1])},
                                       {&p.features[0], &p.features[1]})));
    ASSERT_TRUE(tracker.ActivateDataSet(*set));
    for (const Tracker::KnownTarget& t : Tracker::Of(*engine).KnownTargets())
      t.object.Get()->GetComponent<TargetBehaviour>()->RegisterStatusHandler(
          [this, name = t.name](TargetStatus, TargetStatus now) { changes.push_back({engine->Time(), name, now}); });
  }

  // The four corners of page `name`'s picture (TL, TR, BR, BL) where the
  // main camera sees them, in screen pixels from the bottom-left corner.
  std::array<cv::Point2f, 4> OnScreen(const std::string& name) {
    SceneObject* page = nullptr;
    for (const Tracker::KnownTarget& t : Tracker::Of(*engine).KnownTargets())
      if (t.name == name) page = t.object.Get();
    const float h = 297.f / 210 / 2;  // in page widths
    std::array<cv::Point2f, 4> corners;
    const Vec3 local[4] = {{-0.5f, 0, h}, {0.5f, 0, h}, {0.5f, 0, -h}, {-0.5f, 0, -h}};
    for (int i = 0; i < 4; ++i) {
      Vec3 s = Camera::Main(*engine)->WorldToScreenPoint(page->TransformPoint(local[i]));
      corners[size_t(i)] = {s.x, s.y};
    }
    return corners;
  }

  // Where the last frame handed over shows the page of its time: the
  // picture's corners, the frame scaled to cover the screen.
  std::array<cv::Point2f, 4> InPicture() {
    cv::Matx33d h = source->PageHomography(lastFrameTime);
    cv::Size picture = source->PictureSize(source->PageAt(lastFrameTime));
    const Screen& screen = Screen::Of(*engine);
    const double scale = std::max(double(screen.Width()) / 640, double(screen.Height()) / 480);
    std::array<cv::Point2f, 4> corners;
    const cv::Point2d c[4] = {{0, 0}, {double(picture.width), 0}, {double(picture.width), double(picture.height)},
                              {0, double(picture.height)}};
    for (int i = 0; i < 4; ++i) {
      cv::Vec3d q = h * cv::Vec3d(c[i].x, c[i].y, 1);
      double u = q[0] / q[2], v = q[1] / q[2];
      corners[size_t(i)] = {float((u - 320) * scale + screen.Width() / 2.0),
                            float(screen.Height() - ((v - 240) * scale + screen.Height() / 2.0))};
    }
    return corners;
  }

  struct Change {
    double time;
    std::string name;
    TargetStatus now;
  };
  bool filter = true;        // One-Euro filters on the poses
  std::string calibration;  // the camera's calibration file; none: the default lens
  std::vector<Change> changes;
  std::shared_ptr<SyntheticCameraSource> source;
  FeatureTrackerBackend* backend = nullptr;
  double lastFrameTime = -1;
};

TEST_F(SyntheticRunTest, EachPageIsFoundWhileInViewAndLostWhenTheCameraPansOn) {
  // The camera's clock starts at its first frame, in the first engine frame.
  const double visits[2][2] = {{0, kSecondsPerPage}, {kSecondsPerPage, 2 * kSecondsPerPage}};
  Frames(int(2 * kSecondsPerPage * 60), kStep);
  // One picture every other engine frame, each processed in its frame.
  EXPECT_EQ(backend->FramesProcessed(), uint64_t(2 * kSecondsPerPage * 30));
  for (int page = 0; page < 2; ++page) {
    const std::string name(1, char('A' + page));
    SCOPED_TRACE(name);
    std::vector<TargetStatus> seen;
    for (const Change& c : changes) {
      if (c.name != name) continue;
      EXPECT_GE(c.time, visits[page][0]) << "found before its visit";
      EXPECT_LT(c.time, visits[page][1] + 0.5) << "still seen after its visit";
      seen.push_back(c.now);
    }
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), TargetStatus::DETECTED);
    EXPECT_NE(std::find(seen.begin(), seen.end(), TargetStatus::TRACKED), seen.end());
    EXPECT_EQ(seen.back(), TargetStatus::NO_POSE);
    // Found once, lost once: no flicker while it is in view.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), TargetStatus::NO_POSE), 1);
  }
  // The second page is found only after the first was lost.
  auto first = [&](const std::string& name, TargetStatus status) {
    for (const Change& c : changes)
      if (c.name == name && c.now == status) return c.time;
    return -1.0;
  };
  EXPECT_LT(first("A", TargetStatus::NO_POSE), first("B", TargetStatus::DETECTED));
}

// A lens of the synthetic camera: its calibration, and the lens shift of the
// main camera that sees as it does on the 1280 x 720 screen (the 640 x 480
// frame scaled by 2, cropped at the top and bottom).
struct Lens {
  const char* name;
  std::string calibration;  // none: 60 degrees across, centred
  float shiftX, shiftY;
};
void PrintTo(const Lens& lens, std::ostream* out) { *out << lens.name; }

// Without the filters, which trail a moving camera by a pixel or two, the
// pose is what the picture shows, to the tracker's accuracy.
class UnfilteredRunTest : public SyntheticRunTest, public ::testing::WithParamInterface<Lens> {
 protected:
  UnfilteredRunTest() {
    filter = false;
    calibration = GetParam().calibration;
  }
};

// The focal length of the default lens, 60 degrees across 640 pixels.
const double kFocal = 320 / std::tan(CV_PI / 6);

const Lens kLenses[] = {
    {"centred", "", 0, 0},
    // The principal point at (358.4, 216): 76.8 screen pixels right of the
    // screen's centre and 48 above it.
    {"off_centre",
     "%YAML:1.0\nimage_width: 640\nimage_height: 480\ncamera_matrix: !!opencv-matrix\n"
     "  rows: 3\n  cols: 3\n  dt: d\n  data: [ " +
         std::to_string(kFocal) + ", 0., 358.4, 0., " + std::to_string(kFocal) + ", 216., 0., 0., 1. ]\n",
     2 * 38.4f * 2 / 1280, 2 * 24.f * 2 / 720},
};

INSTANTIATE_TEST_SUITE_P(Lenses, UnfilteredRunTest, ::testing::ValuesIn(kLenses),
                         [](const ::testing::TestParamInfo<Lens>& info) { return std::string(info.param.name); });

TEST_P(UnfilteredRunTest, ThePageStaysOnTheGroundAndTheCameraSeesItWhereThePictureShowsIt) {
  // The middle of the first visit: the camera looks at page A.
  Frames(int(kSecondsPerPage / 2 * 60), kStep);
  ASSERT_FALSE(changes.empty());
  ASSERT_GT(lastFrameTime, 0);
  SceneObject* a = Tracker::Of(*engine).KnownTargets().front().object.Get();
  // The world is centred on the page: it stays at the origin, flat.
  EXPECT_LT(a->WorldPosition().Length(), 1e-3f);
  Vec3 up = a->WorldRotation() * Vec3{0, 1, 0};
  EXPECT_NEAR(up.y, 1, 1e-5);
  // The main camera sees as the synthetic camera's lens does, for its
  // picture scaled to cover the screen (1280 x 720: 640 x 360 of the 640 x
  // 480 frame), its optical axis where the picture's principal point is.
  EXPECT_NEAR(Camera::Main(*engine)->fieldOfView,
              CoverFieldOfView(source->Intrinsics(), {640, 480},
                               {Screen::Of(*engine).Width(), Screen::Of(*engine).Height()}),
              1e-4);
  EXPECT_NEAR(Camera::Main(*engine)->fieldOfView, 2 * std::atan(180 / kFocal) * 180 / CV_PI, 1e-3);
  EXPECT_NEAR(Camera::Main(*engine)->lensShift.x, GetParam().shiftX, 1e-5);
  EXPECT_NEAR(Camera::Main(*engine)->lensShift.y, GetParam().shiftY, 1e-5);
  // So each corner of the page, seen by the main camera, is where the
  // camera picture behind it shows that corner, within a frame pixel and a
  // half (three screen pixels; a field of view one degree off misses by
  // about eight).
  std::array<cv::Point2f, 4> seen = OnScreen("A"), truth = InPicture();
  for (int i = 0; i < 4; ++i)
    EXPECT_LT(cv::norm(seen[size_t(i)] - truth[size_t(i)]), 3.0)
        << "corner " << i << " at " << seen[size_t(i)] << ", picture " << truth[size_t(i)];
}

// A camera source for the tracker's thread: a still picture of page A, one
// frame per call, counting the calls and the threads that made them.
class CountingSource : public CameraSource {
 public:
  explicit CountingSource(cv::Mat picture, long failAt = 0) : failAt_(failAt) {
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(100, 105, 110));
    cv::Mat small;
    cv::resize(picture, small, cv::Size(picture.cols * 300 / picture.rows, 300));
    small.copyTo(frame(cv::Rect(cv::Point(320 - small.cols / 2, 90), small.size())));
    cv::Mat rgb;
    cv::cvtColor(frame, rgb, cv::COLOR_BGR2RGB);
    frame_.width = 640;
    frame_.height = 480;
    frame_.pixels.assign(rgb.data, rgb.data + rgb.total() * 3);
  }
  std::string Name() const override { return "counting"; }
  std::optional<CameraFrame> NextFrame(unsigned long, double) override {
    std::lock_guard lock(mutex_);
    ++calls_;
    threads_.insert(std::this_thread::get_id());
    changed_.notify_all();
    if (calls_ == failAt_) throw std::runtime_error("the cable came out");
    CameraFrame f = frame_;
    f.id = uint64_t(calls_);
    f.timestamp = double(calls_) / 30;
    return f;
  }
  // Waits until the source was asked for `n` frames in all (at most
  // `patience`: by default a minute, a guard against a thread that never runs).
  bool WaitForCalls(long n, std::chrono::milliseconds patience = std::chrono::minutes(1)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return calls_ >= n; });
  }
  long Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::set<std::thread::id> Threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  long calls_ = 0;
  long failAt_;
  std::set<std::thread::id> threads_;
  CameraFrame frame_;
};

TEST_F(FeatureBackendTest, TheThreadStartsWithTheTrackerAndStopsWithIt) {
  const Pages& p = Pages::Get();
  auto camera = std::make_shared<CountingSource>(p.picture[0]);
  FeatureTrackerBackend& backend = UseCamera(camera, true);
  std::vector<uint64_t> shown;
  backend.SetFrameObserver([&](const CameraFrame& frame) { shown.push_back(frame.id); });
  StartScene();
  ImageTracker& tracker = Tracker::Of(*engine).GetImageTracker();
  auto set = tracker.CreateDataSet();
  ASSERT_TRUE(set->Load(WriteDataSet("book", {Definition(p.features[0])}, {&p.features[0]})));
  ASSERT_TRUE(tracker.ActivateDataSet(*set));
  auto status = [this] { return Tracker::Of(*engine).KnownTargets().front().status; };

  // The thread asks for a frame after it has handed over the one before: the
  // frames of the next two asks are processed with the page loaded, and
  // the page is found in them.
  const long activated = camera->Calls();
  ASSERT_TRUE(camera->WaitForCalls(activated + 3));
  Frame();
  EXPECT_NE(status(), TargetStatus::NO_POSE);
  ASSERT_EQ(shown.size(), 1u) << "one frame shown per engine frame";
  EXPECT_GE(shown.back(), uint64_t(activated + 2)) << "the newest frame processed is the one shown";
  EXPECT_EQ(camera->Threads().count(std::this_thread::get_id()), 0u) << "the main thread never reads the camera";

  // Stopped: Stop() does not wait for the thread, which hands nothing more
  // over and reads no more frames once the one it may be reading is done.
  ASSERT_TRUE(tracker.Stop());
  const long calls = camera->Calls();
  Frames(3);
  EXPECT_EQ(shown.size(), 1u);
  EXPECT_FALSE(camera->WaitForCalls(calls + 2, std::chrono::milliseconds(300))) << "read on while stopped";

  // Started again: a new thread reads on.
  ASSERT_TRUE(tracker.Start());
  ASSERT_TRUE(camera->WaitForCalls(calls + 3));
  // Ending the engine while the thread runs joins it.
  RestartEngine();
}

TEST_F(FeatureBackendTest, ACameraThatFailsOnItsThreadIsLoggedOnceAndTheTrackerStillStops) {
  const Pages& p = Pages::Get();
  auto camera = std::make_shared<CountingSource>(p.picture[0], 2);
  UseCamera(camera, true);
  ASSERT_TRUE(camera->WaitForCalls(2));
  ASSERT_TRUE(Tracker::Of(*engine).GetImageTracker().Stop());
  RestartEngine();  // joins the thread
  EXPECT_EQ(camera->Calls(), 2) << "the thread ended at the failure";
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "camera counting: the cable came out");
}

// In lockstep a camera that fails is logged once, and the run goes on
// without it.
TEST_F(FeatureBackendTest, ACameraThatFailsInLockstepIsLoggedOnce) {
  const Pages& p = Pages::Get();
  auto camera = std::make_shared<CountingSource>(p.picture[0], 3);
  UseCamera(camera);
  StartScene();
  Frames(6);
  EXPECT_EQ(camera->Calls(), 3);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "camera counting: the cable came out");
}

}  // namespace
}  // namespace quandelle::vision
