// The manifest check's comparison with the records, the file names, the
// stale side files, malformed and hostile manifests; placing and recovery.
#include "update/manifest.h"

#include <gtest/gtest.h>

#include "frame/global_settings.h"
#include "platform/core/log.h"
#include "platform/core/platform_info.h"
#include "platform/core/preferences.h"
#include "test_support.h"
#include "update/sqlite_kit.h"

namespace quandelle {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;

// Builds one manifest entry. Type, version and num are JSON values so that a test can pass text or
// a number for the same field. A null num leaves the key out altogether, and the default "0" keeps
// the first entry of a manifest valid.
json Entry(const std::string& name, const json& type, const json& version, const json& num = "0") {
  json e = {{"versions", version},
            {"filetype", type},
            {"abbrbook_name", name},
            {"fileurl", "http://127.0.0.1:1/files/" + name},
            {"ar_name", name + "-ar"}};
  if (!num.is_null()) e["num"] = num;
  return e;
}

// Gives each test a content root of its own in a temporary folder, with the global paths, the
// records, the preferences and the log pointed at it. These are process-wide, so TearDown has to
// put back whatever SetUp changed.
class ContentRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folders come before FreshRecords, since copy_file does not create the missing parent of
    // its target.
    for (const char* f : {"Data/Database", "Data/Downloads", "Data/Datasets"}) fs::create_directories(root / f);
    FreshRecords();
    Global::SetContentPaths(paths);
    SQLiteKit::ResetForTests();
    PlatformConfig config;
    config.appDataFolder = temp.Dir() + "data";
    Platform::Configure(config);
    Preferences::ResetForTests();
    // The sink captures this and sorts each line by its error flag. TearDown resets the log while
    // the fixture still exists, so no later line is written into destroyed vectors.
    Log::SetSink([this](bool error, std::string_view line) { (error ? errors : lines).emplace_back(line); });
  }
  // An empty copy of the delivered database.
  void FreshRecords() {
    SQLiteKit::ResetForTests();
    // Some tests call this again for each of their cases. Without overwrite_existing the second
    // copy would throw, because the file is already there.
    fs::copy_file(fs::path(QUANDELLE_SOURCE_DIR) / "demo/Data/Database/data.db3", root / "Data/Database/data.db3",
                  fs::copy_options::overwrite_existing);
  }
  void TearDown() override {
    Log::Reset();
    SQLiteKit::ResetForTests();
    Global::ApplyDefaults();
    Platform::ResetForTests();
    Preferences::ResetForTests();
  }

  // Runs the check; counts the hook calls.
  void Check(const json& manifest) {
    // The plan is handed over as it stands, so a test that runs several cases must assign a new
    // UpdatePlan between them. A ManifestError passes through to the caller.
    HandleManifest(manifest.dump(), paths, plan, {[this] { ++pictureStarts; }, [this] { ++sceneLoads; }});
  }

  TempDir temp;
  // The order of these members matters: root is built from temp and paths from root, and members
  // are initialised in the order they are declared.
  fs::path root = temp.Path() / "content";
  ContentPaths paths = ContentPaths::Under(root.string());
  UpdatePlan plan;
  int pictureStarts = 0;
  int sceneLoads = 0;
  std::vector<std::string> lines, errors;
};

using ManifestTest = ContentRootTest;

// Both books are recorded as finished in version 3, the version the manifest names, so no download
// is planned and the scene load starts once, not once for each entry.
TEST_F(ManifestTest, EverythingPresentStartsTheSceneLoadAtTheLastEntry) {
  for (const char* n : {"book1.zip", "book2.zip"}) {
    // Called for its side effect: asking about an unknown file records it in the given version.
    // finishDownLoad then marks that record finished, and both steps are needed for the check to
    // count the file as present.
    SQLiteKit::downloadExists(n, 3, "");
    SQLiteKit::finishDownLoad(n);
  }
  // The types "1" and 1 must give the same kind of file. The nums differ on purpose: 4 is expected
  // below, so the 3 of the second entry has no effect.
  Check(json::array({Entry("book1", "1", 3, "4"), Entry("book2", 1, "3")}));
  ASSERT_EQ(plan.items.size(), 2u);
  EXPECT_EQ(plan.items[0].name, "book1.zip");
  EXPECT_EQ(plan.items[1].name, "book2.zip");
  EXPECT_FALSE(plan.items[0].download);
  EXPECT_FALSE(plan.items[1].download);
  EXPECT_EQ(sceneLoads, 1);
  EXPECT_EQ(pictureStarts, 1);
  EXPECT_EQ(plan.Introduce_Image_Count, 4);
  EXPECT_EQ(lines[0], "----------->http://127.0.0.1:1/files/book1");
}

TEST_F(ManifestTest, ChangedVersionGetsADownloadAndIsReversioned) {
  SQLiteKit::downloadExists("book1.zip", 3, "");
  SQLiteKit::finishDownLoad("book1.zip");
  // The record says 3 and the manifest says "4" as text, which must be read as the number 4 and
  // lead to a download.
  Check(json::array({Entry("book1", "1", "4")}));
  ASSERT_EQ(plan.items.size(), 1u);
  const UpdateItem& item = plan.items[0];
  EXPECT_EQ(item.version, 4);
  EXPECT_EQ(item.url, "http://127.0.0.1:1/files/book1");
  ASSERT_TRUE(item.download);
  EXPECT_EQ(item.download->Url(), item.url);
  EXPECT_EQ(item.download->DirectoryName(), paths.downloads);
  // The check prepares the download and leaves starting it to others. The scene load must also
  // wait while a download is outstanding, hence the zero below.
  EXPECT_FALSE(item.download->isStarted());
  EXPECT_EQ(sceneLoads, 0);
  EXPECT_FALSE(SQLiteKit::downloadExists("book1.zip", 4, "")) << "recorded in version 4, not finished";
}

// The whole text of the type counts, not its first digit: "12" and 21 both hold a 1 and give
// ".zip", while "2" gives ".pak3d". A text with neither digit, such as "3", is an error.
TEST_F(ManifestTest, FileNamesFromTheTypeText) {
  struct Case {
    json type;
    std::string name;
  } cases[] = {{"1", "b.zip"}, {"2", "b.pak3d"}, {"12", "b.zip"}, {21, "b.zip"}, {2, "b.pak3d"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.type.dump());
    DownFileModel m = ReadManifestEntry(Entry("b", c.type, 1), 0);
    EXPECT_EQ(ManifestFileName(m), c.name);
  }
  EXPECT_THROW(ManifestFileName(ReadManifestEntry(Entry("b", "3", 1), 0)), ManifestError);
}

// Just book1.zip has a finished record, so the other two entries are planned as downloads. The
// target is set in both situations and depends on the type alone: "rex.zip" of type "2" becomes
// "rex.zip.pak3d" among the presets.
TEST_F(ManifestTest, AnArchiveGoesToTheDataSetFolderAnyOtherFileToThePresets) {
  SQLiteKit::downloadExists("book1.zip", 1, "");
  SQLiteKit::finishDownLoad("book1.zip");
  Check(json::array({Entry("book1", "1", 1), Entry("rex", "2", 1), Entry("rex.zip", "2", 1)}));
  ASSERT_EQ(plan.items.size(), 3u);
  EXPECT_FALSE(plan.items[0].download) << "present";
  EXPECT_EQ(plan.items[0].target, paths.dataSets) << "a present file has its target too";
  EXPECT_EQ(plan.items[1].target, paths.preSets + "rex.pak3d");
  EXPECT_FALSE(plan.items[2].IsArchive()) << "named by its type, not by the \".zip\" in it";
  EXPECT_EQ(plan.items[2].target, paths.preSets + "rex.zip.pak3d");
}

// book1 has a partial file and its .cfg, and loses both. book2 has a .cfg without a partial file,
// so that one stays and is the single name left in the folder.
TEST_F(ManifestTest, StaleArchiveSideFilesAreRemovedOnlyWithThePartialFile) {
  testing::WriteFile(Global::DownloadPath + "book1.zip.tfg", "partial");
  testing::WriteFile(Global::DownloadPath + "book1.zip.cfg", "0,6,0\n");
  testing::WriteFile(Global::DownloadPath + "book2.zip.cfg", "0,6,0\n");
  testing::WriteFile(Global::DownloadPath + "rex.zip.tfg", "partial");  // removed whatever the type
  Check(json::array({Entry("book1", "1", 1), Entry("book2", "1", 1), Entry("rex", "2", 1)}));
  EXPECT_EQ(testing::ListFolder(Global::DownloadPath), std::vector<std::string>{"book2.zip.cfg"});
  for (auto& item : plan.items) EXPECT_TRUE(item.download);
}

TEST_F(ManifestTest, OnlyTheFirstEntryGivesThePictureCount) {
  // The second num is the number 5, a form that is refused in a first entry, and the third entry
  // has none. Neither may raise an error or alter the count of 2.
  Check(json::array({Entry("a", "1", 1, "2"), Entry("b", "1", 1, 5), Entry("c", "1", 1, nullptr)}));
  EXPECT_EQ(plan.Introduce_Image_Count, 2);
  EXPECT_EQ(pictureStarts, 1);
  EXPECT_EQ(plan.items.size(), 3u);
}

// Both ends of the range are allowed: "0" and "100" pass, "-1" and "101" do not.
TEST_F(ManifestTest, APictureCountOutsideItsBoundIsRefusedBeforeAnyPictureIsAsked) {
  struct Case {
    const char* num;
    int32_t count;  // -1: refused
  } cases[] = {{"0", 0}, {"100", 100}, {"-1", -1}, {"-5", -1}, {"101", -1}, {"100000000", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.num);
    // Records, plan and hook counter outlive a case, so they are reset here; otherwise the zeros
    // expected after a refusal could be spoilt by the case before.
    FreshRecords();
    plan = UpdatePlan{};
    pictureStarts = 0;
    try {
      Check(json::array({Entry("a", "1", 1, c.num)}));
      EXPECT_EQ(plan.Introduce_Image_Count, c.count);
      EXPECT_EQ(pictureStarts, 1);
    } catch (const ManifestError& e) {
      EXPECT_EQ(c.count, -1) << e.what();
      EXPECT_NE(std::string(e.what()).find("\"num\" " + std::string(c.num) + " is outside 0 to 100"),
                std::string::npos)
          << e.what();
      EXPECT_EQ(plan.Introduce_Image_Count, 0);
      EXPECT_EQ(pictureStarts, 0);
    }
  }
}

// Entries are handled in order and an error does not undo the earlier ones. With a good "a" and a
// "b" whose version is "v2", one record remains and the plan has two slots, the second without a
// name.
TEST_F(ManifestTest, MalformedManifestsEndAtTheEntryConcerned) {
  struct Case {
    std::string body;
    std::string says;
    size_t handled;  // entries recorded before the error
  } cases[] = {
      {"not json", "not JSON", 0},
      {"{\"a\": 1}", "not a JSON array", 0},
      {json::array({Entry("a", "1", 1, 3)}).dump(), "\"num\"", 0},
      {json::array({Entry("a", "1", 1), Entry("b", "1", "v2")}).dump(), "versions", 1},
      {[] {
         json m = json::array({Entry("a", "1", 1), Entry("b", "1", 1)});
         m[1].erase("fileurl");
         return m.dump();
       }(),
       "fileurl", 1},
      {json::array({Entry("a", "2", 1), Entry("b", "7", 1)}).dump(), "file type", 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.body);
    FreshRecords();
    plan = UpdatePlan{};
    try {
      // Called directly rather than through Check, which takes a JSON value and so could not pass
      // on a body that is not JSON.
      HandleManifest(c.body, paths, plan, {});
      ADD_FAILURE() << "no error";
    } catch (const ManifestError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
    // The filter "1 = 1" holds for every row, so the size is the number of records written in this
    // case.
    EXPECT_EQ(SQLiteKit::arrayQuery("downloadfiles", "fname", "1 = 1")->size(), c.handled);
    // One slot per entry all the same (the driver counts them): those not
    // reached stay empty.
    const json parsed = json::parse(c.body, nullptr, false);
    // With exceptions turned off, parsing "not json" gives a discarded value that is not an array,
    // so the expected number of slots is 0 for it, as for the object.
    ASSERT_EQ(plan.items.size(), parsed.is_array() ? parsed.size() : 0);
    for (size_t i = 0; i < plan.items.size(); ++i) EXPECT_EQ(plan.items[i].name.empty(), i >= c.handled) << i;
  }
}

// Joined to the downloads folder, "../evil" would reach Data/evil.zip.tfg, and the removal of
// stale side files would delete it. The two "keep" files show that this does not happen.
TEST_F(ManifestTest, HostileNamesAreRefusedAndNothingOutsideIsTouched) {
  // Files a climbing name would reach: next to the downloads folder.
  testing::WriteFile(root / "Data/evil.zip.tfg", "keep");
  testing::WriteFile(root / "Data/evil.zip.cfg", "keep");
  // The last is longer than a folder entry can be once ".zip.cfg.tmp" is added.
  const std::vector<std::string> names{"../evil", "/tmp/evil", "a/b", "a\\b", "..", "", std::string(244, 'a')};
  // The last name has 244 characters; with the 12 of ".zip.cfg.tmp" it makes 256, one more than
  // the usual limit of 255 for a name.
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    plan = UpdatePlan{};
    try {
      Check(json::array({Entry(name, "1", 1)}));
      ADD_FAILURE() << "not refused";
    } catch (const ManifestError& e) {
      EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos) << e.what();
    }
    // The slot exists even though the entry was refused, because the plan gets one slot per entry,
    // so reading index 0 is valid here.
    EXPECT_FALSE(plan.items[0].download);
  }
  EXPECT_EQ(testing::ReadFile(root / "Data/evil.zip.tfg"), "keep");
  EXPECT_EQ(testing::ReadFile(root / "Data/evil.zip.cfg"), "keep");
  // The records are not renewed inside the loop, so this one query covers all the names tried
  // above.
  EXPECT_TRUE(SQLiteKit::arrayQuery("downloadfiles", "fname", "1 = 1")->empty()) << "no record written";
}

// ---------------------------------------------------------------------------
// Placing and recovery.

using PlaceTest = ContentRootTest;

// The finished record would match the pending filter until the archive is unpacked. Afterwards the
// filter must find nothing and the zip must be gone, or the next recovery would take it up again.
TEST_F(PlaceTest, ArchiveIsUnpackedAndRecorded) {
  SQLiteKit::downloadExists("book1.zip", 1, "");
  SQLiteKit::finishDownLoad("book1.zip");
  testing::MakeZip(Global::DownloadPath + "book1.zip", {{"book1/", ""}, {"book1/book1set.xml", "<set/>"}});
  PlaceArchive(Global::DownloadPath + "book1.zip", "book1.zip", paths.dataSets);
  EXPECT_EQ(testing::ReadFile(Global::DataSetsPath + "book1/book1set.xml"), "<set/>");
  EXPECT_FALSE(fs::exists(Global::DownloadPath + "book1.zip"));
  EXPECT_TRUE(SQLiteKit::arrayQuery("downloadfiles", "fname", SQLiteKit::kUnpackPendingFilter)->empty());
}

// The old preset is longer than the new one on purpose: writing over it without cutting it short
// would leave "new and longer".
TEST_F(PlaceTest, OtherFileReplacesItsPreset) {
  SQLiteKit::downloadExists("rex.pak3d", 1, "");
  fs::create_directories(Global::PreSetPath);
  testing::WriteFile(Global::PreSetPath + "rex.pak3d", "old and longer");
  testing::WriteFile(Global::DownloadPath + "rex.pak3d", "new");
  PlaceFile(Global::DownloadPath + "rex.pak3d", "rex.pak3d", paths.preSets + "rex.pak3d");
  EXPECT_EQ(testing::ReadFile(Global::PreSetPath + "rex.pak3d"), "new");
  EXPECT_FALSE(fs::exists(Global::DownloadPath + "rex.pak3d"));
}

// The broken archive stands between two good ones, so unpacking c.zip proves that a failure does
// not end the loop. The result counts the archives unpacked, 2 of 3, and b.zip stays pending with
// one error logged.
TEST_F(PlaceTest, RecoveryUnpacksFinishedArchivesAndSkipsBrokenOnes) {
  for (const char* n : {"a.zip", "b.zip", "c.zip"}) {
    SQLiteKit::downloadExists(n, 1, "");
    SQLiteKit::finishDownLoad(n);
  }
  testing::MakeZip(Global::DownloadPath + "a.zip", {{"a/", ""}, {"a/x", "1"}});
  testing::WriteFile(Global::DownloadPath + "b.zip", "broken");
  testing::MakeZip(Global::DownloadPath + "c.zip", {{"c/", ""}, {"c/y", "2"}});
  EXPECT_EQ(CheckUnunzippedFiles(paths), 2);
  EXPECT_TRUE(fs::exists(Global::DataSetsPath + "a/x"));
  EXPECT_TRUE(fs::exists(Global::DataSetsPath + "c/y"));
  EXPECT_EQ(*SQLiteKit::arrayQuery("downloadfiles", "fname", SQLiteKit::kUnpackPendingFilter),
            std::vector<std::string>{"b.zip"});
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(lines[0], "----------->" + Global::DownloadPath + "a.zip----------" + Global::DataSetsPath);
}

}  // namespace
}  // namespace quandelle

namespace quandelle {
namespace {

// Reachable means that some HTTP answer came back, whatever its status: 500 counts. The single
// error expected at the end belongs to the closed port, so the answered call must log none.
TEST(CheckNetwork, AnyAnswerIsReachableNoAnswerIsNot) {
  testing::FileServer server("", testing::FileServer::Mode::Http500);
  std::vector<std::string> errors;
  Log::SetSink([&](bool error, std::string_view line) {
    if (error) errors.emplace_back(line);
  });
  HttpResult answer;
  EXPECT_TRUE(CheckNetwork(server.Url(), 5000, &answer));
  EXPECT_EQ(answer.status, 500);
  std::string closed = "http://127.0.0.1:1/";
  EXPECT_FALSE(CheckNetwork(closed, 5000, &answer));
  Log::Reset();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("127.0.0.1:1"), std::string::npos) << errors[0];
}

}  // namespace
}  // namespace quandelle
