// The content update end to end: `quandelle update` against the content
// server (in process and as `quandelle serve`), and `quandelle unzip`.
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_support.h"
#include "update/content_server.h"
#include "platform/http_client.h"

namespace quandelle {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;

class UpdateCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(serverRoot / "books/7/files");
    fs::create_directories(content / "Data/Database");
    fs::copy_file(fs::path(QUANDELLE_SOURCE_DIR) / "demo/Data/Database/data.db3", content / "Data/Database/data.db3");
    testing::MakeZip(serverRoot / "books/7/files/book1.zip",
                     {{"book1/", ""}, {"book1/book1set.xml", "<set/>"}, {"book1/Rex/", ""}, {"book1/Rex/a.mp3", model}});
    testing::WriteFile(serverRoot / "books/7/files/rex.pak3d", model);
    WriteManifest(2, 5);
    ContentServer::Options options;
    options.root = serverRoot.string();
    options.port = 0;
    server = std::make_unique<ContentServer>(options);
    server->Start();
  }

  void WriteManifest(int zipVersion, int modelVersion, const std::string& modelName = "rex") {
    json manifest = json::array({
        {{"versions", zipVersion}, {"filetype", "1"}, {"abbrbook_name", "book1"}, {"ar_name", "Book"}, {"num", "0"}},
        {{"versions", std::to_string(modelVersion)}, {"filetype", 2}, {"abbrbook_name", modelName}, {"ar_name", "Rex"}},
    });
    testing::WriteFile(serverRoot / "books/7/manifest.json", manifest.dump(1));
  }

  int Update(const std::string& book, std::string* output) {
    return testing::RunProcess({QUANDELLE_BINARY, "update", "--server", server->BaseUrl(), "--book-id", book,
                                "--content", content.string(), "--data", (temp.Path() / "data").string()},
                               output);
  }

  // fname -> (version, isfinished, isdeleted)
  std::map<std::string, std::tuple<int64_t, int, int>> Records() {
    sqlite3* db = nullptr;
    sqlite3_open((content / "Data/Database/data.db3").c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT fname, version, isfinished, isdeleted FROM downloadfiles", -1, &st, nullptr);
    std::map<std::string, std::tuple<int64_t, int, int>> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
      rows[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))] = {
          sqlite3_column_int64(st, 1), sqlite3_column_int(st, 2), sqlite3_column_int(st, 3)};
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
  }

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
  EXPECT_EQ(records["book1.zip"], std::make_tuple(int64_t{2}, 1, 1));
  EXPECT_EQ(records["rex.pak3d"], std::make_tuple(int64_t{5}, 1, 1));

  // A second run finds the book current and downloads nothing.
  int64_t sent = server->BytesSent();
  ASSERT_EQ(Update("7", &output), 0) << output;
  EXPECT_NE(output.find("2 already current"), std::string::npos) << output;
  EXPECT_EQ(server->BytesSent(), sent);

  // A new version of the model package is fetched again.
  WriteManifest(2, 6);
  ASSERT_EQ(Update("7", &output), 0) << output;
  EXPECT_NE(output.find("1 already current, 1 updated"), std::string::npos) << output;
  EXPECT_EQ(Records()["rex.pak3d"], std::make_tuple(int64_t{6}, 1, 1));
}

TEST_F(UpdateCommandTest, FailuresExitOneWithTheReason) {
  std::string output;
  EXPECT_EQ(Update("8", &output), 1);
  EXPECT_NE(output.find("HTTP 404"), std::string::npos) << output;

  WriteManifest(2, 5, "../evil");
  EXPECT_EQ(Update("7", &output), 1);
  EXPECT_NE(output.find("refused"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(content / "Data/evil.pak3d"));
  EXPECT_FALSE(fs::exists(content / "Data/PreSets/../evil.pak3d"));

  // A manifest naming a file the server does not have: the other file is
  // placed, this one is reported.
  WriteManifest(2, 5, "missing");
  EXPECT_EQ(Update("7", &output), 1);
  EXPECT_NE(output.find("missing.pak3d"), std::string::npos) << output;
  EXPECT_EQ(std::get<1>(Records()["book1.zip"]), 1);
  EXPECT_EQ(std::get<1>(Records()["missing.pak3d"]), 0);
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
  EXPECT_EQ(answer[1]["fileurl"], base + "files/7/rex.pak3d");

  HttpResult file = HttpGet(answer[1]["fileurl"], 5000);
  ASSERT_TRUE(file.Ok()) << file.error;
  EXPECT_EQ(file.body, model);
  EXPECT_EQ(HttpGet(base + "files/7/..%2Fmanifest.json", 5000).status, 404);
  EXPECT_EQ(HttpPostForm(base + "ltf/ltf.jsp", {{"book_id", "../books/7"}}, 5000).status, 404);

  kill(pid, SIGTERM);
  std::string last = testing::ReadLine(out);
  EXPECT_EQ(testing::WaitProcess(pid), 0);
  ::close(out);
  EXPECT_EQ(last.rfind("served ", 0), 0u) << last;
}

TEST(UnzipCommand, RefusesClimbingEntriesAndKeepsTheArchive) {
  TempDir temp;
  fs::create_directories(temp.Path() / "out");
  auto archive = temp.Path() / "bad.zip";
  testing::MakeZip(archive, {{"../x.dat", "evil"}});
  std::string output;
  std::vector<std::string> argv = {QUANDELLE_BINARY, "unzip", archive.string(), (temp.Path() / "out").string(),
                                   "--data", (temp.Path() / "data").string()};
  EXPECT_EQ(testing::RunProcess(argv, &output), 1);
  EXPECT_NE(output.find("refused"), std::string::npos) << output;
  EXPECT_TRUE(fs::exists(archive));
  EXPECT_FALSE(fs::exists(temp.Path() / "x.dat"));

  testing::MakeZip(archive, {{"book1/", ""}, {"book1/a.txt", "a"}});
  EXPECT_EQ(testing::RunProcess(argv, &output), 0) << output;
  EXPECT_EQ(testing::ReadFile(temp.Path() / "out/book1/a.txt"), "a");
  EXPECT_FALSE(fs::exists(archive));
}

}  // namespace
}  // namespace quandelle
