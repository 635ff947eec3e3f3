// The content update end to end: `quandelle update` against the content
// server (in process and as `quandelle serve`), and `quandelle unzip`.
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_certificates.h"
#include "test_support.h"
#include "update/content_server.h"
#include "update/download/content_digest.h"
#include "platform/net/http_client.h"

namespace quandelle {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;

// Runs the built quandelle binary as a child process and checks its exit code, its output, the
// files it leaves and the rows of the downloadfiles table. The fixture lays out a server root with
// book 7 (an archive and a model package) and a content root with a database, then serves the
// first from inside the test process. Tests rewrite the manifest, run the command again and
// compare; folders and rows carry over from one run to the next within a test. The https,
// status-code and serve tests bring up further servers, and the unzip test needs none.
class UpdateCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(serverRoot / "books/7/files");
    fs::create_directories(content / "Data/Database");
    // The command writes its records into this database, so it works on a copy and the demo's own
    // stays as it is. Records() also relies on the copy holding the downloadfiles table.
    fs::copy_file(fs::path(QUANDELLE_SOURCE_DIR) / "demo/Data/Database/data.db3", content / "Data/Database/data.db3");
    // The entries begin with book1/, so unpacking into Data/Datasets yields Data/Datasets/book1.
    // The same random bytes serve as a.mp3 here and as the package below, and one string checks
    // both.
    testing::MakeZip(serverRoot / "books/7/files/book1.zip",
                     {{"book1/", ""}, {"book1/book1set.xml", "<set/>"}, {"book1/Rex/", ""}, {"book1/Rex/a.mp3", model}});
    testing::WriteFile(serverRoot / "books/7/files/rex.pak3d", model);
    WriteManifest(2, 5);
    ContentServer::Options options;
    options.root = serverRoot.string();
    // Port 0 lets the system pick a free port, so the address has to be taken from BaseUrl() after
    // Start().
    options.port = 0;
    server = std::make_unique<ContentServer>(options);
    server->Start();
  }

  // Entry 1 becomes book1.zip and entry 2 becomes modelName plus ".pak3d". Numbers and strings are
  // mixed on purpose across the two: versions is a number in the first and a string in the second,
  // filetype the other way round, so the command has to read both forms. The server is already
  // running when tests call this again, so it must pick up the new text on the next request.
  void WriteManifest(int zipVersion, int modelVersion, const std::string& modelName = "rex") {
    json manifest = json::array({
        {{"versions", zipVersion}, {"filetype", "1"}, {"abbrbook_name", "book1"}, {"ar_name", "Book"}, {"num", "0"}},
        {{"versions", std::to_string(modelVersion)}, {"filetype", 2}, {"abbrbook_name", modelName}, {"ar_name", "Rex"}},
    });
    testing::WriteFile(serverRoot / "books/7/manifest.json", manifest.dump(1));
  }

  // Returns the exit code of the child. The content and data folders are the same in each call, so
  // a second call meets the files and rows of the first.
  int Update(const std::string& book, std::string* output) {
    return testing::RunProcess({QUANDELLE_BINARY, "update", "--server", server->BaseUrl(), "--book-id", book,
                                "--content", content.string(), "--data", (temp.Path() / "data").string()},
                               output);
  }

  // fname -> (version, isfinished, isdeleted)
  std::map<std::string, std::tuple<int64_t, int, int>> Records() {
    // Opens its own connection per call, after the command has exited, and so sees what the
    // command committed to disk rather than anything cached here.
    sqlite3* db = nullptr;
    sqlite3_open((content / "Data/Database/data.db3").c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT fname, version, isfinished, isdeleted FROM downloadfiles", -1, &st, nullptr);
    std::map<std::string, std::tuple<int64_t, int, int>> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
      // SQLite owns the text and may free it at the next step; the map key is a copy. Should two
      // rows share a name, the later one read wins.
      rows[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))] = {
          sqlite3_column_int64(st, 1), sqlite3_column_int(st, 2), sqlite3_column_int(st, 3)};
    }
    // The statement goes first: sqlite3_close refuses with SQLITE_BUSY while a statement is still
    // open, and the connection would stay.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
  }

  // Declared first because the two paths below are built from it, and destroyed last, after the
  // server that reads from the folder.
  TempDir temp;
  fs::path serverRoot = temp.Path() / "server";
  fs::path content = temp.Path() / "content";
  std::string model = testing::RandomBytes(700000, 31);
  std::unique_ptr<ContentServer> server;
};

TEST_F(UpdateCommandTest, DownloadsPlacesAndRecordsThenStaysCurrent) {
  std::string output;
  ASSERT_EQ(Update("7", &output), 0) << output;
  EXPECT_EQ(testing::ReadFile(content / "Data/Datasets/book1/book1set.xml"), "<set/>");
  EXPECT_EQ(testing::ReadFile(content / "Data/Datasets/book1/Rex/a.mp3"), model);
  EXPECT_EQ(testing::ReadFile(content / "Data/PreSets/rex.pak3d"), model);
  EXPECT_TRUE(testing::ListFolder(content / "Data/Downloads").empty());
  auto records = Records();
  // Version 2, finished 1, deleted 1. The last flag is set once the archive has been unpacked or
  // the package moved, which is also when the copy in Data/Downloads is gone.
  EXPECT_EQ(records["book1.zip"], std::make_tuple(int64_t{2}, 1, 1));
  EXPECT_EQ(records["rex.pak3d"], std::make_tuple(int64_t{5}, 1, 1));

  // A second run finds the book current and downloads nothing.
  int64_t sent = server->BytesSent();
  ASSERT_EQ(Update("7", &output), 0) << output;
  EXPECT_NE(output.find("2 already current"), std::string::npos) << output;
  // The second run still asks for the manifest, so this equality also counts on BytesSent()
  // leaving manifest answers out.
  EXPECT_EQ(server->BytesSent(), sent);

  // A new version of the model package is fetched again.
  WriteManifest(2, 6);
  ASSERT_EQ(Update("7", &output), 0) << output;
  EXPECT_NE(output.find("1 already current, 1 updated"), std::string::npos) << output;
  EXPECT_EQ(Records()["rex.pak3d"], std::make_tuple(int64_t{6}, 1, 1));
}

TEST_F(UpdateCommandTest, FailuresExitOneWithTheReason) {
  std::string output;
  // Book 8 has no folder under books, so it is the manifest request itself that gets the 404.
  EXPECT_EQ(Update("8", &output), 1);
  EXPECT_NE(output.find("HTTP 404"), std::string::npos) << output;

  WriteManifest(2, 5, "../evil");
  EXPECT_EQ(Update("7", &output), 1);
  EXPECT_NE(output.find("refused"), std::string::npos) << output;
  // From Data/PreSets, "../evil.pak3d" lands at Data/evil.pak3d. The plain spelling is checked
  // first since it resolves even when PreSets was not created.
  EXPECT_FALSE(fs::exists(content / "Data/evil.pak3d"));
  EXPECT_FALSE(fs::exists(content / "Data/PreSets/../evil.pak3d"));

  // A manifest naming a file the server does not have: the other file is
  // placed, this one is reported.
  WriteManifest(2, 5, "missing");
  EXPECT_EQ(Update("7", &output), 1);
  EXPECT_NE(output.find("missing.pak3d"), std::string::npos) << output;
  EXPECT_EQ(std::get<1>(Records()["book1.zip"]), 1);
  // Looking up a name without a row yields zeros, so this holds whether the command left an
  // unfinished row or no row.
  EXPECT_EQ(std::get<1>(Records()["missing.pak3d"]), 0);
}

// A manifest entry's length and digest: the file the server gives is
// checked against them before it is recorded or placed.
TEST_F(UpdateCommandTest, AFileUnlikeItsManifestDigestIsNeverRecordedNorPlaced) {
  // Same length as the model, so the filesize check passes and the digest alone can turn the file
  // down.
  const std::string other = testing::RandomBytes(model.size(), 32);
  json manifest = json::array({
      {{"versions", 2}, {"filetype", "1"}, {"abbrbook_name", "book1"}, {"ar_name", "Book"}, {"num", "0"}},
      {{"versions", "5"}, {"filetype", 2}, {"abbrbook_name", "rex"}, {"ar_name", "Rex"},
       {"filesize", std::to_string(model.size())}, {"sha256", Sha256Of(other)}},
  });
  testing::WriteFile(serverRoot / "books/7/manifest.json", manifest.dump(1));
  std::string output;
  EXPECT_EQ(Update("7", &output), 1) << output;
  // The message quotes the digest of the bytes that arrived, that of model, not the one the
  // manifest asked for.
  EXPECT_NE(output.find("rex.pak3d: the downloaded file is refused: its SHA-256 is " + Sha256Of(model)),
            std::string::npos) << output;
  EXPECT_FALSE(fs::exists(content / "Data/PreSets/rex.pak3d"));
  EXPECT_EQ(std::get<1>(Records()["rex.pak3d"]), 0);
  EXPECT_EQ(std::get<1>(Records()["book1.zip"]), 1);

  // The entry with the right digest: placed.
  manifest[1]["sha256"] = Sha256Of(model);
  testing::WriteFile(serverRoot / "books/7/manifest.json", manifest.dump(1));
  // The version is still 5. The package is fetched all the same because the refused run never
  // marked it finished.
  ASSERT_EQ(Update("7", &output), 0) << output;
  EXPECT_TRUE(testing::ReadFile(content / "Data/PreSets/rex.pak3d") == model);

  // A digest that is no digest is refused with the entry's name.
  manifest[1]["sha256"] = "abc";
  // Version 5 is recorded as placed by now; with 6 the entry is due again and cannot pass as
  // current.
  manifest[1]["versions"] = 6;
  testing::WriteFile(serverRoot / "books/7/manifest.json", manifest.dump(1));
  EXPECT_EQ(Update("7", &output), 1) << output;
  // Entries are counted from 1 in the message, so manifest[1] is reported as entry 2.
  EXPECT_NE(output.find("manifest entry 2: \"sha256\" \"abc\" is not a SHA-256"), std::string::npos) << output;
}

// A content server over https, whose certificate a local authority signed:
// update and fetch reach it when the authority is given (--ca-file, or
// QUANDELLE_CA_FILE), and refuse it, saying how to trust it, when not.
TEST_F(UpdateCommandTest, ReachesAnHttpsServerThroughTheAuthorityItIsGiven) {
  const testing::TestCertificates certificates = testing::MakeTestCertificates(temp.Path());
  ContentServer::Options options;
  options.root = serverRoot.string();
  options.port = 0;
  options.tlsCertificate = certificates.certificate.string();
  options.tlsKey = certificates.key.string();
  // A second server over the same root, beside the fixture's plain one; only the certificate and
  // key differ.
  ContentServer tls(options);
  tls.Start();
  const std::vector<std::string> update = {QUANDELLE_BINARY, "update", "--server", tls.BaseUrl(), "--book-id", "7",
                                           "--content", content.string(), "--data", (temp.Path() / "data").string()};
  // Takes the arguments by value, so the base command stays unchanged and the --ca-file of one run
  // does not reach the next.
  auto with = [](std::vector<std::string> argv, std::vector<std::string> more) {
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
  };
  std::string output;
  EXPECT_EQ(testing::RunProcess(update, &output), 1);
  EXPECT_NE(output.find("SSL certificate problem"), std::string::npos) << output;
  EXPECT_NE(output.find("--ca-file"), std::string::npos) << output;
  const fs::path missing = temp.Path() / "missing.pem";
  // A CA file that cannot be opened ends the run with its own message, distinct from the
  // certificate error above.
  EXPECT_EQ(testing::RunProcess(with(update, {"--ca-file", missing.string()}), &output), 1);
  EXPECT_NE(output.find("quandelle update: CA file " + missing.string() + ": No such file or directory"),
            std::string::npos)
      << output;
  EXPECT_FALSE(fs::exists(content / "Data/PreSets/rex.pak3d"));

  ASSERT_EQ(testing::RunProcess(with(update, {"--ca-file", certificates.authority.string()}), &output), 0) << output;
  EXPECT_EQ(testing::ReadFile(content / "Data/Datasets/book1/Rex/a.mp3"), model);
  EXPECT_EQ(testing::ReadFile(content / "Data/PreSets/rex.pak3d"), model);

  const fs::path fetched = temp.Path() / "fetched";
  fs::create_directories(fetched);
  // The authority comes through the environment of this child alone, and no --ca-file is given.
  // The address files/7/rex.pak3d stands for books/7/files/rex.pak3d under the server root.
  ASSERT_EQ(testing::RunProcess({QUANDELLE_BINARY, "fetch", "-q", "--dir", fetched.string(),
                                 tls.BaseUrl() + "files/7/rex.pak3d"},
                                &output, {"QUANDELLE_CA_FILE=" + certificates.authority.string()}),
            0)
      << output;
  EXPECT_EQ(testing::ReadFile(fetched / "rex.pak3d"), model);
}

// A model package whose answer is empty with a status other than 200 or 206
// is a failure with its code, as a missing file is: nothing is placed, and
// the package is not recorded downloaded.
TEST_F(UpdateCommandTest, AnAnswerWithoutTheFileIsNotRecorded) {
  std::string output;
  ASSERT_EQ(Update("7", &output), 0) << output;
  const auto before = Records();
  // All five statuses lie below 400, so a check that treats only 4xx and 5xx as failures would let
  // them through and record an empty package.
  struct Case {
    int status;
    std::vector<std::string> headers;
  } cases[] = {{204, {}}, {302, {"Location: "}}, {303, {}}, {304, {}}, {399, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    testing::StatusServer empty(c.status, c.headers);
    // Version 6 against the recorded 5 makes the package due, and as no round completes it, it
    // stays due in the next. fileurl sends that one request to the status server while the
    // manifest still comes from the fixture's.
    json manifest = json::array({
        {{"versions", 2}, {"filetype", "1"}, {"abbrbook_name", "book1"}, {"ar_name", "Book"}, {"num", "0"}},
        {{"versions", "6"}, {"filetype", 2}, {"abbrbook_name", "rex"}, {"ar_name", "Rex"},
         {"fileurl", empty.Url("rex.pak3d")}},
    });
    testing::WriteFile(serverRoot / "books/7/manifest.json", manifest.dump(1));
    EXPECT_EQ(Update("7", &output), 1) << output;
    // At least one, not exactly one, so the command is free to try again.
    EXPECT_GE(empty.Requests(), 1);
    EXPECT_NE(output.find("HTTP " + std::to_string(c.status)), std::string::npos) << output;
    EXPECT_EQ(output.find("1 updated"), std::string::npos) << output;
    auto records = Records();
    EXPECT_EQ(records["book1.zip"], before.at("book1.zip"));
    // The first run left this flag at 1, so 0 shows that the new version cleared it.
    EXPECT_EQ(std::get<1>(records["rex.pak3d"]), 0) << "recorded downloaded";
    EXPECT_EQ(testing::ReadFile(content / "Data/PreSets/rex.pak3d"), model);
  }
}

// A run (of the app or of the command) that ended between the steps of
// placing a file leaves records that say less than the files. The command
// finishes the placing before its manifest check, which would otherwise take
// the file recorded downloaded for current and leave it unplaced for good.
TEST_F(UpdateCommandTest, APlacingCutShortIsFinishedBeforeTheCheck) {
  const std::string old = "old package";
  const std::string brokenArchive = "not a zip archive";
  // Each case builds by hand the folders and rows that one interruption leaves. Both rows always
  // say finished, and what varies is the placed flag and where the files lie. A download is
  // expected just where the bytes are gone while the row is not yet marked placed. The string_view
  // members make == compare text, not pointers.
  struct Case {
    const char* when;
    std::string_view packageIn;  // the folder that holds the new package; empty: none
    bool packageRecordedPlaced;
    std::string_view archiveIn;  // what Data/Downloads/book1.zip holds; empty: none
    bool archiveRecordedUnpacked;
    bool bookUnpacked;  // Data/Datasets/book1 is there
    bool fetches;       // the command downloads something again
    int exitCode;
  } cases[] = {
      {"after the package was recorded downloaded, before it was moved", "Data/Downloads", false, "", true, true, false,
       0},
      {"after the package was moved, before it was recorded placed", "Data/PreSets", false, "", true, true, false, 0},
      {"with the downloaded package lost before it was moved", "", false, "", true, true, true, 0},
      {"after the archive was unpacked and deleted, before it was recorded unpacked", "Data/PreSets", true, "", false,
       true, true, 0},
      {"after the archive was recorded downloaded, before it was unpacked", "Data/PreSets", true, "archive", false,
       false, false, 0},
      {"with an archive recorded downloaded that does not unpack", "Data/PreSets", true, "broken", false, false, false,
       1},
  };
  auto contentOf = [](const fs::path& file) { return fs::exists(file) ? testing::ReadFile(file) : "(none)"; };
  // Inserts a row with isfinished fixed at 1. A failed ASSERT_EQ in here leaves the lambda, not
  // the test.
  auto setRecord = [this](const char* n, int64_t version, int deleted) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((content / "Data/Database/data.db3").c_str(), &db), SQLITE_OK);
    std::string sql = std::string("INSERT INTO downloadfiles (fname, version, isfinished, isdeleted) VALUES ('") + n +
                      "', " + std::to_string(version) + ", 1, " + std::to_string(deleted) + ")";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    // The cases share one content root, so folders and rows of the previous case have to go first.
    for (const char* f : {"Data/Downloads", "Data/Datasets", "Data/PreSets"}) {
      fs::remove_all(content / f);
      fs::create_directories(content / f);
    }
    {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open((content / "Data/Database/data.db3").c_str(), &db), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(db, "DELETE FROM downloadfiles", nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
    }
    // Both files recorded downloaded in the manifest's versions.
    setRecord("book1.zip", 2, c.archiveRecordedUnpacked ? 1 : 0);
    setRecord("rex.pak3d", 5, c.packageRecordedPlaced ? 1 : 0);
    if (c.bookUnpacked) {
      fs::create_directories(content / "Data/Datasets/book1");
      testing::WriteFile(content / "Data/Datasets/book1/book1set.xml", "<set/>");
    }
    const fs::path downloadedArchive = content / "Data/Downloads/book1.zip";
    if (c.archiveIn == "archive") {
      fs::copy_file(serverRoot / "books/7/files/book1.zip", downloadedArchive);
    } else if (c.archiveIn == "broken") {
      testing::WriteFile(downloadedArchive, brokenArchive);
    }
    // The package the new one is to replace.
    if (c.packageIn == "Data/Downloads") testing::WriteFile(content / "Data/PreSets/rex.pak3d", old);
    // In the first case two files named rex.pak3d exist now, the old one in PreSets and the new
    // one in Downloads, and the new one must win. With an empty packageIn there is neither.
    if (!c.packageIn.empty()) testing::WriteFile(content / c.packageIn / "rex.pak3d", model);

    const int64_t sent = server->BytesSent();
    std::string output;
    EXPECT_EQ(Update("7", &output), c.exitCode) << output;
    EXPECT_EQ(server->BytesSent() > sent, c.fetches) << output;
    // Compared inside EXPECT_TRUE so that a mismatch does not print 700000 bytes.
    EXPECT_TRUE(contentOf(content / "Data/PreSets/rex.pak3d") == model) << "the new package, whole";
    auto records = Records();
    EXPECT_EQ(records["rex.pak3d"], std::make_tuple(int64_t{5}, 1, 1));
    if (c.exitCode == 0) {
      EXPECT_EQ(contentOf(content / "Data/Datasets/book1/book1set.xml"), "<set/>");
      EXPECT_EQ(records["book1.zip"], std::make_tuple(int64_t{2}, 1, 1));
      EXPECT_TRUE(testing::ListFolder(content / "Data/Downloads").empty()) << output;
    } else {
      // Not said to be current; the archive is kept for a look and a rerun.
      EXPECT_NE(output.find("quandelle update: book1.zip: "), std::string::npos) << output;
      // One current and none updated out of two: the file left over is the archive that failed.
      EXPECT_NE(output.find("2 files, 1 already current, 0 updated"), std::string::npos) << output;
      EXPECT_EQ(contentOf(downloadedArchive), brokenArchive);
      // Finished stays 1 and deleted 0, so the next run can try the kept archive again without a
      // download.
      EXPECT_EQ(records["book1.zip"], std::make_tuple(int64_t{2}, 1, 0));
    }
  }
}

TEST_F(UpdateCommandTest, ServeAnswersTheManifestAndRangesUntilTerminated) {
  int out = -1;
  pid_t pid = testing::SpawnWithPipe({QUANDELLE_BINARY, "serve", "--root", serverRoot.string(), "--port", "0", "--quiet"},
                                     out);
  std::string first = testing::ReadLine(out);
  ASSERT_NE(first.find(" at http://127.0.0.1:"), std::string::npos) << first;
  std::string base = first.substr(first.find("http://"));

  HttpResult manifest = HttpPostForm(base + "ltf/ltf.jsp", {{"book_id", "7"}}, 5000);
  ASSERT_TRUE(manifest.Ok()) << manifest.error;
  json answer = json::parse(manifest.body);
  ASSERT_EQ(answer.size(), 2u);
  // The manifest on disk has no fileurl; the server fills it in from its own address.
  EXPECT_EQ(answer[1]["fileurl"], base + "files/7/rex.pak3d");

  HttpResult file = HttpGet(answer[1]["fileurl"], 5000);
  ASSERT_TRUE(file.Ok()) << file.error;
  EXPECT_EQ(file.body, model);
  // %2F decodes to a slash, which makes this books/7/files/../manifest.json, a file that does
  // exist. The 404 thus comes from refusing the climb, not from a missing file. The book id on the
  // next line likewise leads back to a real folder.
  EXPECT_EQ(HttpGet(base + "files/7/..%2Fmanifest.json", 5000).status, 404);
  EXPECT_EQ(HttpPostForm(base + "ltf/ltf.jsp", {{"book_id", "../books/7"}}, 5000).status, 404);

  kill(pid, SIGTERM);
  std::string last = testing::ReadLine(out);
  // Exit code 0 means the command handled SIGTERM and ended by itself, after printing its closing
  // line.
  EXPECT_EQ(testing::WaitProcess(pid), 0);
  ::close(out);
  EXPECT_EQ(last.rfind("served ", 0), 0u) << last;
}

TEST(UnzipCommand, RefusesClimbingEntriesAndKeepsTheArchive) {
  TempDir temp;
  fs::create_directories(temp.Path() / "out");
  auto archive = temp.Path() / "bad.zip";
  // Seen from the out folder, "../x.dat" would land directly in the temp folder, where the check
  // below looks for it.
  testing::MakeZip(archive, {{"../x.dat", "evil"}});
  std::string output;
  std::vector<std::string> argv = {QUANDELLE_BINARY, "unzip", archive.string(), (temp.Path() / "out").string(),
                                   "--data", (temp.Path() / "data").string()};
  EXPECT_EQ(testing::RunProcess(argv, &output), 1);
  EXPECT_NE(output.find("refused"), std::string::npos) << output;
  EXPECT_TRUE(fs::exists(archive));
  EXPECT_FALSE(fs::exists(temp.Path() / "x.dat"));

  // Written over the same path, so the same arguments now run on a good archive; this time success
  // deletes it.
  testing::MakeZip(archive, {{"book1/", ""}, {"book1/a.txt", "a"}});
  EXPECT_EQ(testing::RunProcess(argv, &output), 0) << output;
  EXPECT_EQ(testing::ReadFile(temp.Path() / "out/book1/a.txt"), "a");
  EXPECT_FALSE(fs::exists(archive));
}

}  // namespace
}  // namespace quandelle
