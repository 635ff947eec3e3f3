// The update driver on the virtual clock: the scene load behind the bar
// with the update off, the back key, the picture rotation, and the whole
// update against a content server on 127.0.0.1 (downloads on real threads).
#include "update/update_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "frame/global_settings.h"
#include "frame/initialize_resource.h"
#include "platform/view/host.h"
#include "platform/view/input.h"
#include "platform/core/log.h"
#include "platform/core/platform_info.h"
#include "platform/core/preferences.h"
#include "platform/view/ui.h"
#include "test_support.h"
#include "update/content_server.h"
#include "update/sqlite_kit.h"

namespace quandelle {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class UpdateThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UpdateThread::ResetForTests();
    // The sink captures this fixture, and log is destroyed before the engine is, so TearDown has
    // to take the sink off while both still exist.
    Log::SetSink([this](bool, std::string_view line) { log.emplace_back(line); });
    // The lambda runs each time the scene is built, not here. It therefore sees the contentUpdate,
    // pictureUrl and content paths of that moment, which lets a derived fixture set them after
    // this SetUp, and it points driver at the newest component.
    engine.RegisterScene("LoadingScene", [this](Scene& scene) {
      SceneObject& root = scene.CreateObject("UpdateThread");
      SceneObject& bar = scene.CreateObject("ProgressBar");
      bar.AddComponent<Slider>();
      // The bar starts inactive so that finding it later shows that the driver switched it on.
      bar.SetActive(false);
      SceneObject& text = scene.CreateObject("label");
      text.AddComponent<Label>();
      SceneObject& percent = scene.CreateObject("LoadingProgress");
      percent.AddComponent<Label>();
      SceneObject& picture = scene.CreateObject("Pre_Introduce_Image");
      picture.AddComponent<Sprite>();
      picture.SetActive(false);
      auto& driver = root.AddComponent<UpdateThread>();
      driver.label = &text;
      driver.ProgressBar = &bar;
      driver.LoadingProgress = &percent;
      driver.Pre_Introduce_Image = &picture;
      driver.contentUpdate = contentUpdate;
      driver.Introduce_Image_Url = pictureUrl;
      driver.paths = Global::CurrentContentPaths();
      this->driver = &driver;
    });
    engine.RegisterScene("ARTarget", [](Scene& scene) { scene.CreateObject("AR"); });
    engine.RegisterScene("UIScene", [](Scene& scene) { scene.CreateObject("Menu"); });
  }
  void TearDown() override {
    Log::Reset();
    UpdateThread::ResetForTests();
    InitializeResource::ResetForTests();
  }

  std::string Text(const char* name) {
    SceneObject* o = engine.Find(name);
    return o ? o->GetComponent<quandelle::Label>()->text : "";
  }
  std::string ActiveScene() { return engine.ActiveScene() ? engine.ActiveScene()->Name() : ""; }
  bool Logged(const std::string& line) { return std::find(log.begin(), log.end(), line) != log.end(); }
  // Calls pile up in the host for the whole test, so a test that opens the loading scene twice
  // clears host->calls in between to see the second visit's toasts alone.
  std::vector<std::string> Toasts() {
    std::vector<std::string> toasts;
    for (auto& c : host->calls)
      if (c.method == "toastMessage") toasts.push_back(c.args.at(0));
    return toasts;
  }
  // Runs frames (letting the downloads' threads work between them) until
  // `scene` is active; false after the bound.
  // With the update on, frames wait a little for the requests and
  // downloads, which run on real threads; bounded at 15 s.
  bool RunUntilScene(const std::string& scene, int maxFrames = 100000) {
    // Two bounds apply. With the update on, 100000 frames at 200 microseconds of sleep come to at
    // least 20 seconds, so the 15-second limit ends a stuck run first. With it off there is no
    // sleep, and the frame count can be the one that ends it.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (int i = 0; i < maxFrames && std::chrono::steady_clock::now() < end; ++i) {
      if (ActiveScene() == scene) return true;
      // The engine is told 1/60 second per frame whatever the real time was, so animations and
      // waits in frame time do not depend on the machine.
      engine.RunFrame(1.0f / 60);
      if (contentUpdate) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Asked once more because the last frame run may be the one that switched the scene.
    return ActiveScene() == scene;
  }

  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  // Shares the host with the fixture, which is how Toasts() can read what the driver sent to it.
  Engine engine{Backends{.host = host}};
  std::vector<std::string> log;
  UpdateThread* driver = nullptr;  // of the last LoadingScene built; gone once the scene is replaced
  bool contentUpdate = false;
  std::string pictureUrl = "http://127.0.0.1:1/pictures/";
};

TEST_F(UpdateThreadTest, UpdateOffLoadsTheARSceneBehindTheBar) {
  engine.StartWith("LoadingScene");
  engine.RunFrame(1.0f / 60);  // first step: the scene load starts
  EXPECT_FALSE(driver->isCancelEnable);
  EXPECT_FALSE(driver->NETWORKSTATE);
  EXPECT_EQ(Text("label"), "资源加载中,请稍后");
  EXPECT_TRUE(engine.Find("ProgressBar") != nullptr) << "the bar is shown";
  int frames = 1;
  std::string last;
  while (ActiveScene() == "LoadingScene" && frames < 1000) {
    // Read before the frame runs: once the scene has switched, the label is gone, so last keeps
    // the text shown just before the switch.
    last = Text("LoadingProgress");
    engine.RunFrame(1.0f / 60);
    ++frames;
  }
  EXPECT_EQ(ActiveScene(), "ARTarget");
  EXPECT_EQ(last, "100%") << "the label reaches 100% before the scene may activate";
  // One frame starts the load and the count begins there; a label that climbs by at most one
  // percent a frame needs 100 more to get from 0% to 100%, which makes 101.
  EXPECT_GE(frames, 101);
  EXPECT_TRUE(Toasts().empty());
}

TEST_F(UpdateThreadTest, BackKeyIsIgnoredOnceTheSceneLoadHasBegun) {
  engine.StartWith("LoadingScene");
  engine.RunFrame(1.0f / 60);
  // The load began in the frame before, so the key comes too late and the run must still end in
  // ARTarget, not UIScene.
  Input::Of(engine).QueueKeyUp(Key::Escape);
  EXPECT_TRUE(RunUntilScene("ARTarget", 1000));
}

TEST_F(UpdateThreadTest, PicturesShowInTurn) {
  engine.StartWith("LoadingScene");
  // No frame has run yet, so the driver has not moved on and the test can hand it pictures and
  // call its methods directly.
  SceneObject& root = *engine.Find("UpdateThread");
  for (int i = 0; i < 3; ++i) {
    SceneObject& p = root.AddChild("p" + std::to_string(i));
    p.SetActive(false);
    driver->Introduce_Images.push_back(&p);
  }
  driver->Introduce_Image_Count = 3;
  auto shown = [&] {
    std::string s;
    for (auto& p : driver->Introduce_Images) s += p->ActiveSelf() ? "1" : "0";
    return s;
  };
  // Four steps over three pictures: the fourth wraps from the last one back to the first.
  const char* expected[] = {"100", "010", "001", "100"};
  for (const char* e : expected) {
    driver->ChangeIntroduceImage();
    EXPECT_EQ(shown(), e);
  }
  driver->CloseIntroduce();
  EXPECT_EQ(shown(), "000");

  // One picture stays shown.
  driver->Introduce_Images.resize(1);
  driver->Introduce_Image_Count = 1;
  driver->ChangeIntroduceImage();
  // With a single picture the next one is the same one. A second call that showed the next and
  // then hid the previous would leave nothing on screen.
  driver->ChangeIntroduceImage();
  EXPECT_EQ(shown(), "1");
}

// The whole update against a content server.
class UpdateFlowTest : public UpdateThreadTest {
 protected:
  void SetUp() override {
    // Runs first because it resets the driver's static state; the book id set at the end of this
    // method would otherwise be lost.
    UpdateThreadTest::SetUp();
    contentUpdate = true;
    fs::create_directories(serverRoot / "books/Akonglong/files");
    fs::create_directories(serverRoot / "pictures/tuse");
    for (const char* f : {"Data/Database", "Data/Downloads", "Data/Datasets"}) fs::create_directories(content / f);
    fs::copy_file(fs::path(QUANDELLE_SOURCE_DIR) / "demo/Data/Database/data.db3", content / "Data/Database/data.db3");
    testing::MakeZip(serverRoot / "books/Akonglong/files/book1.zip", {{"book1/", ""}, {"book1/book1set.xml", "<set/>"}});
    testing::WriteFile(serverRoot / "books/Akonglong/files/rex.pak3d", model);
    // Two pictures of 3 bytes each, matching the "num" of 2 in the manifest entry of the book.
    // Tests that do not care about pictures write 0 there.
    for (int i = 1; i <= 2; ++i) testing::WriteFile(serverRoot / ("pictures/tuse/tuse" + std::to_string(i) + ".png"), "png");
    nlohmann::json manifest = nlohmann::json::array({
        {{"versions", 1}, {"filetype", "1"}, {"abbrbook_name", "book1"}, {"ar_name", "B"}, {"num", "2"}},
        {{"versions", 1}, {"filetype", "2"}, {"abbrbook_name", "rex"}, {"ar_name", "R"}},
    });
    testing::WriteFile(serverRoot / "books/Akonglong/manifest.json", manifest.dump());

    ContentServer::Options options;
    options.root = serverRoot.string();
    options.port = 0;
    server = std::make_unique<ContentServer>(options);
    server->Start();
    // The port is known only once the server has started, so the manifest and picture addresses
    // are put together after that.
    ServerUrl::base_url = server->BaseUrl();
    Global::URL = ServerUrl::base_url + "ltf/ltf.jsp";
    pictureUrl = ServerUrl::base_url + "pictures/";
    // Has to happen before a test starts the loading scene, whose builder copies the current
    // content paths into the driver.
    Global::SetContentPaths(ContentPaths::Under(content.string()));
    // The kit's state is shared by the whole process; the reset keeps this test off the database
    // of an earlier one.
    SQLiteKit::ResetForTests();
    PlatformConfig platform;
    platform.appDataFolder = temp.Dir() + "data";
    Platform::Configure(platform);
    Preferences::ResetForTests();
    UpdateThread::BookID = "Akonglong";
  }
  // The base goes first, then the process-wide settings, which still name this test's folder and
  // server address. Left in place, they would point the next test at things that no longer exist.
  void TearDown() override {
    UpdateThreadTest::TearDown();
    SQLiteKit::ResetForTests();
    Global::ApplyDefaults();
    Platform::ResetForTests();
    Preferences::ResetForTests();
  }

  // Members of a derived fixture are destroyed before those of its base, so the server and this
  // folder are gone by the time the engine is destroyed. Nothing the engine still holds may need
  // them then.
  TempDir temp;
  fs::path serverRoot = temp.Path() / "server";
  fs::path content = temp.Path() / "content";
  std::string model = testing::RandomBytes(600000, 41);
  std::unique_ptr<ContentServer> server;
};

TEST_F(UpdateFlowTest, DownloadsPlacesRecordsThenLoadsTheARScene) {
  engine.StartWith("LoadingScene");
  ASSERT_TRUE(RunUntilScene("ARTarget"));
  EXPECT_EQ(testing::ReadFile(content / "Data/Datasets/book1/book1set.xml"), "<set/>");
  EXPECT_EQ(testing::ReadFile(content / "Data/PreSets/rex.pak3d"), model);
  EXPECT_TRUE(testing::ListFolder(content / "Data/Downloads").empty());
  EXPECT_TRUE(SQLiteKit::downloadExists("book1.zip", 1, ""));
  EXPECT_TRUE(SQLiteKit::downloadExists("rex.pak3d", 1, ""));
  EXPECT_TRUE(Logged("正在解压缩第1个文件 "));
  // Matched by its beginning, since what follows the "2/2" part of the line is not fixed here.
  EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                          [](const std::string& l) { return l.rfind("发现更新，正在下载第：2/2个文件 ", 0) == 0; }));
  EXPECT_TRUE(Toasts().empty());
  EXPECT_EQ(Preferences::GetString("unzip_finish"), "t");
}

TEST_F(UpdateFlowTest, BackKeyBeforeTheSceneLoadGoesToTheMenu) {
  engine.StartWith("LoadingScene");
  // Queued before the first frame, while leaving is still possible; in the base test above the
  // same key arrives one frame later, after the load has begun, and is ignored.
  Input::Of(engine).QueueKeyUp(Key::Escape);
  ASSERT_TRUE(RunUntilScene("UIScene"));
}

TEST_F(UpdateFlowTest, BackKeyDuringADownloadStopsItOffTheFrameAndTheNextVisitFinishesIt) {
  // The back key as the second file's download has begun: the download is
  // handed to the engine's workers to stop, the menu opens, and the next
  // visit starts its download of the same file once that one has stopped,
  // and places it whole.
  engine.StartWith("LoadingScene");
  // The size is tested first so that dfiles(1) is not asked for before the second item is there.
  // The short sleep gives the request and download threads time to get that far between frames.
  for (int i = 0; i < 100000 && !(driver->items.size() == 2 && driver->dfiles(1) && driver->dfiles(1)->isStarted());
       ++i) {
    engine.RunFrame(1.0f / 60);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // The loop also ends when its frame bound runs out, so the state it waited for is checked before
  // the key is sent.
  ASSERT_TRUE(driver->dfiles(1) && driver->dfiles(1)->isStarted());
  Input::Of(engine).QueueKeyUp(Key::Escape);
  ASSERT_TRUE(RunUntilScene("UIScene"));
  EXPECT_TRUE(Logged("stop downloading thread.........................."));
  // Builds a new scene with a new driver, so what the second visit knows of the first must come
  // from the files and the database.
  engine.StartWith("LoadingScene");
  ASSERT_TRUE(RunUntilScene("ARTarget"));
  EXPECT_EQ(testing::ReadFile(content / "Data/PreSets/rex.pak3d"), model);
  EXPECT_TRUE(testing::ListFolder(content / "Data/Downloads").empty());
  EXPECT_TRUE(SQLiteKit::downloadExists("rex.pak3d", 1, ""));
}

TEST_F(UpdateFlowTest, CurrentBookGoesStraightToTheScene) {
  // Both files downloaded and placed.
  for (const char* n : {"book1.zip", "rex.pak3d"}) {
    // Not just a question: the call also records the file in the given version when it has no row
    // yet, which is why its result is dropped here. The two calls after it then have a row to
    // mark.
    SQLiteKit::downloadExists(n, 1, "");
    SQLiteKit::finishDownLoad(n);
    SQLiteKit::finishReplace(n);
  }
  engine.StartWith("LoadingScene");
  ASSERT_TRUE(RunUntilScene("ARTarget"));
  // The package alone is 600000 bytes, so any fetch of it would go far past this bound, while the
  // pictures add up to 6.
  EXPECT_LT(server->BytesSent(), 100) << "no file is fetched, at most the two 3-byte pictures";
  EXPECT_TRUE(Toasts().empty());
}

TEST_F(UpdateFlowTest, UnreachableServerToastsAndGoesOn) {
  // Stopped after SetUp, so the addresses are well formed but nobody answers. A single toast is
  // expected, and the existing content is opened all the same.
  server->Stop();
  engine.StartWith("LoadingScene");
  ASSERT_TRUE(RunUntilScene("ARTarget"));
  EXPECT_EQ(Toasts(), std::vector<std::string>{"无法连接服务器，请检查您的网络"});
}

TEST_F(UpdateFlowTest, FailedManifestOrDownloadToastsAndGoesOn) {
  // No folder of this name exists on the server, so the manifest request fails and no download is
  // tried.
  UpdateThread::BookID = "unknown";
  engine.StartWith("LoadingScene");
  ASSERT_TRUE(RunUntilScene("ARTarget"));
  EXPECT_EQ(Toasts(), std::vector<std::string>{"资源检查失败，使用现有资源"});

  // A manifest naming a file the server lacks: that file is reported, the
  // other one placed.
  host->calls.clear();
  fs::remove(serverRoot / "books/Akonglong/files/rex.pak3d");
  UpdateThread::BookID = "Akonglong";
  engine.StartWith("LoadingScene");
  ASSERT_TRUE(RunUntilScene("ARTarget"));
  EXPECT_EQ(Toasts(), std::vector<std::string>{"下载失败：rex.pak3d"});
  EXPECT_TRUE(fs::exists(content / "Data/Datasets/book1/book1set.xml"));
  // Asked after the failed run: a row that was never marked finished does not count as downloaded.
  EXPECT_FALSE(SQLiteKit::downloadExists("rex.pak3d", 1, ""));
}

// Without an id set, each visit asks the server for the book being opened,
// by its name: a second book chosen in the same run is not the first.
TEST_F(UpdateFlowTest, EachVisitAsksForTheBookBeingOpened) {
  // With the id empty, the driver falls back on the name in LoadingDabaBaseNane at each visit. The
  // first name is unknown to the server and the second is not, so the toast on the first visit and
  // its absence on the second show that the name was read anew.
  UpdateThread::BookID.clear();
  InitializeResource::LoadingDabaBaseNane = "unknown";
  engine.StartWith("LoadingScene");
  ASSERT_TRUE(RunUntilScene("ARTarget"));
  EXPECT_EQ(Toasts(), std::vector<std::string>{"资源检查失败，使用现有资源"});

  host->calls.clear();
  InitializeResource::LoadingDabaBaseNane = "Akonglong";
  engine.StartWith("LoadingScene");
  ASSERT_TRUE(RunUntilScene("ARTarget"));
  EXPECT_TRUE(Toasts().empty());
  EXPECT_TRUE(fs::exists(content / "Data/Datasets/book1/book1set.xml"));
}

TEST_F(UpdateFlowTest, MissingPicturesToastAndStopTheRotation) {
  UpdateThread::BookID = "Akonglong";
  // The first picture is still there, so one missing picture out of two is enough for the toast,
  // and it appears once.
  fs::remove(serverRoot / "pictures/tuse/tuse2.png");
  engine.StartWith("LoadingScene");
  ASSERT_TRUE(RunUntilScene("ARTarget"));
  EXPECT_EQ(Toasts(), std::vector<std::string>{"加载图片时发生错误，请检查您的网络是否畅通！"});
}

TEST_F(UpdateFlowTest, AVersionChangeOfAPackageStartsItsDownloadAgain) {
  // An earlier check recorded rex.pak3d in version 1, and its download was
  // cut: the side files hold the first two blocks of that version.
  const std::string old = testing::RandomBytes(model.size(), 42);
  SQLiteKit::downloadExists("rex.pak3d", 1, "R");
  std::string list;
  int64_t kept = 0;
  int line = 0;
  // BlockList gives the text of the .cfg side file for a file of this length, one line per block.
  // Taking it from the code under test keeps the block limits in step with the downloader.
  std::stringstream layout(Download::BlockList(static_cast<int64_t>(model.size())));
  for (std::string l; std::getline(layout, l); ++line) {
    // The number after the first comma is the last byte of the block, counted from 0. For a line
    // such as "0,99,0" that is 99, so 100 bytes are kept from the start of the file. The second
    // line overwrites the value of the first, which leaves the end of block two.
    if (line < 2) kept = std::stoll(l.substr(l.find(',') + 1)) + 1;
    // The last character of a line is the done flag: 1 for the first two blocks, 0 for the rest.
    list += l.substr(0, l.size() - 1) + (line < 2 ? "1" : "0") + "\n";
  }
  // The .tfg file has its full length from the start, with zero bytes where blocks are still to
  // come; the length alone therefore says nothing about progress.
  std::string partial(model.size(), '\0');
  // These are bytes of the old version, unlike the model's. A download that resumed here would end
  // with the right length but mixed content, which the comparison with model below would catch.
  partial.replace(0, static_cast<size_t>(kept), old.substr(0, static_cast<size_t>(kept)));
  testing::WriteFile(content / "Data/Downloads/rex.pak3d.tfg", partial);
  testing::WriteFile(content / "Data/Downloads/rex.pak3d.cfg", list);
  // The manifest now names version 2, of the same length.
  nlohmann::json manifest = nlohmann::json::array({
      {{"versions", 1}, {"filetype", "1"}, {"abbrbook_name", "book1"}, {"ar_name", "B"}, {"num", "0"}},
      {{"versions", 2}, {"filetype", "2"}, {"abbrbook_name", "rex"}, {"ar_name", "R"}},
  });
  testing::WriteFile(serverRoot / "books/Akonglong/manifest.json", manifest.dump());

  engine.StartWith("LoadingScene");
  ASSERT_TRUE(RunUntilScene("ARTarget"));
  EXPECT_TRUE(testing::ReadFile(content / "Data/PreSets/rex.pak3d") == model) << "version 2, whole";
  EXPECT_TRUE(SQLiteKit::downloadExists("rex.pak3d", 2, ""));
  // Exactly one: the archive has no side files to throw away, so just the package starts over.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.find("starting again from the first byte") != std::string::npos; }),
            1);
  EXPECT_TRUE(testing::ListFolder(content / "Data/Downloads").empty());
}

// A package whose bytes are not those its manifest entry's digest names is
// fetched once more, then given up: never recorded finished, never placed.
TEST_F(UpdateFlowTest, AFileUnlikeItsManifestDigestIsFetchedAgainAndNeverPlaced) {
  // As long as the real file, so the length agrees with filesize and the digest is what fails.
  const std::string other = testing::RandomBytes(model.size(), 43);
  nlohmann::json manifest = nlohmann::json::array({
      {{"versions", 1}, {"filetype", "1"}, {"abbrbook_name", "book1"}, {"ar_name", "B"}, {"num", "0"}},
      {{"versions", 1}, {"filetype", "2"}, {"abbrbook_name", "rex"}, {"ar_name", "R"},
       {"filesize", model.size()}, {"sha256", Sha256Of(other)}},
  });
  testing::WriteFile(serverRoot / "books/Akonglong/manifest.json", manifest.dump());
  engine.StartWith("LoadingScene");
  ASSERT_TRUE(RunUntilScene("ARTarget"));
  EXPECT_EQ(Toasts(), std::vector<std::string>{"下载失败：rex.pak3d"});
  EXPECT_FALSE(fs::exists(content / "Data/PreSets/rex.pak3d"));
  EXPECT_FALSE(SQLiteKit::downloadExists("rex.pak3d", 1, ""));
  // Both parts must stand in the same log line. Two such lines mean the first download and one
  // repeat, after which the driver gives up and shows the toast.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [&](const std::string& l) {
                          return l.find("its SHA-256 is " + Sha256Of(model)) != std::string::npos &&
                                 l.find("its bytes are discarded") != std::string::npos;
                        }),
            2)
      << "fetched once more";
  // Neither the refused bytes nor the side files of the download may stay behind, or a later visit
  // could resume from them.
  EXPECT_TRUE(testing::ListFolder(content / "Data/Downloads").empty());
  EXPECT_EQ(testing::ReadFile(content / "Data/Datasets/book1/book1set.xml"), "<set/>");
}

TEST_F(UpdateFlowTest, AFileIsPlacedByItsManifestTypeNotByItsServerName) {
  // A model package whose name holds ".zip": moved into place, not unpacked.
  testing::WriteFile(serverRoot / "books/Akonglong/files/rex.zip.pak3d", model);
  nlohmann::json manifest = nlohmann::json::array({
      {{"versions", 1}, {"filetype", "1"}, {"abbrbook_name", "book1"}, {"ar_name", "B"}, {"num", "0"}},
      {{"versions", 1}, {"filetype", "2"}, {"abbrbook_name", "rex.zip"}, {"ar_name", "R"}},
  });
  testing::WriteFile(serverRoot / "books/Akonglong/manifest.json", manifest.dump());
  engine.StartWith("LoadingScene");
  ASSERT_TRUE(RunUntilScene("ARTarget"));
  EXPECT_TRUE(Toasts().empty());
  EXPECT_TRUE(testing::ReadFile(content / "Data/PreSets/rex.zip.pak3d") == model);
  EXPECT_TRUE(SQLiteKit::downloadExists("rex.zip.pak3d", 1, ""));
  EXPECT_EQ(testing::ReadFile(content / "Data/Datasets/book1/book1set.xml"), "<set/>");
}

TEST_F(UpdateFlowTest, AContentRootWithoutABookYetGetsItsDataSetFolder) {
  // Removes the folder SetUp made, so unpacking has to create it before it can write the book.
  fs::remove_all(content / "Data/Datasets");
  engine.StartWith("LoadingScene");
  ASSERT_TRUE(RunUntilScene("ARTarget"));
  EXPECT_EQ(testing::ReadFile(content / "Data/Datasets/book1/book1set.xml"), "<set/>");
  EXPECT_TRUE(SQLiteKit::downloadExists("book1.zip", 1, ""));
  EXPECT_TRUE(testing::ListFolder(content / "Data/Downloads").empty());
}

// A run that ended between the steps of placing a file (the app killed, the
// battery out) leaves records that say less than the files: the next start
// finishes the placing and the records agree with the files again.
TEST_F(UpdateFlowTest, APlacingCutShortIsFinishedAtTheNextStart) {
  struct Case {
    const char* when;
    const char* packageIn;         // the folder that holds the package
    bool packageRecordedPlaced;
    bool archiveRecordedUnpacked;  // the archive was unpacked and deleted either way
  } cases[] = {
      {"after the package was recorded downloaded, before it was moved", "Data/Downloads", false, true},
      {"after the package was moved, before it was recorded placed", "Data/PreSets", false, true},
      {"after the archive was deleted, before it was recorded unpacked", "Data/PreSets", true, false},
  };
  // In SQLite || joins text and is not a logical or, so a row with both flags set reads "11" and
  // one that is finished but not placed reads "10". A missing row gives an empty list.
  auto placed = [](const char* n) {
    return SQLiteKit::db().Select("SELECT isfinished || isdeleted FROM downloadfiles WHERE fname = ?1", {n});
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    for (const char* f : {"Data/Downloads", "Data/Datasets", "Data/PreSets"}) {
      fs::remove_all(content / f);
      fs::create_directories(content / f);
    }
    // The cases share one database, and rows left marked by the previous case would hide the state
    // this one sets up.
    SQLiteKit::db().ExecuteStatement("DELETE FROM downloadfiles", {});
    for (const char* n : {"book1.zip", "rex.pak3d"}) {
      // Creates the row in version 1, the version the manifest names, so that the placing flag is
      // all that is left open.
      SQLiteKit::downloadExists(n, 1, "");
      SQLiteKit::finishDownLoad(n);
    }
    fs::create_directories(content / "Data/Datasets/book1");
    testing::WriteFile(content / "Data/Datasets/book1/book1set.xml", "<set/>");
    // Archives and packages have separate calls for the last step, finishUnzip and finishReplace;
    // both lead to the "11" checked below.
    if (c.archiveRecordedUnpacked) SQLiteKit::finishUnzip("book1.zip");
    testing::WriteFile(content / c.packageIn / "rex.pak3d", model);
    if (c.packageRecordedPlaced) SQLiteKit::finishReplace("rex.pak3d");
    // Drops the lines of earlier cases, so the search for the archive message below covers this
    // start alone.
    log.clear();
    engine.StartWith("LoadingScene");
    ASSERT_TRUE(RunUntilScene("ARTarget"));
    EXPECT_TRUE(testing::ReadFile(content / "Data/PreSets/rex.pak3d") == model);
    EXPECT_EQ(testing::ReadFile(content / "Data/Datasets/book1/book1set.xml"), "<set/>");
    EXPECT_TRUE(testing::ListFolder(content / "Data/Downloads").empty());
    EXPECT_EQ(placed("book1.zip"), std::vector<std::string>{"11"});
    EXPECT_EQ(placed("rex.pak3d"), std::vector<std::string>{"11"});
    // In the third case the row says the archive still waits to be unpacked although it is gone.
    // The driver has to notice that rather than try to open it.
    EXPECT_FALSE(std::any_of(log.begin(), log.end(),
                             [](const std::string& l) { return l.find("cannot open archive") != std::string::npos; }));
  }
}

}  // namespace
}  // namespace quandelle
