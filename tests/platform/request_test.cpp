// Requests: local files, entries of zip packages and HTTP against a server
// on 127.0.0.1 that the test starts.
#include "platform/request.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>
#include "../support/temp_path.h"

namespace quandelle {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes a zip package with the given entries, stored uncompressed so that a
// test can damage an entry's bytes in place.
void WriteZip(const fs::path& path, const std::map<std::string, std::string>& entries) {
  int err = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(zip, nullptr) << "zip_open " << err;
  for (const auto& [name, data] : entries) {
    zip_source_t* src = zip_source_buffer(zip, data.data(), data.size(), 0);
    ASSERT_NE(src, nullptr);
    zip_int64_t index = zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0) << zip_strerror(zip);
    zip_set_file_compression(zip, index, ZIP_CM_STORE, 0);
  }
  ASSERT_EQ(zip_close(zip), 0);
}

class RequestTest : public ::testing::Test {
 protected:
  RequestTest() : dir(quandelle::testing::UniqueTempPath("quandelle_request")) {
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "sub" / "page.txt", std::ios::binary) << std::string("bytes\0with nul", 14);
    WriteZip(dir / "book.apk", {{"assets/Data/Datasets/A/Aset.xml", "<set/>"},
                                {"assets/empty.txt", ""},
                                {"assets/damaged.txt", "DAMAGE-ME-PLEASE"}});
    std::string zip = Slurp(dir / "book.apk");
    auto at = zip.find("DAMAGE-ME-PLEASE");
    zip[at] = 'X';
    std::ofstream(dir / "damaged.apk", std::ios::binary) << zip;
    std::ofstream(dir / "corrupt.apk", std::ios::binary) << "PK\x03\x04 this is no zip at all";
    std::ofstream(dir / "truncated.apk", std::ios::binary) << zip.substr(0, zip.size() / 2);
  }
  ~RequestTest() override { fs::remove_all(dir); }

  static std::shared_ptr<Request> Fetch(const std::string& url) {
    auto request = Request::Get(url);
    request->Wait();
    EXPECT_TRUE(request->IsDone());
    return request;
  }

  fs::path dir;
};

TEST_F(RequestTest, LocalUrlsReadFilesAndPackageEntries) {
  const std::string abs = dir.string();  // absolute: starts with "/"
  struct Case {
    std::string url, bytes;
  };
  const Case cases[] = {
      {"file://" + abs + "/sub/page.txt", std::string("bytes\0with nul", 14)},
      {"file:///" + abs + "/sub/page.txt", std::string("bytes\0with nul", 14)},  // desktop prefix
      {"jar:file://" + abs + "/book.apk!/assets/Data/Datasets/A/Aset.xml", "<set/>"},
      {"jar:file:///" + abs + "/book.apk!/assets/Data/Datasets/A/Aset.xml", "<set/>"},
      {"jar:file://" + abs + "/book.apk!/assets/empty.txt", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto request = Fetch(c.url);
    EXPECT_FALSE(request->Failed()) << request->Error();
    EXPECT_EQ(request->Text(), c.bytes);
    EXPECT_EQ(request->Url(), c.url);
    EXPECT_EQ(Request::ReadLocal(c.url).size(), c.bytes.size());
  }
}

TEST_F(RequestTest, LocalFailuresSayWhatAndWhere) {
  const std::string abs = dir.string();
  struct Case {
    std::string url;
    std::vector<std::string> mentions;  // the error names these
  };
  const Case cases[] = {
      {"file://" + abs + "/sub/missing.txt", {abs + "/sub/missing.txt"}},
      {"file://" + abs + "/sub", {abs + "/sub", "directory"}},
      {"jar:file://" + abs + "/none.apk!/a.txt", {abs + "/none.apk"}},
      {"jar:file://" + abs + "/book.apk!/assets/missing.txt", {"assets/missing.txt", abs + "/book.apk"}},
      {"jar:file://" + abs + "/book.apk!/", {abs + "/book.apk"}},
      {"jar:file://" + abs + "/corrupt.apk!/a.txt", {abs + "/corrupt.apk"}},
      {"jar:file://" + abs + "/truncated.apk!/assets/empty.txt", {abs + "/truncated.apk"}},
      {"jar:file://" + abs + "/damaged.apk!/assets/damaged.txt", {"assets/damaged.txt", abs + "/damaged.apk"}},
      {"jar:file://" + abs + "/book.apk", {"!/"}},
      {"ftp://127.0.0.1/x", {"ftp://127.0.0.1/x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto request = Fetch(c.url);
    ASSERT_TRUE(request->Failed()) << "read " << request->Bytes().size() << " bytes";
    for (const auto& m : c.mentions) EXPECT_NE(request->Error().find(m), std::string::npos) << request->Error();
    if (Request::IsLocal(c.url)) {
      EXPECT_THROW(Request::ReadLocal(c.url), std::runtime_error);
    }
  }
}

TEST_F(RequestTest, HttpGetAndPostFormAgainstALocalServer) {
  httplib::Server server;
  server.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
  server.Post("/ltf/ltf.jsp", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_param_value("book_id") + "|" + req.get_param_value("q"), "text/plain");
  });
  server.Get("/broken", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  auto get = Request::Get(base + "/hello");
  auto post = Request::PostForm(base + "/ltf/ltf.jsp", {{"book_id", "42"}, {"q", "a b&c=d"}});
  auto missing = Request::Get(base + "/nothing");
  auto broken = Request::Get(base + "/broken");
  for (auto* r : {&get, &post, &missing, &broken}) (*r)->Wait();
  server.stop();
  serving.join();

  EXPECT_FALSE(get->Failed()) << get->Error();
  EXPECT_EQ(get->Text(), "hi");
  EXPECT_EQ(get->StatusCode(), 200);
  EXPECT_FALSE(post->Failed()) << post->Error();
  EXPECT_EQ(post->Text(), "42|a b&c=d");
  struct Bad {
    std::shared_ptr<Request>* request;
    long status;
  };
  for (Bad b : {Bad{&missing, 404}, Bad{&broken, 503}}) {
    SCOPED_TRACE(b.status);
    auto& r = **b.request;
    EXPECT_TRUE(r.Failed());
    EXPECT_EQ(r.StatusCode(), b.status);
    EXPECT_NE(r.Error().find(std::to_string(b.status)), std::string::npos) << r.Error();
    EXPECT_NE(r.Error().find(r.Url()), std::string::npos) << r.Error();
  }

  auto refused = Request::Get(base + "/hello");  // the server is gone
  refused->Wait();
  EXPECT_TRUE(refused->Failed());
  EXPECT_NE(refused->Error().find(base), std::string::npos) << refused->Error();
}

}  // namespace
}  // namespace quandelle
