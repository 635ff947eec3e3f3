// The screenshot button: the capture at the end of the click frame, the
// JPEG file and its name, folders per platform, failures that stop the save,
// the toasts and the hint label's countdown, all on the virtual clock.
#include "screenshot/shot_screen_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "../support/temp_path.h"
#include "platform/media/background.h"
#include "platform/view/camera.h"
#include "platform/core/engine.h"
#include "platform/view/host.h"
#include "platform/view/image_codec.h"
#include "platform/core/log.h"
#include "platform/core/platform_info.h"
#include "platform/view/screen.h"
#include "platform/view/ui.h"
#include "platform/view/ui_events.h"
#include "stage/ar_stage.h"

namespace quandelle {
namespace {

namespace fs = std::filesystem;

constexpr float kStep = 0.25f;  // exact in binary, so countdowns end on a known frame
const char* const kStamp = "20240102030405";
const char* const kStartHint = "请到以下目录查找最新截图：/TALLOWEN/ScreenShot/Book/";

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The wall clock of the test's engine: the local time the test set last.
class TestWallTime : public WallTime {
 public:
  explicit TestWallTime(const std::tm& local) : local_(local) {}
  std::chrono::system_clock::time_point Now() const override {
    std::tm copy = local_;
    copy.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&copy));
  }

 private:
  const std::tm& local_;
};

class ShotScreenTest : public ::testing::Test {
 protected:
  ShotScreenTest() : root(testing::UniqueTempPath("quandelle_shots")) {
    fs::remove_all(root);
    fs::create_directories(root / "persist");
    // Android, whose user is told the folder within the device's storage;
    // the desktop's own texts are in ShotScreenPlatformTest.
    Platform::Configure({PlatformKind::Android, (root / "persist").string(), root.string(), ""});
    ARStage::ResetForTests();
    host = std::make_shared<RecordingHost>();
    host->answers["getExternalStoragetDirectory"] = (root / "sd").string();
    now = {};
    now.tm_year = 2024 - 1900;
    now.tm_mon = 0;
    now.tm_mday = 2;
    now.tm_hour = 3;
    now.tm_min = 4;
    now.tm_sec = 5;
    Log::SetSink([this](bool error, std::string_view line) { (error ? errors : lines).emplace_back(line); });
    engine = std::make_unique<Engine>(Backends{.host = host, .wallTime = std::make_shared<TestWallTime>(now)});
    Screen::Of(*engine).SetResolution(320, 200);
    engine->RegisterScene("ARTarget", [](Scene&) {});
    engine->StartWith("ARTarget");
    scene = engine->ActiveScene();
  }

  ~ShotScreenTest() override {
    engine.reset();
    Log::Reset();
    ARStage::ResetForTests();
    Platform::ResetForTests();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // The screenshot rig as an AR scene has it: a green button at the bottom
  // left, a blue hint label at the top that starts hidden, and the
  // controller, built inactive so that its members are set before it starts.
  void Build(std::string sdCardPath = "Book", float showTime = 1, bool withButton = true, bool withLabel = true) {
    SceneObject& canvas = scene->CreateObject("Panel");
    if (withButton) {
      button = &canvas.AddChild("Btn_ShotScreen");
      button->SetLocalPosition({40, 30, 0});
      button->AddComponent<Button>();
      auto& look = button->AddComponent<Sprite>();
      look.width = 40;
      look.height = 20;
      look.color = {0, 0.8f, 0, 1};
    }
    if (withLabel) {
      label = &canvas.AddChild("Lbl_ShowStoreInfo");
      label->SetLocalPosition({160, 180, 0});
      label->AddComponent<Label>();
      auto& look = label->AddComponent<Sprite>();
      look.width = 200;
      look.height = 20;
      look.color = {0.1f, 0.2f, 0.9f, 1};
      label->SetActive(false);
    }
    SceneObject& holder = scene->CreateObject("ShotScreen");
    holder.SetActive(false);
    shot = &holder.AddComponent<ShotScreenController>();
    shot->SDCardPath = std::move(sdCardPath);
    shot->ShowTime = showTime;
    if (withButton) shot->Btn_ShotScreen = button;
    if (withLabel) shot->Lbl_ShowStoreInfo = label;
    holder.SetActive(true);
    Frame();  // the controller starts
  }

  // As the headless runner does, the background work of earlier frames (the
  // picture's encoding) ends before the next frame.
  void Frame() {
    BackgroundWork::WaitIdle();
    engine->RunFrame(kStep);
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame();
  }

  // A touch on the button, delivered in the next frame's UI step, as the
  // desktop window and the scenario runner deliver it; runs that frame.
  void ClickButton() {
    ObjectRef ref = button;
    UiEvents::Of(*engine).Queue([ref] {
      if (ref) ref->GetComponent<Button>()->Click();
    });
    Frame();
  }

  // Click, then the frame in which the save starts (and the picture is
  // encoded on a worker) and the one in which it writes the file.
  void Shoot() {
    ClickButton();
    Frames(2);
  }

  const std::string& LabelText() const { return label->GetComponent<Label>()->text; }
  fs::path ShotFolder(const std::string& sd = "Book") const { return root / "sd" / "TALLOWEN" / "ScreenShot" / sd; }

  std::vector<std::string> Toasts() const {
    std::vector<std::string> toasts;
    for (const auto& call : host->calls)
      if (call.method == "toastMessage") toasts.push_back(call.args.at(0));
    return toasts;
  }

  bool Logged(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

  fs::path root;
  std::shared_ptr<RecordingHost> host;
  std::tm now{};
  std::vector<std::string> lines, errors;
  std::unique_ptr<Engine> engine;
  Scene* scene = nullptr;
  SceneObject* button = nullptr;
  SceneObject* label = nullptr;
  ShotScreenController* shot = nullptr;
};

TEST_F(ShotScreenTest, AtStartTheButtonIsBoundAndTheLabelNamesTheFolder) {
  Build();
  EXPECT_EQ(LabelText(), kStartHint);
  EXPECT_FALSE(label->ActiveSelf());
  EXPECT_TRUE(errors.empty());
  ClickButton();
  EXPECT_EQ(engine->LiveSequences(), 1u) << "the click started the capture";
}

TEST_F(ShotScreenTest, AClickSavesTheScreenAsAJpegOfTheScreensSize) {
  Build();
  ARStage::allowTouch = true;
  ClickButton();
  EXPECT_FALSE(ARStage::allowTouch) << "the touch on the button is not also a tap";
  EXPECT_FALSE(fs::exists(ShotFolder())) << "captured at the end of the click frame, saved one frame later";
  Frame();
  EXPECT_EQ(Toasts(), std::vector<std::string>{"正在保存图片到目录/TALLOWEN/ScreenShot/Book/"});
  EXPECT_FALSE(fs::exists(ShotFolder())) << "the frame goes on while the picture is encoded";
  EXPECT_FALSE(shot->IsShowing());
  Frame();

  fs::path file = ShotFolder() / (std::string(kStamp) + ".jpg");
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::path(shot->LastSavedPath()), file);
  std::vector<uint8_t> bytes = ReadAll(file);
  ASSERT_GE(bytes.size(), 3u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xD8) << "a JPEG, as the name says";
  RgbImage picture = ImageCodec::Decode(bytes);
  EXPECT_EQ(picture.Width(), 320);
  EXPECT_EQ(picture.Height(), 200);
  // The button is in the picture; elsewhere the headless clear colour.
  Rgb8 onButton = picture.GetPixel(40, 30), elsewhere = picture.GetPixel(250, 100);
  Rgb8 clear = HeadlessScreenRenderer().clearColor;
  EXPECT_NEAR(onButton.r, 0, 12);
  EXPECT_NEAR(onButton.g, 204, 12);
  EXPECT_NEAR(onButton.b, 0, 12);
  EXPECT_NEAR(elsewhere.r, clear.r, 12);
  EXPECT_NEAR(elsewhere.g, clear.g, 12);
  EXPECT_NEAR(elsewhere.b, clear.b, 12);

  // What the user and the log are told, in order.
  ASSERT_EQ(host->calls.size(), 3u);
  EXPECT_EQ(host->calls[0].method, "toastMessage");
  EXPECT_EQ(host->calls[0].args, std::vector<std::string>{"正在保存图片到目录/TALLOWEN/ScreenShot/Book/"});
  EXPECT_EQ(host->calls[1].method, "getExternalStoragetDirectory");
  EXPECT_EQ(host->calls[2].method, "toastMessage");
  EXPECT_EQ(host->calls[2].args, std::vector<std::string>{"图片保存成功!"});
  auto saving = std::find(lines.begin(), lines.end(), "正在保存图片。。。");
  auto saved = std::find(lines.begin(), lines.end(), "图片保存成功。。。。");
  ASSERT_NE(saving, lines.end());
  ASSERT_NE(saved, lines.end());
  EXPECT_LT(saving, saved);
  EXPECT_EQ(LabelText(), kStartHint);
  EXPECT_TRUE(shot->IsShowing());
  EXPECT_TRUE(errors.empty());
}

TEST_F(ShotScreenTest, ThePictureIsTheScreenAsDrawnAtTheEndOfTheClickFrame) {
  Build("Book", 5);
  Shoot();
  // The click lands before the hint label is switched on in the same frame
  // (frame step 5); the second picture still shows the label.
  Frame();
  ASSERT_TRUE(label->ActiveSelf());
  now.tm_sec = 6;
  ObjectRef ref = button;
  UiEvents::Of(*engine).Queue([ref] { ref->GetComponent<Button>()->Click(); });
  label->SetActive(false);  // hidden now; the controller shows it again in step 5
  Frames(3);
  RgbImage second = ImageCodec::Decode(ReadAll(ShotFolder() / "20240102030406.jpg"));
  Rgb8 onLabel = second.GetPixel(160, 180);
  EXPECT_NEAR(onLabel.b, 230, 12);
  EXPECT_NEAR(onLabel.r, 26, 12);
  RgbImage first = ImageCodec::Decode(ReadAll(ShotFolder() / (std::string(kStamp) + ".jpg")));
  EXPECT_NEAR(first.GetPixel(160, 180).b, HeadlessScreenRenderer().clearColor.b, 12) << "no label yet";
}

TEST_F(ShotScreenTest, CapturesInOneSecondKeepEveryPicture) {
  Build();
  // Whoever is told of the pictures (the browser's download) hears of each
  // file once it is written and the user was told.
  std::vector<std::string> told;
  shot->pictureSaved = [&](const std::string& path) {
    told.push_back(fs::path(path).filename().string() + (fs::exists(path) ? "" : " (missing)") + " after " +
                   Toasts().back());
  };
  fs::create_directories(ShotFolder());
  // A picture of an earlier run in that second.
  std::ofstream(ShotFolder() / (std::string(kStamp) + ".jpg"), std::ios::binary) << "earlier";
  Shoot();
  std::vector<uint8_t> first = ReadAll(ShotFolder() / (std::string(kStamp) + "-1.jpg"));
  Shoot();
  Shoot();
  EXPECT_EQ(ReadAll(ShotFolder() / (std::string(kStamp) + ".jpg")), (std::vector<uint8_t>{'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
  EXPECT_EQ(ReadAll(ShotFolder() / (std::string(kStamp) + "-1.jpg")), first);
  for (const char* suffix : {"-1", "-2", "-3"}) {
    SCOPED_TRACE(suffix);
    fs::path file = ShotFolder() / (std::string(kStamp) + suffix + ".jpg");
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(ImageCodec::Decode(ReadAll(file)).Width(), 320);
  }
  EXPECT_EQ(fs::path(shot->LastSavedPath()).filename(), std::string(kStamp) + "-3.jpg");
  const std::string stamp = kStamp;
  EXPECT_EQ(told, (std::vector<std::string>{stamp + "-1.jpg after 图片保存成功!", stamp + "-2.jpg after 图片保存成功!",
                                            stamp + "-3.jpg after 图片保存成功!"}));
  // The next second has its own name again.
  now.tm_sec = 6;
  Shoot();
  EXPECT_TRUE(fs::exists(ShotFolder() / "20240102030406.jpg"));
}

TEST_F(ShotScreenTest, AnEmptySubFolderKeepsTheDoubleSlash) {
  Build("");
  Shoot();
  EXPECT_EQ(Toasts(), (std::vector<std::string>{"正在保存图片到目录/TALLOWEN/ScreenShot//", "图片保存成功!"}));
  EXPECT_EQ(LabelText(), "请到以下目录查找最新截图：/TALLOWEN/ScreenShot//");
  EXPECT_TRUE(fs::exists(root / "sd" / "TALLOWEN" / "ScreenShot" / (std::string(kStamp) + ".jpg")));
}

TEST_F(ShotScreenTest, TimeStampsAreZeroPaddedWithoutSeparators) {
  struct Case {
    int year, month, day, hour, minute, second;
    const char* stamp;
  };
  const Case cases[] = {{2024, 1, 2, 3, 4, 5, "20240102030405"},
                        {1999, 12, 31, 23, 59, 59, "19991231235959"},
                        {2030, 10, 10, 0, 0, 0, "20301010000000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stamp);
    std::tm t{};
    t.tm_year = c.year - 1900;
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    t.tm_sec = c.second;
    EXPECT_EQ(ShotScreenController::TimeStamp(t), c.stamp);
  }
}

TEST_F(ShotScreenTest, TheHintShowsForShowTimeThenHidesAndTheCountdownRestarts) {
  Build("Book", 1);
  Shoot();  // saved in this frame; the countdown runs from the next one
  EXPECT_FALSE(label->ActiveSelf());
  const float left[] = {0.75f, 0.5f, 0.25f};
  for (float t : left) {
    Frame();
    EXPECT_TRUE(label->ActiveSelf());
    EXPECT_EQ(shot->ShowTime, t);
  }
  Frame();
  EXPECT_FALSE(label->ActiveSelf()) << "1 s at 0.25 s a frame";
  EXPECT_FALSE(shot->IsShowing());
  EXPECT_EQ(shot->ShowTime, 1.0f) << "back to the scene's value";
  Frames(3);
  EXPECT_FALSE(label->ActiveSelf());

  // The next save shows it again for the whole time.
  Shoot();
  Frames(3);
  EXPECT_TRUE(label->ActiveSelf());
  Frame();
  EXPECT_FALSE(label->ActiveSelf());
}

TEST_F(ShotScreenTest, ASaveDuringTheCountdownDoesNotExtendIt) {
  Build("Book", 1.5f);
  Shoot();
  Frame();        // 1.25 left
  ClickButton();  // 1 left
  Frame();        // the second save starts; 0.75 left
  now.tm_sec = 9;
  Frame();  // the second save writes its file; 0.5 left
  EXPECT_TRUE(fs::exists(ShotFolder() / "20240102030409.jpg"));
  EXPECT_TRUE(label->ActiveSelf());
  EXPECT_EQ(shot->ShowTime, 0.5f);
  Frames(2);
  EXPECT_FALSE(label->ActiveSelf()) << "the first countdown's end";
  Frames(2);
  EXPECT_FALSE(label->ActiveSelf());
}

struct PlatformCase {
  const char* name;
  PlatformKind kind;
  const char* folder;  // relative to the test's root
  // "@ROOT@" stands for the test's root.
  const char* labelText;
  std::vector<std::string> toasts;
};

void PrintTo(const PlatformCase& c, std::ostream* os) { *os << c.name; }

class ShotScreenPlatformTest : public ShotScreenTest, public ::testing::WithParamInterface<PlatformCase> {};

TEST_P(ShotScreenPlatformTest, SavesWhereThePlatformKeepsPictures) {
  const PlatformCase& c = GetParam();
  Platform::Configure({c.kind, (root / "persist").string(), root.string(), ""});
  fs::create_directories(root / "cwd");
  fs::path cwd = fs::current_path();
  fs::current_path(root / "cwd");  // where "other" platforms write
  Build();
  Shoot();
  fs::current_path(cwd);
  EXPECT_TRUE(fs::exists(root / c.folder / (std::string(kStamp) + ".jpg")));
  auto rooted = [&](std::string text) {
    if (size_t at = text.find("@ROOT@"); at != std::string::npos) text.replace(at, 6, root.string());
    return text;
  };
  EXPECT_EQ(LabelText(), rooted(c.labelText));
  std::vector<std::string> toasts;
  for (const std::string& t : c.toasts) toasts.push_back(rooted(t));
  EXPECT_EQ(Toasts(), toasts);
  EXPECT_TRUE(Logged("图片保存成功。。。。"));
  EXPECT_TRUE(shot->IsShowing());
}

INSTANTIATE_TEST_SUITE_P(
    Platforms, ShotScreenPlatformTest,
    ::testing::Values(
        PlatformCase{"Android", PlatformKind::Android, "sd/TALLOWEN/ScreenShot/Book",
                     "请到以下目录查找最新截图：/TALLOWEN/ScreenShot/Book/",
                     {"正在保存图片到目录/TALLOWEN/ScreenShot/Book/", "图片保存成功!"}},
        // The desktop names the folder the file went to.
        PlatformCase{"Desktop", PlatformKind::DesktopEditor, "sd/TALLOWEN/ScreenShot/Book",
                     "请到以下目录查找最新截图：@ROOT@/sd/TALLOWEN/ScreenShot/Book/",
                     {"正在保存图片到目录@ROOT@/sd/TALLOWEN/ScreenShot/Book/", "图片保存成功!"}},
        PlatformCase{"IPhone", PlatformKind::IPhone, "persist", "请到以下目录查找最新截图：", {}},
        PlatformCase{"Other", PlatformKind::Other, "cwd", "请到以下目录查找最新截图：", {}}),
    [](const ::testing::TestParamInfo<PlatformCase>& info) { return std::string(info.param.name); });

TEST_F(ShotScreenTest, AFolderThatCannotBeMadeStopsTheSaveWithAnErrorLine) {
  fs::create_directories(root / "sd" / "TALLOWEN" / "ScreenShot");
  std::ofstream(root / "plain-file") << "x";
  std::ofstream(root / "sd" / "TALLOWEN" / "ScreenShot" / "Book") << "a file where the folder should be";
  struct Case {
    const char* name;
    std::string storage;  // what the host reports
    std::string error;    // the start of the error line
  };
  const Case cases[] = {
      {"under a plain file", (root / "plain-file" / "sd").string(),
       "sequence ended by an error: cannot create the screenshot folder " + (root / "plain-file" / "sd").string() +
           "/TALLOWEN/ScreenShot/Book/: "},
      {"a file in its place", (root / "sd").string(),
       "sequence ended by an error: cannot create the screenshot folder " + (root / "sd").string() +
           "/TALLOWEN/ScreenShot/Book/: "},
      {"no external storage", "",
       "sequence ended by an error: screenshot not saved: the host reports no external storage folder"},
  };
  Build();
  bool told = false;
  shot->pictureSaved = [&told](const std::string&) { told = true; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host->answers["getExternalStoragetDirectory"] = c.storage;
    host->calls.clear();
    lines.clear();
    errors.clear();
    Shoot();
    Frames(3);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].substr(0, c.error.size()), c.error);
    EXPECT_EQ(Toasts(), std::vector<std::string>{"正在保存图片到目录/TALLOWEN/ScreenShot/Book/"}) << "no success toast";
    EXPECT_FALSE(Logged("正在保存图片。。。"));
    EXPECT_FALSE(Logged("图片保存成功。。。。"));
    EXPECT_EQ(LabelText(), kStartHint) << "not told of a folder that was not written";
    EXPECT_FALSE(label->ActiveSelf());
    EXPECT_FALSE(shot->IsShowing());
    EXPECT_EQ(engine->LiveSequences(), 0u);
    EXPECT_FALSE(told) << "no picture to offer";
  }
  EXPECT_NE(errors[0].find("external storage"), std::string::npos);

  // Nothing is stuck: with a usable folder the next click saves.
  fs::remove(root / "sd" / "TALLOWEN" / "ScreenShot" / "Book");
  host->answers["getExternalStoragetDirectory"] = (root / "sd").string();
  errors.clear();
  Shoot();
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(fs::exists(ShotFolder() / (std::string(kStamp) + ".jpg")));
}

// The desktop asks for the folder before its first toast, which names it:
// without one it says nothing of a save that is not made.
TEST_F(ShotScreenTest, ADesktopWithoutExternalStorageToastsNothing) {
  Platform::Configure({PlatformKind::DesktopEditor, (root / "persist").string(), root.string(), ""});
  host->answers["getExternalStoragetDirectory"] = "";
  Build();
  Shoot();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("no external storage folder"), std::string::npos) << errors[0];
  EXPECT_TRUE(Toasts().empty());
  EXPECT_FALSE(shot->IsShowing());
}

TEST_F(ShotScreenTest, MissingSceneObjectsAreLoggedAndNothingCrashes) {
  Build("Book", 1, false, false);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("no screenshot button"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("no hint label"), std::string::npos) << errors[1];
  // Called by another control, the capture still saves, with no label to show.
  shot->ClickShotScreen(nullptr);
  Frames(3);
  EXPECT_TRUE(fs::exists(ShotFolder() / (std::string(kStamp) + ".jpg")));
  EXPECT_EQ(errors.size(), 2u);
  Frames(6);
  EXPECT_FALSE(shot->IsShowing()) << "the countdown runs without a label";
}

// The picture is being encoded when the controller goes: the save ends
// there, and the encoding runs out on its worker with nobody to read it.
TEST_F(ShotScreenTest, AControllerDestroyedDuringTheEncodingSavesNothing) {
  Build();
  ClickButton();
  // Gone at the end of the frame in which the save starts.
  SceneObject* holder = &shot->Object();
  UiEvents::Of(*engine).Queue([holder] { SceneObject::Destroy(holder); });
  Frame();
  ASSERT_EQ(Toasts().size(), 1u) << "the save started";
  Frames(3);
  EXPECT_FALSE(fs::exists(ShotFolder()));
  EXPECT_EQ(Toasts().size(), 1u);
  EXPECT_FALSE(Logged("正在保存图片。。。"));
  EXPECT_TRUE(errors.empty());
}

TEST_F(ShotScreenTest, AButtonThatOutlivesTheControllerDoesNothing) {
  Build();
  SceneObject::Destroy(&shot->Object());
  Frame();
  ClickButton();
  Frames(2);
  EXPECT_FALSE(fs::exists(ShotFolder()));
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace quandelle
