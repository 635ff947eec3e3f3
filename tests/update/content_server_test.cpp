// The content server on 127.0.0.1: what it serves and what it refuses.
#include "update/content_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "test_support.h"

namespace quandelle {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class ContentServerTest : public ::testing::Test {
 protected:
  ContentServerTest() {
    fs::create_directories(root / "books/7/files");
    fs::create_directories(root / "pictures/tuse");
    testing::WriteFile(root / "books/7/manifest.json", R"([{"versions": 1, "filetype": "2", "abbrbook_name": "rex"}])");
    testing::WriteFile(root / "books/7/files/rex.pak3d", content);
    testing::WriteFile(root / "pictures/tuse/tuse1.png", "png");
    Log::SetSink([this](bool error, std::string_view line) {
      std::lock_guard lock(logMutex);
      if (error) errors.emplace_back(line);
    });
  }

  ~ContentServerTest() override {
    server.reset();
    Log::Reset();
  }

  void Start(ContentServer::Options options = {}) {
    if (options.root.empty()) options.root = root.string();
    options.port = 0;
    server = std::make_unique<ContentServer>(options);
    server->Start();
  }

  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", server->Port());
    client.set_read_timeout(10, 0);
    return client;
  }

  std::vector<std::string> Errors() {
    std::lock_guard lock(logMutex);
    return errors;
  }

  TempDir temp;
  fs::path root = temp.Path() / "server";
  fs::path outside = temp.Path() / "outside";
  std::string content = testing::RandomBytes(1000, 5);
  std::unique_ptr<ContentServer> server;
  std::mutex logMutex;  // guards errors (the server logs from its threads)
  std::vector<std::string> errors;
};

// Links are followed only while their target stays inside the root; a FIFO
// or a folder under a file's name is no regular file.
TEST_F(ContentServerTest, ServesOnlyRegularFilesWhoseRealPathIsInsideTheRoot) {
  fs::create_directories(outside / "files");
  testing::WriteFile(outside / "secret.txt", "secret");
  testing::WriteFile(outside / "files/x.zip", "outside book");
  testing::WriteFile(outside / "manifest.json", "[]");
  fs::create_symlink(outside / "secret.txt", root / "books/7/files/away.zip");
  fs::create_symlink("rex.pak3d", root / "books/7/files/alias.pak3d");
  fs::create_symlink(root / "pictures/tuse/tuse1.png", root / "books/7/files/picture.png");
  fs::create_directory_symlink(outside, root / "books/8");
  fs::create_symlink(outside / "secret.txt", root / "pictures/tuse/tuse2.png");
  fs::create_directory(root / "books/7/files/folder.zip");
  ASSERT_EQ(::mkfifo((root / "books/7/files/pipe.zip").c_str(), 0600), 0);
  Start();

  struct Case {
    const char* path;
    int status;
    std::string body;
    bool logged;  // a refusal line in the log
  };
  const Case cases[] = {
      {"/pellowa/jsp/files/7/rex.pak3d", 200, content, false},
      {"/pellowa/jsp/files/7/alias.pak3d", 200, content, false},
      {"/pellowa/jsp/files/7/picture.png", 200, "png", false},
      {"/pellowa/jsp/pictures/tuse/tuse1.png", 200, "png", false},
      {"/pellowa/jsp/files/7/away.zip", 404, "", true},
      {"/pellowa/jsp/files/8/x.zip", 404, "", true},
      {"/pellowa/jsp/pictures/tuse/tuse2.png", 404, "", true},
      {"/pellowa/jsp/files/7/folder.zip", 404, "", true},
      {"/pellowa/jsp/files/7/pipe.zip", 404, "", true},
      {"/pellowa/jsp/files/7/missing.zip", 404, "", false},
  };
  httplib::Client client = Client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    size_t before = Errors().size();
    auto answer = client.Get(c.path);
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, c.status);
    if (c.status == 200) EXPECT_EQ(answer->body, c.body);
    EXPECT_EQ(answer->body.find("secret"), std::string::npos);
    std::vector<std::string> after = Errors();
    EXPECT_EQ(after.size(), before + (c.logged ? 1 : 0));
    if (c.logged && after.size() > before) EXPECT_NE(after.back().find("refused"), std::string::npos) << after.back();
  }

  // The manifest of a linked book folder that leads outside is refused too.
  auto manifest = client.Post("/pellowa/jsp/ltf/ltf.jsp", "book_id=8", "application/x-www-form-urlencoded");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->status, 404);
  manifest = client.Post("/pellowa/jsp/ltf/ltf.jsp", "book_id=7", "application/x-www-form-urlencoded");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->status, 200);
}

// A root given through a link is the folder it leads to.
TEST_F(ContentServerTest, ARootReachedThroughALinkServesItsFiles) {
  fs::create_directory_symlink(root, temp.Path() / "link");
  ContentServer::Options options;
  options.root = (temp.Path() / "link").string();
  Start(options);
  auto answer = Client().Get("/pellowa/jsp/files/7/rex.pak3d");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, content);
}

}  // namespace
}  // namespace quandelle
