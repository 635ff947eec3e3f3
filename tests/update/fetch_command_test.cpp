// `quandelle fetch` as a process: killed with SIGKILL half way and run again,
// stopped with SIGTERM, failing, and its command-line habits (-o, -q, the
// current folder, a complete file left alone, progress lines).
#include <signal.h>

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include "test_support.h"
#include "update/console_progress.h"
#include "update/download.h"

namespace quandelle {
namespace {

namespace fs = std::filesystem;
using testing::FileServer;
using testing::TempDir;

// A closing newline adds no empty last element: "a\nb\n" gives two lines, not three. Line counts
// of the block list and of a process's output can therefore be compared directly.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Nothing in the fixture creates `dir`; it is only a path below the temporary folder. The thread
// range test relies on that when it checks that a refused command left no folder behind.
class FetchCommandTest : public ::testing::Test {
 protected:
  // Tests edit this argument list by position: the URL is element 2 and the thread count is the
  // last element. Further options are appended after it, so keep both places when adding arguments
  // here.
  std::vector<std::string> Fetch(const std::string& url) {
    return {QUANDELLE_BINARY, "fetch", url, "--dir", dir, "--threads", "4"};
  }
  TempDir temp;
  // Built from `temp`, so it must be declared after it. The closing slash lets tests append a file
  // name directly.
  std::string dir = temp.Dir() + "downloads/";
};

TEST_F(FetchCommandTest, SigkillHalfWayThenRerunFetchesOnlyWhatWasMissing) {
  // The extra 5000 bytes keep the length from being a multiple of the block size, so the block
  // list has an uneven end to cover as well.
  const std::string content = testing::RandomBytes(16 * Download::kBlockSize + 5000, 21);
  FileServer server(content, FileServer::Mode::Gate);
  // With the gate at half the content the process cannot finish before it is killed, whatever the
  // speed of the machine.
  server.SetGate(static_cast<int64_t>(content.size() / 2));
  pid_t pid = testing::SpawnProcess(Fetch(server.Url()), temp.Path() / "first.txt");
  server.WaitGateReached();
  // The process marks each block as soon as it is whole; the half that came
  // before the gate holds some. Another process's file can only be looked at.
  for (int i = 0; i < 5000 && testing::ReadFile(dir + "file.bin.cfg").find(",1\n") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  // SIGKILL cannot be caught, so no cleanup ran in the process. What is read from the folder below
  // is what it had already written while downloading.
  EXPECT_EQ(testing::WaitProcess(pid), 128 + SIGKILL);
  server.Release();  // the killed process's answers end without sending more
  // The rerun asks the same server for the rest of the file, so the gate must no longer hold
  // anything back.
  server.SetGate(-1);

  // The block list is whole (never torn) and matches the partial file.
  auto expected = Lines(Download::BlockList(static_cast<int32_t>(content.size())));
  auto lines = Lines(testing::ReadFile(dir + "file.bin.cfg"));
  ASSERT_EQ(lines.size(), expected.size());
  const std::string partial = testing::ReadFile(dir + "file.bin.tfg");
  // The partial file has its full length although only some of the content arrived. Its size
  // therefore says nothing about progress; only the block list does.
  ASSERT_EQ(partial.size(), content.size());
  int64_t missing = 0;
  int finished = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    // A row is "start,end,flag", and only the flag may differ from a fresh list. "0,6,0" and
    // "0,6,1" both give "0,6," here and count as the same block.
    ASSERT_EQ(lines[i].substr(0, lines[i].size() - 1), expected[i].substr(0, expected[i].size() - 1));
    long long start = 0;
    long long end = 0;
    // Both ends are inclusive, which is why lengths are `end - start + 1`: the row "0,6,1" covers
    // 7 bytes.
    std::sscanf(lines[i].c_str(), "%lld,%lld", &start, &end);
    if (lines[i].back() == '1') {
      ++finished;
      // A block marked finished is not fetched again, so its bytes must already be right in the
      // partial file. A mark written ahead of its data would show here.
      EXPECT_EQ(partial.compare(start, end - start + 1, content, start, end - start + 1), 0);
    } else {
      ASSERT_EQ(lines[i].back(), '0');
      // A byte shared with a pending block before is fetched once.
      missing += end - start + 1 - (i > 0 && lines[i - 1].back() == '0' ? 1 : 0);
    }
  }
  // Both bounds are needed for a real resume: with no finished block the rerun would be a full
  // download, and with all of them finished it would have nothing to fetch.
  EXPECT_GT(finished, 0);
  EXPECT_LT(finished, static_cast<int>(lines.size()));

  // Without this the bytes sent to the killed process would be counted in the comparison with
  // `missing`.
  server.ResetCounters();
  std::string output;
  // One thread: nothing is split, so what is asked for is exactly what comes.
  auto rerun = Fetch(server.Url());
  rerun.back() = "1";
  EXPECT_EQ(testing::RunProcess(rerun, &output), 0) << output;
  EXPECT_NE(output.find(dir + "file.bin"), std::string::npos) << output;
  EXPECT_EQ(testing::ReadFile(dir + "file.bin"), content);
  EXPECT_EQ(server.BytesSent(), missing) << "the rerun fetches exactly the blocks not marked finished";
  // Comparing the whole listing also shows that both side files are gone after a successful run.
  EXPECT_EQ(testing::ListFolder(dir), std::vector<std::string>{"file.bin"});
}

TEST_F(FetchCommandTest, SigtermStopsWithSideFilesKept) {
  const std::string content = testing::RandomBytes(8 * Download::kBlockSize, 22);
  FileServer server(content, FileServer::Mode::Gate);
  // A quarter of 8 blocks is two blocks' worth, so the signal arrives while most of the content is
  // still outstanding.
  server.SetGate(static_cast<int64_t>(content.size() / 4));
  pid_t pid = testing::SpawnProcess(Fetch(server.Url()), temp.Path() / "log.txt");
  server.WaitGateReached();
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  // Death by the signal itself would be reported as 128 + 15 = 143, in the way SIGKILL is above.
  // 130 shows that the process caught SIGTERM and chose its own exit code.
  EXPECT_EQ(testing::WaitProcess(pid), 130);
  // Released only after the process has ended, so it has to stop while its transfers are stalled,
  // without help from further data.
  server.Release();
  std::string log = testing::ReadFile(temp.Path() / "log.txt");
  EXPECT_NE(log.find("side files kept"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(dir + "file.bin.tfg"));
  EXPECT_TRUE(fs::exists(dir + "file.bin.cfg"));
  // The final name must not appear for an incomplete download; the data stays under the side
  // file's name.
  EXPECT_FALSE(fs::exists(dir + "file.bin"));
}

TEST_F(FetchCommandTest, FailureIsOneLineAndExitOne) {
  FileServer server("abc", FileServer::Mode::Http500);
  std::string output;
  // Exit code 1 means the fetch failed. Refused arguments give 2, as the thread range test shows.
  EXPECT_EQ(testing::RunProcess(Fetch(server.Url()), &output), 1);
  EXPECT_NE(output.find("quandelle fetch: HTTP 500 from " + server.Url()), std::string::npos) << output;
}

// Only 200 and 206 carry the file: an empty answer with another status is a
// failure with its code, and leaves no file behind; an empty 200 is an empty
// file.
TEST_F(FetchCommandTest, AnAnswerWithoutTheFileFailsWithItsStatus) {
  struct Case {
    int status;
    std::vector<std::string> headers;
    int exitCode;
  } cases[] = {
      {204, {}, 1}, {302, {"Location: "}, 1}, {303, {}, 1}, {304, {}, 1}, {399, {}, 1}, {200, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    testing::StatusServer server(c.status, c.headers);
    fs::remove_all(dir);
    std::string output;
    EXPECT_EQ(testing::RunProcess(Fetch(server.Url()), &output), c.exitCode) << output;
    if (c.exitCode == 0) {
      EXPECT_EQ(testing::ReadFile(dir + "file.bin"), "");
      continue;
    }
    EXPECT_NE(output.find("HTTP " + std::to_string(c.status)), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(dir + "file.bin")) << output;
  }
}

TEST_F(FetchCommandTest, ThreadsOutsideTheirRangeAreRefusedBeforeAnyRequest) {
  FileServer server("abc");
  for (const char* threads : {"0", "101", "-3"}) {
    SCOPED_TRACE(threads);
    std::string output;
    EXPECT_EQ(testing::RunProcess({QUANDELLE_BINARY, "fetch", server.Url(), "--dir", dir, "--threads", threads},
                                  &output),
              2);
    // The command line speaks English, in one line.
    EXPECT_EQ(output, "quandelle fetch: --threads must be from 1 to 100 (got " + std::string(threads) + ")\n");
  }
  EXPECT_EQ(server.Requests(), 0);
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(FetchCommandTest, OutputFileAndTheCurrentFolder) {
  const std::string content = testing::RandomBytes(3 * Download::kBlockSize + 10, 23);
  FileServer server(content);
  // Only the first case takes its name from this header. In the others a name given by option must
  // win over it.
  server.SetDisposition("attachment; filename=\"server-name.bin\"");
  fs::create_directories(dir);
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after URL; the process runs in `dir`
    std::string expected;           // the file made, relative to `dir`
  } cases[] = {
      {"the current folder", {}, "server-name.bin"},
      {"-o in the current folder", {"-o", "mine.bin"}, "mine.bin"},
      {"-o into a folder", {"-o", "sub/deeper/mine.bin"}, "sub/deeper/mine.bin"},
      {"-o inside --dir", {"--dir", "box", "--output", "mine.bin"}, "box/mine.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {QUANDELLE_BINARY, "fetch", server.Url()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string output;
    // The last argument is the folder the process runs in, so it has to exist before each case.
    // That is why `dir` is created ahead of the loop and again after each removal.
    ASSERT_EQ(testing::RunProcess(argv, &output, {}, dir), 0) << output;
    EXPECT_TRUE(testing::ReadFile(dir + c.expected) == content);
    fs::path folder = fs::path(dir + c.expected).parent_path();
    // For "sub/deeper/mine.bin" this lists `sub/deeper` and expects just "mine.bin", so a side
    // file left beside the result fails the case.
    EXPECT_EQ(testing::ListFolder(folder), std::vector<std::string>{fs::path(c.expected).filename().string()});
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
}

TEST_F(FetchCommandTest, ACompleteFileIsNotFetchedAgainUnlessForced) {
  const std::string content = testing::RandomBytes(2 * Download::kBlockSize, 24);
  FileServer server(content);
  std::string output;
  ASSERT_EQ(testing::RunProcess(Fetch(server.Url()), &output), 0) << output;
  server.ResetCounters();

  // There and whole: said, left alone, exit 0.
  auto before = fs::last_write_time(dir + "file.bin");
  ASSERT_EQ(testing::RunProcess(Fetch(server.Url()), &output), 0) << output;
  EXPECT_NE(output.find("already complete"), std::string::npos) << output;
  // Only ranged requests are counted. The command may still ask the server about the file in order
  // to compare, but it must not fetch content.
  EXPECT_EQ(server.RangedRequests(), 0);
  // The content would be the same after a second download, so the modification time is what proves
  // the file was not rewritten.
  EXPECT_EQ(fs::last_write_time(dir + "file.bin"), before);

  // Another file of that name: refused, left alone.
  testing::WriteFile(dir + "file.bin", "mine");
  EXPECT_EQ(testing::RunProcess(Fetch(server.Url()), &output), 1) << output;
  EXPECT_NE(output.find("is already there and is not this file"), std::string::npos) << output;
  EXPECT_NE(output.find("--force"), std::string::npos) << output;
  EXPECT_EQ(testing::ReadFile(dir + "file.bin"), "mine");
  EXPECT_EQ(server.RangedRequests(), 0);

  // --force fetches anew.
  auto argv = Fetch(server.Url());
  argv.push_back("--force");
  ASSERT_EQ(testing::RunProcess(argv, &output), 0) << output;
  EXPECT_TRUE(testing::ReadFile(dir + "file.bin") == content);
  EXPECT_GT(server.RangedRequests(), 0);
  EXPECT_EQ(testing::ListFolder(dir), std::vector<std::string>{"file.bin"});
}

// With the digest a manifest gives, a file of the right length that is
// already there but differs is fetched again, and a digest that is no
// digest is refused before any request.
TEST_F(FetchCommandTest, AFileUnlikeTheGivenDigestIsFetchedAgain) {
  const std::string content = testing::RandomBytes(2 * Download::kBlockSize, 25);
  FileServer server(content);
  std::string stale = content;
  stale[1000] ^= 1;
  fs::create_directories(dir);
  testing::WriteFile(dir + "file.bin", stale);
  auto argv = Fetch(server.Url());
  argv.insert(argv.end(), {"--sha256", Sha256Of(content), "--length", std::to_string(content.size())});
  std::string output;
  ASSERT_EQ(testing::RunProcess(argv, &output), 0) << output;
  EXPECT_NE(output.find("is already there, but its SHA-256 is " + Sha256Of(stale)), std::string::npos) << output;
  EXPECT_TRUE(testing::ReadFile(dir + "file.bin") == content);

  // Now it matches: left alone.
  server.ResetCounters();
  ASSERT_EQ(testing::RunProcess(argv, &output), 0) << output;
  EXPECT_NE(output.find("already complete"), std::string::npos) << output;
  EXPECT_EQ(server.RangedRequests(), 0);

  argv = Fetch(server.Url());
  argv.insert(argv.end(), {"--sha256", "xyz"});
  EXPECT_EQ(testing::RunProcess(argv, &output), 2) << output;
  EXPECT_NE(output.find("--sha256 must be 64 hexadecimal digits"), std::string::npos) << output;
}

TEST_F(FetchCommandTest, ProgressWithoutATerminalInBinaryUnitsAndQuietShowsNone) {
  const std::string content = testing::RandomBytes(8 * Download::kBlockSize, 25);
  FileServer server(content);
  std::string output;
  ASSERT_EQ(testing::RunProcess(Fetch(server.Url()), &output), 0) << output;
  // Every progress line: the rate, then a speed in binary units once one was
  // measured; the last line (100%) always has one.
  const std::regex line(R"(file\.bin: (\d+)%(  \d+(\.\d+)? (B|KiB|MiB|GiB)/s)?)");
  std::vector<std::string> progress;
  for (const std::string& l : Lines(output))
    if (l.find('%') != std::string::npos) progress.push_back(l);
  ASSERT_FALSE(progress.empty()) << output;
  for (const std::string& l : progress) EXPECT_TRUE(std::regex_match(l, line)) << l;
  // "iB/s" occurs in KiB/s, MiB/s and GiB/s but not in a plain B/s, so the last line needs a speed
  // of at least the KiB range.
  EXPECT_NE(progress.back().find("iB/s"), std::string::npos) << progress.back();
  EXPECT_EQ(output.find("KB/s"), std::string::npos) << output;

  // With the finished file still there, the quiet run would find it complete and download nothing,
  // so it would not show that progress is suppressed.
  fs::remove_all(dir);
  auto argv = Fetch(server.Url());
  argv.push_back("-q");
  ASSERT_EQ(testing::RunProcess(argv, &output), 0) << output;
  EXPECT_EQ(output, dir + "file.bin\n") << "only the file made";
  // Quiet still says why it failed.
  FileServer failing("abc", FileServer::Mode::Http500);
  argv[2] = failing.Url();
  EXPECT_EQ(testing::RunProcess(argv, &output), 1);
  EXPECT_NE(output.find("quandelle fetch: HTTP 500 from"), std::string::npos) << output;
  EXPECT_EQ(output.find("ERROR:"), std::string::npos) << "no log lines: " << output;
}

// Below 1024 the number is printed in whole bytes. Above that the unit changes only at a factor of
// 1024, so 999.9 KiB rounds to three digits as "1000 KiB/s" and does not become MiB.
TEST(HumanUnits, ThreeSignificantDigitsInBinaryUnits) {
  struct Case {
    double bytesPerSecond;
    const char* expected;
  } cases[] = {{0, "0 B/s"},         {512, "512 B/s"},          {1023, "1023 B/s"},
               {1024, "1.00 KiB/s"}, {12.34 * 1024, "12.3 KiB/s"}, {999.9 * 1024, "1000 KiB/s"},
               {4.56 * 1048576, "4.56 MiB/s"}, {3.0 * 1073741824, "3.00 GiB/s"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(HumanRate(c.bytesPerSecond), c.expected);
  }
  // 5 << 30 is 5368709120, more than a 32-bit int holds, so the shift has to be done in 64 bits.
  EXPECT_EQ(HumanSize(int64_t{5} << 30), "5.00 GiB");
  EXPECT_EQ(HumanSize(600), "600 B");
}

}  // namespace
}  // namespace quandelle
