// `quandelle fetch` as a process: killed with SIGKILL half way and run again,
// stopped with SIGTERM, and failing.
#include <signal.h>

#include <gtest/gtest.h>

#include <sstream>

#include "test_support.h"
#include "update/download.h"

namespace quandelle {
namespace {

namespace fs = std::filesystem;
using testing::FileServer;
using testing::TempDir;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class FetchCommandTest : public ::testing::Test {
 protected:
  std::vector<std::string> Fetch(const std::string& url) {
    return {QUANDELLE_BINARY, "fetch", url, "--dir", dir, "--threads", "4"};
  }
  TempDir temp;
  std::string dir = temp.Dir() + "downloads/";
};

TEST_F(FetchCommandTest, SigkillHalfWayThenRerunFetchesOnlyWhatWasMissing) {
  const std::string content = testing::RandomBytes(16 * Download::kBlockSize + 5000, 21);
  FileServer server(content, FileServer::Mode::Gate);
  server.SetGate(static_cast<int64_t>(content.size() / 2));
  pid_t pid = testing::SpawnProcess(Fetch(server.Url()), temp.Path() / "first.txt");
  server.WaitGateReached();
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  EXPECT_EQ(testing::WaitProcess(pid), 128 + SIGKILL);
  server.Release();  // the killed process's answers end without sending more
  server.SetGate(-1);

  // The block list is whole (never torn) and matches the partial file.
  auto expected = Lines(Download::BlockList(static_cast<int32_t>(content.size())));
  auto lines = Lines(testing::ReadFile(dir + "file.bin.cfg"));
  ASSERT_EQ(lines.size(), expected.size());
  const std::string partial = testing::ReadFile(dir + "file.bin.tfg");
  ASSERT_EQ(partial.size(), content.size());
  int64_t missing = 0;
  int finished = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    ASSERT_EQ(lines[i].substr(0, lines[i].size() - 1), expected[i].substr(0, expected[i].size() - 1));
    long long start = 0;
    long long end = 0;
    std::sscanf(lines[i].c_str(), "%lld,%lld", &start, &end);
    if (lines[i].back() == '1') {
      ++finished;
      EXPECT_EQ(partial.compare(start, end - start + 1, content, start, end - start + 1), 0);
    } else {
      ASSERT_EQ(lines[i].back(), '0');
      missing += end - start + 1;
    }
  }
  EXPECT_GT(finished, 0);
  EXPECT_LT(finished, static_cast<int>(lines.size()));

  server.ResetCounters();
  std::string output;
  EXPECT_EQ(testing::RunProcess(Fetch(server.Url()), &output), 0) << output;
  EXPECT_NE(output.find(dir + "file.bin"), std::string::npos) << output;
  EXPECT_EQ(testing::ReadFile(dir + "file.bin"), content);
  EXPECT_EQ(server.BytesSent(), missing) << "the rerun fetches exactly the blocks not marked finished";
  EXPECT_EQ(testing::ListFolder(dir), std::vector<std::string>{"file.bin"});
}

TEST_F(FetchCommandTest, SigtermStopsWithSideFilesKept) {
  const std::string content = testing::RandomBytes(8 * Download::kBlockSize, 22);
  FileServer server(content, FileServer::Mode::Gate);
  server.SetGate(static_cast<int64_t>(content.size() / 4));
  pid_t pid = testing::SpawnProcess(Fetch(server.Url()), temp.Path() / "log.txt");
  server.WaitGateReached();
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(testing::WaitProcess(pid), 130);
  server.Release();
  std::string log = testing::ReadFile(temp.Path() / "log.txt");
  EXPECT_NE(log.find("side files kept"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(dir + "file.bin.tfg"));
  EXPECT_TRUE(fs::exists(dir + "file.bin.cfg"));
  EXPECT_FALSE(fs::exists(dir + "file.bin"));
}

TEST_F(FetchCommandTest, FailureIsOneLineAndExitOne) {
  FileServer server("abc", FileServer::Mode::Http500);
  std::string output;
  EXPECT_EQ(testing::RunProcess(Fetch(server.Url()), &output), 1);
  EXPECT_NE(output.find("quandelle fetch: HTTP 500 from " + server.Url()), std::string::npos) << output;
}

TEST_F(FetchCommandTest, ThreadsOutsideTheirRangeAreRefusedBeforeAnyRequest) {
  FileServer server("abc");
  for (const char* threads : {"0", "101", "-3"}) {
    SCOPED_TRACE(threads);
    std::string output;
    EXPECT_EQ(testing::RunProcess({QUANDELLE_BINARY, "fetch", server.Url(), "--dir", dir, "--threads", threads},
                                  &output),
              2);
    EXPECT_NE(output.find("无效的线程数量"), std::string::npos) << output;
    EXPECT_NE(output.find("--threads must be from 1 to 100"), std::string::npos) << output;
  }
  EXPECT_EQ(server.Requests(), 0);
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
}  // namespace quandelle
