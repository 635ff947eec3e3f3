// Start-up: static defaults, content paths per platform, stale data-set
// copies, the progress bar in front of "ARTarget", and the book change.
#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>

#include "frame_fixture.h"
#include "platform/net/request.h"

namespace quandelle {
namespace {

namespace fs = std::filesystem;
using testing::FrameTest;

// Runs the start scene as a small replica and watches what reaches "ARTarget". The constructor
// registers both scenes: "Start" wires a slider to InitializeResource, and "ARTarget" records the
// frame it was built in and the stale files it still found. RunStartScene builds the first scene,
// and the frames run afterwards carry the load forward. Paths, book name and platform are static,
// so a test sets the platform with Configure before the scene starts, and loops over platforms
// call ResetAll before each case.
class StartupTest : public FrameTest {
 protected:
  StartupTest() {
    engine->RegisterScene("ARTarget", [this](Scene& s) {
      arTargetBuiltAt = engine->FrameCount();
      // These are the two names in InitializeResource::dataName, each with .xml and .dat. Looking
      // during the build proves the order: a file deleted later would still be listed here.
      for (const char* stale : {"konglong_170929_part.xml", "konglong_170929_part.dat", "shuban.xml", "shuban.dat"})
        if (fs::exists(persistent / stale)) staleSeenByARTarget.push_back(stale);
      s.CreateObject("ARCamera");
    });
    engine->RegisterScene("Start", [this](Scene& s) {
      SceneObject& bar = s.CreateObject("ProgressBar");
      // Differs from 0 so that the reset by InitializeResource can be seen.
      bar.AddComponent<Slider>().SetValue(0.5f);  // the value it had in the editor
      // Built inactive so that its behaviours are created with their members set.
      SceneObject& controller = s.CreateObject("StartController");
      controller.SetActive(false);
      init = &controller.AddComponent<InitializeResource>();
      // Has to be set before SetActive(true) below, which brings the behaviours to life.
      init->ProgressBar = &bar;
      controller.AddComponent<StartController>();
      controller.SetActive(true);
    });
  }

  // The start scene as the app runs it: the controller invokes LoadSceneStart
  // when the scene has started, in the first frame.
  void RunStartScene() { engine->StartWith("Start"); }

  // Points into the start scene, so it must not be used once "ARTarget" has replaced that scene.
  InitializeResource* init = nullptr;
  // 0 means not built yet; the waiting loop and the assertions rely on that.
  unsigned long arTargetBuiltAt = 0;
  std::vector<std::string> staleSeenByARTarget;
};

TEST_F(StartupTest, StaticDefaults) {
  Settings s;
  s.server = "http://10.1.2.3:8080/pellowa/jsp";  // no trailing "/"
  // Puts an entry in the map, so that finding it empty after Apply shows it was cleared.
  Global::Buttons["Speak"] = nullptr;
  Settings::Apply(s);
  EXPECT_EQ(ServerUrl::base_url, "http://10.1.2.3:8080/pellowa/jsp/");
  EXPECT_EQ(Global::URL, "http://10.1.2.3:8080/pellowa/jsp/ltf/ltf.jsp");
  EXPECT_EQ(Global::ModelPrePath, "file://");
  EXPECT_EQ(Global::DataFileName, "data.db3");
  EXPECT_TRUE(Global::Buttons.empty());
  EXPECT_TRUE(Global::DataSetsPath.empty());
  EXPECT_EQ(InitializeResource::dataName, (std::vector<std::string>{"konglong_170929_part", "shuban"}));
  EXPECT_FALSE(InitializeResource::isJarFinish);
}

TEST_F(StartupTest, ContentPathsForEachPlatform) {
  const std::string apk = "/data/app/com.quandelle-1/base.apk";
  const std::string content = "/srv/quandelle/content";
  struct Case {
    const char* what;
    PlatformKind kind;
    std::string root;  // "": no paths set
    std::string prefix;
  };
  const Case cases[] = {
      {"Android", PlatformKind::Android, apk + "!/assets", "jar:file://"},
      {"desktop editor", PlatformKind::DesktopEditor, content, "file:///"},
      {"iPhone", PlatformKind::IPhone, "", "file://"},
      {"other", PlatformKind::Other, "", "file://"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Must come before Configure, because it also resets the platform. Without it, the paths of
    // the desktop case would still be there when the iPhone case expects empty ones.
    ResetAll();
    Configure(c.kind, apk, content);
    auto& init = engine->PersistentScene().CreateObject(c.what).AddComponent<InitializeResource>();
    // Called directly, without a StartController, since this object is not part of the start
    // scene.
    init.LoadSceneStart();
    EXPECT_TRUE(Tracker::Of(*engine).IsInitialised());
    EXPECT_EQ(Global::ModelPrePath, c.prefix);
    if (c.root.empty()) {
      for (const std::string* p : {&Global::DataSetsPath, &Global::DownloadPath, &Global::PreSetPath,
                                   &Global::SDHomePath})
        EXPECT_EQ(*p, "");
      // With no root the database path is the bare file name.
      EXPECT_EQ(Global::DataPath, "data.db3");
    } else {
      EXPECT_EQ(Global::SDHomePath, c.root + "/Data/");
      EXPECT_EQ(Global::DataSetsPath, c.root + "/Data/Datasets/");
      EXPECT_EQ(Global::DownloadPath, c.root + "/Data/Downloads/");
      EXPECT_EQ(Global::PreSetPath, c.root + "/Data/PreSets/");
      EXPECT_EQ(Global::DataPath, c.root + "/Data/Database/data.db3");
    }
    EXPECT_EQ(Global::URL, ServerUrl::base_url + "ltf/ltf.jsp") << "start-up leaves the server alone";
    // Removes this case's component and runs a frame before the next case adds its own.
    SceneObject::Destroy(&init.Object());
    Frame();
  }
}

// The book's files are read through ModelPrePath + DataSetsPath: from the
// installed package on Android, from the content folder on the desktop.
TEST_F(StartupTest, BookIsReadThroughThePlatformPrefix) {
  const std::string setXml = "<actors/>";
  const fs::path apk = root / "app" / "base.apk";
  fs::create_directories(apk.parent_path());
  int err = 0;
  zip_t* zip = zip_open(apk.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(zip, nullptr);
  // The last argument of zip_source_buffer is 0, so libzip neither copies nor frees the bytes.
  // setXml has to stay alive until zip_close, which is the call that writes the archive.
  zip_file_add(zip, "assets/Data/Datasets/Akonglong/Akonglongset.xml",
               zip_source_buffer(zip, setXml.data(), setXml.size(), 0), 0);
  ASSERT_EQ(zip_close(zip), 0);
  const fs::path content = root / "content";
  fs::create_directories(content / "Data/Datasets/Akonglong");
  std::ofstream(content / "Data/Datasets/Akonglong/Akonglongset.xml") << setXml;

  struct Case {
    // Package and folder hold identical bytes, so the content alone could not tell which was read;
    // the start of the URL does.
    PlatformKind kind;
    std::string urlStart;
  };
  const Case cases[] = {
      {PlatformKind::Android, "jar:file://" + apk.string() + "!/assets/Data/Datasets/Akonglong/"},
      {PlatformKind::DesktopEditor, "file:///" + content.string() + "/Data/Datasets/Akonglong/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Platform::KindName(c.kind));
    ResetAll();
    Configure(c.kind, apk.string(), content.string());
    RunStartScene();
    // The controller invokes LoadSceneStart in this first frame, so the paths are not ready before
    // it.
    Frame();
    std::string folder = Global::ModelPrePath + Global::DataSetsPath + InitializeResource::LoadingDabaBaseNane + "/";
    EXPECT_EQ(folder, c.urlStart);
    auto bytes = Request::ReadLocal(folder + "Akonglongset.xml");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), setXml);
  }
}

TEST_F(StartupTest, StaleDataSetCopiesAreDeletedBeforeARTargetLoads) {
  Configure(PlatformKind::DesktopEditor, "", (root / "content").string());
  // Two of the four stale names exist and two are missing, which covers deletion and skipping. The
  // other two files each match in one part only: keep.xml has the extension but not the name,
  // shuban.txt the name but not the extension.
  for (const char* f : {"konglong_170929_part.xml", "shuban.dat", "keep.xml", "shuban.txt"})
    std::ofstream(persistent / f) << "old";
  RunStartScene();
  Frame();
  EXPECT_FALSE(fs::exists(persistent / "konglong_170929_part.xml"));
  EXPECT_FALSE(fs::exists(persistent / "shuban.dat"));
  EXPECT_TRUE(fs::exists(persistent / "keep.xml")) << "other files stay";
  EXPECT_TRUE(fs::exists(persistent / "shuban.txt"));
  // errors.front() is evaluated only if the check fails, when the list has an entry.
  EXPECT_TRUE(errors.empty()) << "copies that do not exist are skipped: " << errors.front();
  // The switch comes in frame 102, so 110 more frames leave some room.
  Frames(110);
  ASSERT_NE(arTargetBuiltAt, 0u);
  EXPECT_TRUE(staleSeenByARTarget.empty());
}

TEST_F(StartupTest, ProgressBarRunsToItsEndBeforeARTargetActivates) {
  Configure(PlatformKind::DesktopEditor, "", (root / "content").string());
  std::vector<float> shown;  // the bar's value when each frame is drawn
  ObjectRef bar;
  // Captures the locals by reference, so no frame may run after the test body returns. The test on
  // bar skips frames drawn after the start scene has ended.
  engine->AddPhaseHandler(FramePhase::Render, [&] {
    if (bar) shown.push_back(bar->GetComponent<Slider>()->Value());
  });

  RunStartScene();
  bar = engine->Find("ProgressBar");
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->GetComponent<Slider>()->Value(), 0.0f) << "set to 0 when InitializeResource is created";
  EXPECT_EQ(InitializeResource::LoadingDabaBaseNane, "Akonglong");

  Frames(3);  // frame 1 starts the load; the scene itself is ready in no time
  ASSERT_TRUE(init->AsyncOpera);
  // The load waits at 0.9 as long as activation is not allowed; the remaining wait belongs to the
  // bar.
  EXPECT_FLOAT_EQ(init->AsyncOpera->progress, 0.9f);
  EXPECT_FALSE(init->AsyncOpera->allowSceneActivation);
  while (arTargetBuiltAt == 0 && engine->FrameCount() < 300) Frame();

  EXPECT_EQ(arTargetBuiltAt, 1u + 101u) << "101 frames from 0 after the start in frame 1";
  EXPECT_EQ(engine->ActiveScene()->Name(), "ARTarget");
  // One value per frame up to the build, 102 in total, means the bar was still there when the last
  // of those frames was drawn.
  ASSERT_EQ(shown.size(), arTargetBuiltAt);
  EXPECT_EQ(shown.back(), 1.0f) << "the last frame before the switch shows the full bar";
  // Together with the rising order checked below, this means the full bar is drawn just once.
  EXPECT_LT(shown[shown.size() - 2], 1.0f);
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_GE(shown[i], shown[i - 1]) << "frame " << i + 1;
  EXPECT_FALSE(bar) << "the start scene has ended";
}

TEST_F(StartupTest, LoadingArBookChangesTheBookAndLoadsLoadingScene) {
  engine->RegisterScene("LoadingScene", [](Scene& s) { s.CreateObject("Loading"); });
  RunStartScene();
  Frame();
  EXPECT_EQ(InitializeResource::LoadingDabaBaseNane, "Akonglong");
  InitializeResource::LoadingArBook(*engine, "1024", "Bhaiyang");
  // The static name changes at once, before the requested scene is loaded.
  EXPECT_EQ(InitializeResource::LoadingDabaBaseNane, "Bhaiyang");
  Frames(2);
  EXPECT_EQ(engine->ActiveScene()->Name(), "LoadingScene");
  EXPECT_EQ(InitializeResource::LoadingDabaBaseNane, "Bhaiyang") << "the book outlives the scene change";
  EXPECT_NE(engine->Find("Loading"), nullptr);
}

}  // namespace
}  // namespace quandelle
