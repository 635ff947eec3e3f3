// The segmented resumable downloader against loopback servers: the speed
// text, fresh downloads at several thread counts, resuming, notifications, and
// the failure paths (range ignored or wrong, cut connections, stalls, 5xx,
// hostile file names, oversized files).
#include "update/download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/core/log.h"
#include "update/console_progress.h"
#include "test_support.h"

namespace quandelle {
namespace {

namespace fs = std::filesystem;
using testing::FileServer;
using testing::Lines;
using testing::TempDir;
using namespace std::chrono_literals;
// A full block's line spans P + 1 bytes, because its last byte is also the first byte of the next
// block. That is why two finished blocks add up to 524290 bytes in the resume test, 2 * (262144 +
// 1).
constexpr int32_t P = Download::kBlockSize;

// Records what a download reports and lets the test wait for its end.
class Watcher {
 public:
  // Subscribes to four events before the download starts, so that none is missed. The handlers run
  // on the download's threads and hold `this`: they lock before touching a counter, and the
  // watcher has to live until the download is stopped.
  explicit Watcher(Download& d) : d_(d) {
    tokens_.push_back(d.Connected.Subscribe([this](Download&, const std::string& name, const std::string&) {
      std::lock_guard lock(mutex_);
      ++connected;
      connectedName = name;
    }));
    tokens_.push_back(d.Progress.Subscribe([this](Download& sender) {
      std::lock_guard lock(mutex_);
      rates.push_back(sender.FinishedRate());
      // Kept for the first notification alone, to show from which length a resumed download starts
      // to count.
      if (rates.size() == 1) firstProgressLength = sender.FinishedLength();
      // Wakes WaitProgress. WaitEnd wakes too, finds its own condition still false and sleeps on.
      ended_.notify_all();
    }));
    tokens_.push_back(d.Finished.Subscribe([this](Download&) {
      std::lock_guard lock(mutex_);
      ++finished;
      ended_.notify_all();
    }));
    tokens_.push_back(d.Exception.Subscribe([this](Download&, const std::exception& e) {
      std::lock_guard lock(mutex_);
      ++exceptions;
      // Copies the text out, so that nothing refers to the exception after the handler returns.
      error = e.what();
      // Lets a test check that a failure is reported on a thread other than its own.
      exceptionThread = std::this_thread::get_id();
      ended_.notify_all();
    }));
  }

  // Starts the download, waits for Finished or Exception (bounded), stops it.
  void Run(std::chrono::seconds limit = 30s) {
    d_.Start();
    WaitEnd(limit);
    // Stops even when the wait timed out. The timeout itself is not reported here: both counters
    // are then still 0, and the test's own checks fail. Tests read the counters without the lock
    // after this point, so they rely on Stop having ended the callbacks.
    d_.Stop();
  }
  // The condition looks at totals, so an end that came before the call is seen at once. It also
  // stays true after the first end, which makes this no use for waiting for a second run.
  bool WaitEnd(std::chrono::seconds limit = 30s) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, limit, [this] { return finished + exceptions > 0; });
  }
  // Also returns true when the download failed, so that a failure does not cost the whole limit. A
  // caller that needs real progress has to check `exceptions` as well.
  bool WaitProgress(std::chrono::seconds limit = 30s) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, limit, [this] { return !rates.empty() || exceptions > 0; });
  }

  // The mutex and the condition are public so that a test can wait for a condition of its own, as
  // the restart test does for a second Finished.
  std::mutex mutex_;
  std::condition_variable ended_;
  int connected = 0;
  std::string connectedName;
  // One rate for each Progress notification, in the order in which the handlers got the lock.
  std::vector<int32_t> rates;
  // Stays -1 until the first notification, which tells "no progress" from a length of 0.
  int64_t firstProgressLength = -1;
  int finished = 0;
  int exceptions = 0;
  std::string error;
  std::thread::id exceptionThread;

 private:
  Download& d_;
  std::vector<uint64_t> tokens_;
};

// Log lines written while a test runs (any thread).
class LogCapture {
 public:
  // The sink holds `this`. Each test declares its capture before its download, so the capture is
  // destroyed after it and lines logged while the download shuts down still find the lists alive.
  LogCapture() {
    Log::SetSink([this](bool error, std::string_view line) {
      std::lock_guard lock(mutex_);
      (error ? errors : lines).emplace_back(line);
    });
  }
  ~LogCapture() { Log::Reset(); }
  // Counts lines, not occurrences: a line that holds `part` twice adds 1. Both lists are searched,
  // so a test need not know whether a message was logged as an error.
  int Count(const std::string& part) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (auto* list : {&lines, &errors})
      for (auto& l : *list) n += l.find(part) != std::string::npos;
    return n;
  }
  std::vector<std::string> lines, errors;

 private:
  std::mutex mutex_;
};

// Gives each test a folder of its own and a way to make a download that is not yet started, so
// that the test can subscribe, tune and tag it before Start.
class DownloadTest : public ::testing::Test {
 protected:
  TempDir temp;
  // Has to follow `temp`, which its initializer reads. It ends in a slash because tests append
  // file names directly. The folder does not exist yet: tests that plant files create it,
  // otherwise the download does.
  std::string dir = temp.Dir() + "downloads/";

  // One thread by default, which keeps the number of requests and the bytes sent exact. Tests that
  // ask for more threads have to allow for spans being split while under way.
  std::unique_ptr<Download> Make(const std::string& url, int threads = 1) {
    auto d = std::make_unique<Download>(url);
    d->SetDirectoryName(dir);
    d->SetThreadCount(threads);
    return d;
  }
};

// ---------------------------------------------------------------------------
// Speed.

TEST(Speed, SamplesAndText) {
  // The sample is whole KB per second: 51200 bytes are 50 KB, and in half a second that makes 100.
  // The fraction is dropped, not rounded, so 1023 bytes in one second give 0.
  EXPECT_EQ(Download::SpeedSample(51200, 0.5), 100);
  EXPECT_EQ(Download::SpeedSample(1023, 1.0), 0);
  // Nothing is started here, so the address is not contacted. The test drives the speed functions
  // by hand.
  Download d("http://127.0.0.1:1/x");
  EXPECT_EQ(d.SpeedStr(), "");
  int speedEvents = 0;
  d.Speed.Subscribe([&](Download&) { ++speedEvents; });
  // The text is the sum of the last sample of each thread: 100 + 60 gives 160, and after T1
  // reports 10 it is 100 + 10, or 110.
  d.SetSpeed("T0", 100);
  d.SetSpeed("T1", 60);
  d.OnSpeed();
  EXPECT_EQ(d.SpeedStr(), "160KB/s");
  d.SetSpeed("T1", 10);  // a later sample replaces the thread's last one
  d.OnSpeed();
  EXPECT_EQ(d.SpeedStr(), "110KB/s");
  // Three samples were set and OnSpeed was called twice: the event belongs to OnSpeed, not to
  // SetSpeed.
  EXPECT_EQ(speedEvents, 2);
}

// Before the connection step the length is 0 and there is no percentage to compute. OnProgress
// then stays silent and the rate reads 0.
TEST(Progress, NoNotificationForLengthZero) {
  Download d("http://127.0.0.1:1/x");
  int progress = 0;
  d.Progress.Subscribe([&](Download&) { ++progress; });
  d.OnProgress();
  EXPECT_EQ(progress, 0);
  EXPECT_EQ(d.FinishedRate(), 0);
}

// Registering does not remove duplicates: the same handler added twice takes two entries, each
// call to unregister removes one, and the third finds nothing and returns false.
TEST(Handlers, RegisterAndUnregisterFirstOccurrence) {
  struct Handler : IDownload {
    int progress = 0;
    void OnConnected(Download&) override {}
    void OnProgress(Download&) override { ++progress; }
    void OnSpeed(Download&) override {}
    void OnFinished(Download&) override {}
    void OnException(Download&, const std::exception&) override {}
  } handler;
  Download d("http://127.0.0.1:1/x");
  d.RegisterEventHandler(&handler);
  d.RegisterEventHandler(&handler);
  EXPECT_TRUE(d.UnregisterEventHandler(&handler));
  EXPECT_TRUE(d.UnregisterEventHandler(&handler));
  EXPECT_FALSE(d.UnregisterEventHandler(&handler));
}

// ---------------------------------------------------------------------------
// Fresh downloads.

struct FreshCase {
  int threads;
  // Also the seed of the random content, so each length gives the same bytes on each run.
  int32_t length;
};

class FreshDownload : public DownloadTest, public ::testing::WithParamInterface<FreshCase> {};

// Checks the whole path of a download from an empty folder: the name from the header, the content,
// the absence of side files at the end, the bytes asked for and the sequence of rates. It runs
// once for each pair from FreshCases.
TEST_P(FreshDownload, WholeFileOnceWithOrderedProgress) {
  const FreshCase c = GetParam();
  std::string content = testing::RandomBytes(static_cast<size_t>(c.length), static_cast<uint32_t>(c.length));
  FileServer server(content);
  server.SetDisposition("attachment; filename=\"book1.zip\"");
  auto d = Make(server.Url(), c.threads);
  // Listens through the IDownload interface while the watcher uses the event members, to compare
  // the two. Its counters are atomic because the calls come from the download's threads.
  struct Handler : IDownload {
    std::atomic<int> progress{0}, finished{0};
    void OnConnected(Download&) override {}
    void OnProgress(Download&) override { ++progress; }
    void OnSpeed(Download&) override {}
    void OnFinished(Download&) override { ++finished; }
    void OnException(Download&, const std::exception&) override {}
  } handler;
  d->RegisterEventHandler(&handler);
  Watcher w(*d);
  w.Run();

  ASSERT_EQ(w.exceptions, 0) << w.error;
  EXPECT_EQ(w.connected, 1);
  EXPECT_EQ(w.connectedName, "book1.zip");
  EXPECT_EQ(w.finished, 1);
  EXPECT_EQ(handler.finished.load(), 1);
  EXPECT_TRUE(d->finish.load());
  EXPECT_EQ(d->Filename(), dir + "book1.zip");
  EXPECT_EQ(testing::ReadFile(dir + "book1.zip"), content);
  EXPECT_EQ(testing::ListFolder(dir), std::vector<std::string>{"book1.zip"});
  // Each byte is asked for once (the blocks' shared bytes too); with several
  // threads a split of a span under way can leave a few in flight.
  if (c.threads == 1) {
    EXPECT_EQ(server.BytesSent(), c.length);
  } else {
    EXPECT_GE(server.BytesSent(), c.length);
  }

  // At most one notification per new integer percentage, rising to exactly
  // 100. Subscribers read the rate when called, so with several threads a
  // later change can be seen twice; with one thread every value is new.
  ASSERT_FALSE(w.rates.empty());
  // A small file gives far fewer: with a length of 1 the rate goes from 0 to 100 in a single step.
  EXPECT_LE(w.rates.size(), 100u);
  // Both ways of listening have to see the same number of notifications.
  EXPECT_EQ(static_cast<int>(w.rates.size()), handler.progress.load());
  for (size_t i = 1; i < w.rates.size(); ++i) {
    if (c.threads == 1) {
      EXPECT_GT(w.rates[i], w.rates[i - 1]);
    } else {
      EXPECT_GE(w.rates[i], w.rates[i - 1]);
    }
  }
  EXPECT_EQ(w.rates.back(), 100);
  EXPECT_EQ(d->FinishedRate(), 100);
}

// Four thread counts by five lengths, twenty cases. 524288 is exactly two block sizes, 600000 ends
// in a short block, and the last is twelve block sizes plus 12345 bytes. With a length of 1, or
// with 100 threads, there are more threads than blocks to hand out.
std::vector<FreshCase> FreshCases() {
  std::vector<FreshCase> cases;
  for (int threads : {1, 3, 8, 100})
    for (int32_t length : {1, 1000, 524288, 600000, 3 * 1024 * 1024 + 12345}) cases.push_back({threads, length});
  return cases;
}

// Names a case after its values, such as "3threads_1000bytes". GoogleTest accepts only letters,
// digits and underscores here and needs unique names, so a new field in FreshCase that varies has
// to enter the name too.
INSTANTIATE_TEST_SUITE_P(ThreadsAndLayouts, FreshDownload, ::testing::ValuesIn(FreshCases()),
                         [](const auto& info) {
                           return std::to_string(info.param.threads) + "threads_" +
                                  std::to_string(info.param.length) + "bytes";
                         });

TEST_F(DownloadTest, ThreadsThatAreDoneTakeOverAStalledConnectionsWork) {
  const std::string content = testing::RandomBytes(16 * P + 777, 43);
  FileServer server(content, FileServer::Mode::StallFirst);
  auto d = Make(server.Url(), 4);
  std::mutex mutex;
  std::condition_variable progressed;
  d->Progress.Subscribe([&](Download&) {
    // Taking the lock before notifying keeps the wake-up from falling between the waiter's check
    // of the lengths and its going to sleep.
    std::lock_guard lock(mutex);
    progressed.notify_all();
  });
  Watcher w(*d);
  d->Start();
  {
    // Everything is written while the first answer is still held.
    std::unique_lock lock(mutex);
    // The test for a length above 0 is needed: before the connection step both lengths are 0, and
    // 0 >= 0 would end the wait at once.
    EXPECT_TRUE(progressed.wait_for(lock, 30s, [&] { return d->FinishedLength() >= d->ContentLength() && d->ContentLength() > 0; }));
  }
  // The held answer may go on only now, when the other threads have already written its bytes. The
  // check of FinishedLength below shows that those bytes are not counted again.
  server.Release();
  ASSERT_TRUE(w.WaitEnd());
  d->Stop();
  ASSERT_EQ(w.finished, 1) << w.error;
  EXPECT_TRUE(testing::ReadFile(dir + "file.bin") == content);
  EXPECT_EQ(d->FinishedLength(), static_cast<int64_t>(content.size())) << "no byte written twice";
  EXPECT_EQ(testing::ListFolder(dir), std::vector<std::string>{"file.bin"});
}

TEST_F(DownloadTest, EachThreadAsksForAnEqualShareInOneRequest) {
  // 16 blocks and 4 threads: four requests of four blocks each, every piece
  // ending where a block begins (the last at the file's end). The answers
  // hold until all four are asked, so no thread is done before the others
  // have taken their share.
  const int64_t length = 16 * P;
  const std::string content = testing::RandomBytes(static_cast<size_t>(length), 44);
  FileServer server(content, FileServer::Mode::Gate);
  server.SetGate(0);
  auto d = Make(server.Url(), 4);
  Watcher w(*d);
  d->Start();
  server.WaitRangedRequests(4);
  // Copied before the gate opens, so that requests made later, when a thread is done and takes
  // over work, cannot get into the list.
  std::vector<std::string> asked = server.Ranges();
  server.OpenGate();
  ASSERT_TRUE(w.WaitEnd());
  d->Stop();
  ASSERT_EQ(w.finished, 1) << w.error;
  EXPECT_TRUE(testing::ReadFile(dir + "file.bin") == content);
  ASSERT_EQ(asked.size(), 4u);
  std::set<std::string> quarters;
  // The end of a range is inclusive. With P = 262144 the first is "0-1048575" and the second
  // "1048576-2097151". They are compared as sets because the four threads ask in no fixed order.
  for (int64_t k = 0; k < 4; ++k) quarters.insert(std::to_string(k * 4 * P) + "-" + std::to_string((k + 1) * 4 * P - 1));
  EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()), quarters);
}

TEST_F(DownloadTest, NameFromTheAddressWithoutDisposition) {
  std::string content = testing::RandomBytes(5000, 1);
  FileServer server(content);
  auto d = Make(server.Url("dino.pak3d"));
  Watcher w(*d);
  w.Run();
  ASSERT_EQ(w.finished, 1) << w.error;
  EXPECT_EQ(testing::ReadFile(dir + "dino.pak3d"), content);
}

TEST_F(DownloadTest, ExistingTargetIsReplaced) {
  std::string content = testing::RandomBytes(1000, 2);
  FileServer server(content);
  fs::create_directories(dir);
  // Longer than the new content, so that old bytes left behind the new end would show in the
  // comparison.
  testing::WriteFile(dir + "file.bin", std::string(5000, 'x'));
  auto d = Make(server.Url());
  Watcher w(*d);
  w.Run();
  ASSERT_EQ(w.finished, 1) << w.error;
  EXPECT_EQ(testing::ReadFile(dir + "file.bin"), content);
}

TEST_F(DownloadTest, EmptyFileCompletesWithoutSideFiles) {
  FileServer server("");
  auto d = Make(server.Url("empty.bin"));
  Watcher w(*d);
  w.Run();
  ASSERT_EQ(w.finished, 1) << w.error;
  EXPECT_TRUE(d->finish.load());
  // A finished download reads 100 even with a length of 0, while one that has not run reads 0.
  EXPECT_EQ(d->FinishedRate(), 100);
  // There is no Progress at all for an empty file. A listener that waits for a rate of 100 would
  // wait for ever, so the end has to be taken from Finished.
  EXPECT_TRUE(w.rates.empty());
  EXPECT_EQ(testing::ListFolder(dir), std::vector<std::string>{"empty.bin"});
  EXPECT_EQ(fs::file_size(dir + "empty.bin"), 0u);
  EXPECT_EQ(server.RangedRequests(), 0);
}

// The end of a download is a state, not an event: WaitForEnd returns false before the start, true
// once the download has finished or failed, and still true when asked again.
TEST_F(DownloadTest, WaitForEndReturnsOnceFinishedOrFailed) {
  struct Case {
    FileServer::Mode mode;
    bool finished;
  } cases[] = {{FileServer::Mode::Normal, true}, {FileServer::Mode::Block500, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    fs::remove_all(dir);
    FileServer server(testing::RandomBytes(600000, 17), c.mode);
    auto d = Make(server.Url(), 2);
    Download::Tuning tuning;
    // The failing case goes through all its attempts before it ends, so the pause between them is
    // made short.
    tuning.retryDelay = 1ms;
    d->SetTuning(tuning);
    EXPECT_FALSE(d->WaitForEnd(1ms)) << "not started";
    d->Start();
    ASSERT_TRUE(d->WaitForEnd(30s));
    EXPECT_EQ(d->finish.load(), c.finished);
    // Exactly one of `finish` and HasFailed holds after the end.
    EXPECT_EQ(d->HasFailed(), !c.finished);
    EXPECT_TRUE(d->WaitForEnd(0ms)) << "stays ended";
    d->Stop();
  }
}

TEST_F(DownloadTest, SecondStartDoesNothing) {
  FileServer server(testing::RandomBytes(1000, 3));
  auto d = Make(server.Url());
  Watcher w(*d);
  w.Run();
  ASSERT_EQ(w.finished, 1) << w.error;
  // Start on a download that has finished neither connects nor fetches again, even though Run has
  // stopped it in between. Running it again takes restart().
  d->Start();
  d->Stop();
  EXPECT_EQ(w.connected, 1);
  EXPECT_EQ(server.RangedRequests(), 1);
}

TEST_F(DownloadTest, RestartRunsTheConnectionStepAgain) {
  std::string content = testing::RandomBytes(600000, 4);
  FileServer server(content);
  auto d = Make(server.Url());
  Watcher w(*d);
  w.Run();
  ASSERT_EQ(w.finished, 1) << w.error;
  d->restart();
  // Returns at once, because the count from the first run already satisfies it. The wait below,
  // for a count of 2, is the one that covers the second run.
  ASSERT_TRUE(w.WaitEnd());
  {
    std::unique_lock lock(w.mutex_);
    // The result is not used: after a timeout the check of `finished` below reports the failure.
    w.ended_.wait_for(lock, 30s, [&] { return w.finished == 2; });
  }
  d->Stop();
  EXPECT_EQ(w.connected, 2);
  EXPECT_EQ(w.finished, 2);
  EXPECT_EQ(testing::ReadFile(dir + "file.bin"), content);
}

// ---------------------------------------------------------------------------
// Resuming.

class ResumeTest : public DownloadTest {
 protected:
  // Leaves side files as an interrupted download of `content` would: the
  // blocks of the lines in `finished` written and marked, the rest zero.
  void Interrupted(const std::string& content, std::set<size_t> finished) {
    fs::create_directories(dir);
    // Each line is "start,end,flag", with an inclusive end and a flag of 0 or 1 as its last
    // character. Taking the layout from BlockList keeps these files in step with what the download
    // expects to find.
    auto lines = Lines(Download::BlockList(static_cast<int32_t>(content.size())));
    std::string partial(content.size(), '\0');
    std::string list;
    for (size_t i = 0; i < lines.size(); ++i) {
      long long start = 0;
      long long end = 0;
      std::sscanf(lines[i].c_str(), "%lld,%lld", &start, &end);
      bool done = finished.count(i) > 0;
      if (done) partial.replace(start, end - start + 1, content.substr(start, end - start + 1));
      // Replaces just the flag, the last character of the line.
      list += lines[i].substr(0, lines[i].size() - 1) + (done ? "1" : "0") + "\n";
      if (!done) {
        // Bytes of the pending blocks, a byte shared with a pending block
        // before counted once.
        missing += end - start + 1 - (i > 0 && finished.count(i - 1) == 0 ? 1 : 0);
      } else {
        // Finished blocks count whole, including the bytes they share with their neighbours.
        done_ += end - start + 1;
      }
    }
    // No file.bin.vfg is written, the third side file that a stopped download leaves, so a resume
    // from here has the partial file and the list alone to go by.
    testing::WriteFile(dir + "file.bin.tfg", partial);
    testing::WriteFile(dir + "file.bin.cfg", list);
  }
  // With blocks 1 and 2 of five finished and a last block of 1000 bytes this is 262145 + 262145 +
  // 999 = 525289: block 4 gives up the byte it shares with the pending block 3. Interrupted adds
  // to both sums without resetting them, so they hold for one call in a test.
  int64_t missing = 0;
  int64_t done_ = 0;
};

TEST_F(ResumeTest, FetchesOnlyThePendingBlocksAndCountsRealLengths) {
  std::string content = testing::RandomBytes(4 * P + 1000, 5);  // five blocks
  // Leaves block 0 pending on its own and blocks 3 and 4 side by side. Neighbouring pending blocks
  // are fetched with one request, hence two requests and not three.
  Interrupted(content, {1, 2});
  FileServer server(content);
  auto d = Make(server.Url());
  Watcher w(*d);
  w.Run();
  ASSERT_EQ(w.finished, 1) << w.error;
  EXPECT_EQ(server.RangedRequests(), 2) << "blocks 0 and 3 to 4: two runs";
  EXPECT_EQ(server.BytesSent(), missing);
  EXPECT_EQ(done_, 524290);
  // The length restored from the block list is counted before the first notification, which then
  // adds at most one write buffer to it.
  EXPECT_GT(w.firstProgressLength, 524290);
  EXPECT_LE(w.firstProgressLength, 524290 + Download::kWriteBufferSize) << "notified after the first write";
  EXPECT_EQ(d->FinishedLength(), done_ + missing) << "every byte counted once";
  EXPECT_EQ(testing::ReadFile(dir + "file.bin"), content);
  EXPECT_EQ(testing::ListFolder(dir), std::vector<std::string>{"file.bin"});
}

// Read while blocks finish, the block list is always a whole list of the
// file's layout, and a block it calls finished is in the partial file.
TEST_F(ResumeTest, BlockListIsWholeWhileBlocksFinish) {
  struct Case {
    const char* name;
    int threads;
    std::set<size_t> finished;  // resumed from these, with CR LF line ends
  } cases[] = {{"fresh", 4, {}}, {"resumed", 3, {0, 5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    const std::string content = testing::RandomBytes(12 * P + 777, 23);
    const auto layout = Lines(Download::BlockList(static_cast<int32_t>(content.size())));
    if (!c.finished.empty()) {
      Interrupted(content, c.finished);
      std::string crlf;
      // Rewrites the list with CR LF ends, to show that a list in that form is still accepted for
      // a resume.
      for (auto& line : Lines(testing::ReadFile(dir + "file.bin.cfg"))) crlf += line + "\r\n";
      testing::WriteFile(dir + "file.bin.cfg", crlf);
    }
    FileServer server(content);
    auto d = Make(server.Url(), c.threads);
    std::mutex mutex;
    std::vector<std::string> problems;
    int snapshots = 0;
    d->Progress.Subscribe([&](Download&) {
      // The list is read before the partial file, and the order matters. A block marked in the
      // list was written earlier, so it must be in the later read. The other way round, a block
      // finished between the two reads would look marked but unwritten.
      const std::string list = testing::ReadFile(dir + "file.bin.cfg");
      const std::string partial = testing::ReadFile(dir + "file.bin.tfg");
      std::lock_guard lock(mutex);
      ++snapshots;
      std::vector<std::string> lines;
      std::string line;
      // The added line end flushes a last line that has none. CR and LF both end a line and empty
      // lines are dropped, so the same loop reads both kinds of list.
      for (char ch : list + "\n") {
        if (ch != '\r' && ch != '\n') {
          line += ch;
        } else if (!line.empty()) {
          lines.push_back(line);
          line.clear();
        }
      }
      // Catches a list read while only part of it was there. The lines cannot be matched to the
      // layout then, so the snapshot ends here.
      if (lines.size() != layout.size()) {
        problems.push_back("not a whole list: " + list);
        return;
      }
      for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // Everything but the flag has to match the fresh layout: start and end do not change as
        // blocks finish.
        if (line.substr(0, line.size() - 1) != layout[i].substr(0, layout[i].size() - 1) ||
            (line.back() != '0' && line.back() != '1')) {
          problems.push_back("line " + std::to_string(i) + " is \"" + line + "\"");
        } else if (line.back() == '1') {
          long long start = 0;
          long long end = 0;
          std::sscanf(line.c_str(), "%lld,%lld", &start, &end);
          if (partial.compare(start, end - start + 1, content, start, end - start + 1) != 0) {
            problems.push_back("block " + line + " marked before it was written");
          }
        }
      }
    });
    Watcher w(*d);
    w.Run();
    ASSERT_EQ(w.finished, 1) << w.error;
    // Each write is at most one block (a twelfth of the file), so the rate
    // changes at least five times whatever the timing of the writes.
    EXPECT_GE(snapshots, 5);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(testing::ReadFile(dir + "file.bin"), content);
    EXPECT_EQ(testing::ListFolder(dir), std::vector<std::string>{"file.bin"});
  }
}

TEST_F(ResumeTest, FinishedShortLastBlockNeverPushesTheRateAbove100) {
  std::string content = testing::RandomBytes(2 * P + 10, 6);
  // The last block holds just 10 bytes. If it were counted as a full block, the sum would reach
  // about three block sizes for a file of 524298 bytes, a rate of about 150.
  Interrupted(content, {2});
  FileServer server(content);
  auto d = Make(server.Url(), 2);
  Watcher w(*d);
  w.Run();
  ASSERT_EQ(w.finished, 1) << w.error;
  ASSERT_FALSE(w.rates.empty());
  EXPECT_EQ(*std::max_element(w.rates.begin(), w.rates.end()), 100);
  EXPECT_EQ(d->FinishedRate(), 100);
  EXPECT_EQ(testing::ReadFile(dir + "file.bin"), content);
}

TEST_F(ResumeTest, AllBlocksFinishedCompletesWithoutRequests) {
  std::string content = testing::RandomBytes(600000, 7);
  Interrupted(content, {0, 1, 2});
  FileServer server(content);
  auto d = Make(server.Url(), 4);
  Watcher w(*d);
  w.Run();
  ASSERT_EQ(w.finished, 1) << w.error;
  // Only the requests for content are saved. The connection step still asks the server for the
  // file's length and name.
  EXPECT_EQ(server.RangedRequests(), 0);
  EXPECT_EQ(testing::ReadFile(dir + "file.bin"), content);
}

// A download of `server`'s file stopped once `gate` bytes were sent: the
// side files that a kill half way leaves.
// `gate` is past the first block: the test waits until that block is
// written (and so marked finished) before it stops.
void StopHalfWay(Download& d, FileServer& server, int64_t gate) {
  std::mutex mutex;
  std::condition_variable progressed;
  // The handler refers to locals of this function, so it is unsubscribed before they go out of
  // scope.
  uint64_t token = d.Progress.Subscribe([&](Download&) {
    std::lock_guard lock(mutex);
    progressed.notify_all();
  });
  server.SetGate(gate);
  d.Start();
  server.WaitGateReached();
  {
    std::unique_lock lock(mutex);
    // With one thread, more than P bytes written means that the P + 1 bytes of the first block are
    // complete. For a gate of 400000 the second block, which ends at byte 524288, cannot be, so
    // exactly one block is marked.
    progressed.wait_for(lock, 30s, [&] { return d.FinishedLength() > P; });
  }
  // Stops while the gate is still closed. Releasing the server first would let the rest of the
  // file through, and there might be nothing left to resume.
  d.Stop();
  d.Progress.Unsubscribe(token);
  server.Release();
}

TEST_F(ResumeTest, AFileChangedOnTheServerStartsAgainFromTheFirstByte) {
  const char* monday = "Mon, 01 Jan 2024 00:00:00 GMT";
  const char* tuesday = "Tue, 02 Jan 2024 00:00:00 GMT";
  struct Case {
    const char* name;
    // The last two cases carry no ETag or date, so a length that differs from the side files has
    // to be enough to discard them.
    size_t newLength;
    std::string oldEtag, newEtag, oldModified, newModified;
  } cases[] = {
      {"same length, another ETag", 600000, "\"a\"", "\"b\"", "", ""},
      {"same length, another Last-Modified", 600000, "", "", monday, tuesday},
      {"longer", 900000, "", "", "", ""},
      {"shorter", 300000, "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    const std::string before = testing::RandomBytes(600000, 33);
    const std::string after = testing::RandomBytes(c.newLength, 34);
    {
      FileServer first(before, FileServer::Mode::Gate);
      first.SetValidators(c.oldEtag, c.oldModified);
      auto d = Make(first.Url(), 1);
      StopHalfWay(*d, first, 400000);
      // Without a finished block there would be nothing to resume, and starting from the first
      // byte would prove nothing.
      ASSERT_NE(testing::ReadFile(dir + "file.bin.cfg").find(",1\n"), std::string::npos) << "a block was finished";
    }
    LogCapture log;
    FileServer second(after);
    second.SetValidators(c.newEtag, c.newModified);
    auto d = Make(second.Url(), 1);
    Watcher w(*d);
    w.Run();
    ASSERT_EQ(w.finished, 1) << w.error;
    EXPECT_TRUE(testing::ReadFile(dir + "file.bin") == after) << "the new file, whole";
    // Equal to the whole new length: not even the block marked finished was kept from the old
    // file.
    EXPECT_EQ(second.BytesSent(), static_cast<int64_t>(after.size())) << "every byte fetched";
    EXPECT_EQ(log.Count("starting again from the first byte"), 1);
    EXPECT_EQ(testing::ListFolder(dir), std::vector<std::string>{"file.bin"});
  }
}

TEST_F(ResumeTest, TheSameFileResumesWithIfRangeAndItsValidators) {
  const std::string content = testing::RandomBytes(600000, 35);
  FileServer server(content, FileServer::Mode::Gate);
  server.SetValidators("\"v1\"", "Mon, 01 Jan 2024 00:00:00 GMT");
  {
    auto d = Make(server.Url(), 1);
    StopHalfWay(*d, server, 400000);
  }
  // Turns the gate off for the second run.
  server.SetGate(-1);
  // Leaves only the second run in the counters that are checked below.
  server.ResetCounters();
  LogCapture log;
  auto d = Make(server.Url(), 1);
  Watcher w(*d);
  w.Run();
  ASSERT_EQ(w.finished, 1) << w.error;
  EXPECT_EQ(testing::ReadFile(dir + "file.bin"), content);
  // The limit is 300000 + 262144 = 562144, which a fetch of all 600000 bytes would exceed. A
  // resume after the first block needs about 338000.
  EXPECT_LT(server.BytesSent(), 600000 / 2 + P) << "resumed, not fetched again";
  EXPECT_EQ(log.Count("starting again"), 0);
  auto ifRanges = server.IfRanges();
  // Without this an empty list would pass the loop below unchecked.
  ASSERT_FALSE(ifRanges.empty());
  // The server offers both an ETag and a date. If-Range carries the ETag, which the server
  // compares before it answers with a part and not with the whole file.
  for (auto& v : ifRanges) EXPECT_EQ(v, "\"v1\"") << "the strong ETag names the file";
}

TEST_F(ResumeTest, AFileChangedDuringTheDownloadIsRefusedAndTheNextRunStartsAgain) {
  const std::string before = testing::RandomBytes(600000, 36);
  const std::string after = testing::RandomBytes(600000, 37);
  FileServer server(before, FileServer::Mode::Gate);
  server.SetValidators("\"a\"", "");
  server.SetGate(300000);
  {
    LogCapture log;
    auto d = Make(server.Url(), 1);
    Watcher w(*d);
    d->Start();
    server.WaitGateReached();
    // The file is replaced while the first answer is held at the gate. After the release it would
    // be too late, as the old content might already have come through whole.
    server.Replace(after, "\"b\"");
    server.Release();  // the answer under way is cut: the next one asks If-Range "a"
    ASSERT_TRUE(w.WaitEnd());
    d->Stop();
    EXPECT_EQ(w.finished, 0);
    EXPECT_EQ(w.exceptions, 1);
    EXPECT_NE(w.error.find("changed on the server"), std::string::npos) << w.error;
    EXPECT_FALSE(fs::exists(dir + "file.bin"));
  }
  server.SetGate(-1);
  LogCapture log;
  // Two threads this time: the decision to start again must be made, and logged, once for the
  // download and not once per thread.
  auto d = Make(server.Url(), 2);
  Watcher w(*d);
  w.Run();
  ASSERT_EQ(w.finished, 1) << w.error;
  EXPECT_TRUE(testing::ReadFile(dir + "file.bin") == after);
  EXPECT_EQ(log.Count("starting again from the first byte"), 1);
}

TEST_F(ResumeTest, AnotherVersionTagStartsAgainTheSameVersionResumes) {
  struct Case {
    const char* name;
    std::string first, second;
    bool startsAgain;
  } cases[] = {{"same version", "3", "3", false}, {"new version", "3", "4", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    const std::string before = testing::RandomBytes(600000, 38);
    const std::string after = c.startsAgain ? testing::RandomBytes(600000, 39) : before;
    {
      FileServer first(before, FileServer::Mode::Gate);  // no validators: only the tag tells
      auto d = Make(first.Url(), 1);
      // The tag has to be set before the start, because it is kept with the side files. The second
      // Download is a new object and can learn the first one's tag only from the folder.
      d->SetVersionTag(c.first);
      StopHalfWay(*d, first, 400000);
    }
    LogCapture log;
    FileServer second(after);
    auto d = Make(second.Url(), 1);
    d->SetVersionTag(c.second);
    Watcher w(*d);
    w.Run();
    ASSERT_EQ(w.finished, 1) << w.error;
    EXPECT_TRUE(testing::ReadFile(dir + "file.bin") == after);
    EXPECT_EQ(log.Count("starting again from the first byte"), c.startsAgain ? 1 : 0);
  }
}

TEST_F(ResumeTest, BlockListWithoutPartialFileFails) {
  std::string content = testing::RandomBytes(600000, 8);
  Interrupted(content, {0});
  // The list now says that block 0 is finished while its bytes are gone. Going on would leave a
  // hole in the result, so the connection step has to fail.
  fs::remove(dir + "file.bin.tfg");
  FileServer server(content);
  auto d = Make(server.Url());
  Watcher w(*d);
  // Run is not used here because it stops the download at the end, and isStarted has to be read
  // before that.
  d->Start();
  ASSERT_TRUE(w.WaitEnd());
  EXPECT_TRUE(d->isStarted()) << "a failed connection step leaves the download started";
  d->Stop();
  EXPECT_EQ(w.exceptions, 1);
  EXPECT_NE(w.error.find("file.bin.tfg"), std::string::npos) << w.error;
  EXPECT_FALSE(d->finish.load());
}

// ---------------------------------------------------------------------------
// Failures.

// The side files after a refused download: the partial file all zero, every
// block still pending.
void ExpectUntouched(const std::string& dir, size_t length) {
  EXPECT_EQ(testing::ReadFile(dir + "file.bin.tfg"), std::string(length, '\0'));
  for (auto& line : Lines(testing::ReadFile(dir + "file.bin.cfg"))) EXPECT_EQ(line.back(), '0') << line;
}

TEST_F(DownloadTest, WrongRangeOrTotalNeverCorruptsThePartialFile) {
  struct Case {
    FileServer::Mode mode;
    const char* why;
  } cases[] = {{FileServer::Mode::WrongRange, "Content-Range"}, {FileServer::Mode::WrongTotal, "/600001"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(dir);
    FileServer server(testing::RandomBytes(600000, 9), c.mode);
    auto d = Make(server.Url(), 3);
    Watcher w(*d);
    w.Run();
    EXPECT_EQ(w.finished, 0);
    // Three threads can meet the bad answer, yet the download reports one failure.
    EXPECT_EQ(w.exceptions, 1);
    EXPECT_NE(w.error.find("refused"), std::string::npos) << w.error;
    EXPECT_NE(w.error.find(c.why), std::string::npos) << w.error;
    // The report comes from one of the download's own threads, so a subscriber has to lock what it
    // shares with the caller.
    EXPECT_NE(w.exceptionThread, std::this_thread::get_id());
    ExpectUntouched(dir, 600000);
    EXPECT_FALSE(fs::exists(dir + "file.bin"));
  }
}

TEST_F(DownloadTest, ServerThatIgnoresRangesIsFetchedInOneStream) {
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    fs::remove_all(dir);
    LogCapture log;
    const std::string content = testing::RandomBytes(3 * P + 5000, 30);
    FileServer server(content, FileServer::Mode::IgnoreRange);
    auto d = Make(server.Url(), threads);
    Watcher w(*d);
    // An answer that ignores the range starts at byte 0 whatever was asked, so with three threads
    // only one may write it, and the others have to leave their shares to it.
    w.Run();
    ASSERT_EQ(w.finished, 1) << w.error;
    EXPECT_EQ(testing::ReadFile(dir + "file.bin"), content);
    EXPECT_EQ(testing::ListFolder(dir), std::vector<std::string>{"file.bin"});
    EXPECT_EQ(log.Count("ignores byte ranges"), 1) << "said once, by the thread that streams";
    EXPECT_EQ(d->FinishedRate(), 100);
  }
}

TEST_F(DownloadTest, ServerErrorsAndTooManyRequestsAreRetriedWithBackOff) {
  // 429 is a client error by its number, but like the 5xx answers it may pass, so it is tried
  // again.
  for (int status : {500, 503, 429}) {
    SCOPED_TRACE(status);
    fs::remove_all(dir);
    LogCapture log;
    const std::string content = testing::RandomBytes(600000, 31);
    FileServer server(content, FileServer::Mode::FailFirst);  // each request fails once
    server.SetFailStatus(status);
    auto d = Make(server.Url(), 1);
    Download::Tuning tuning;
    tuning.retryDelay = 1ms;
    d->SetTuning(tuning);
    Watcher w(*d);
    w.Run();
    ASSERT_EQ(w.finished, 1) << w.error;
    EXPECT_EQ(testing::ReadFile(dir + "file.bin"), content);
    EXPECT_EQ(server.FailedOnce(), 2) << "the header request and the one for the file";
    EXPECT_EQ(server.Requests(), 2 * 2) << "each of them twice";
    EXPECT_EQ(log.Count("HTTP " + std::to_string(status)), server.FailedOnce()) << "every failure logged";
  }
}

TEST_F(DownloadTest, ServerErrorsRetriedUntilTheAttemptsRunOut) {
  LogCapture log;
  FileServer server(testing::RandomBytes(1000, 32), FileServer::Mode::Block500);
  auto d = Make(server.Url());
  Download::Tuning tuning;
  tuning.retryDelay = 1ms;
  // Counts the tries after the first one, so 2 makes three attempts.
  tuning.readRetries = 2;
  d->SetTuning(tuning);
  Watcher w(*d);
  w.Run();
  EXPECT_EQ(w.exceptions, 1);
  EXPECT_NE(w.error.find("given up after 3 attempts: HTTP 500"), std::string::npos) << w.error;
  // One header request, which this mode lets through, and three attempts at the file.
  EXPECT_EQ(server.Requests(), 1 + 3);
}

TEST_F(DownloadTest, Http500FailsTheHeaderRequestOrTheBlock) {
  for (auto mode : {FileServer::Mode::Http500, FileServer::Mode::Block500}) {
    SCOPED_TRACE(static_cast<int>(mode));
    fs::remove_all(dir);
    FileServer server(testing::RandomBytes(3 * 1024 * 1024, 10), mode);
    auto d = Make(server.Url(), 8);
    Download::Tuning tuning;
    tuning.retryDelay = 1ms;  // 500 is tried again before it fails the download
    d->SetTuning(tuning);
    Watcher w(*d);
    w.Run();
    EXPECT_EQ(w.finished, 0);
    EXPECT_EQ(w.exceptions, 1) << "one report however many blocks fail";
    EXPECT_NE(w.error.find("500"), std::string::npos) << w.error;
    EXPECT_TRUE(d->HasFailed());
    if (mode == FileServer::Mode::Http500) {
      // The header request itself failed, so the download never got as far as creating its side
      // files. In the other mode they exist but hold nothing.
      EXPECT_FALSE(fs::exists(dir + "file.bin.cfg"));
    } else {
      ExpectUntouched(dir, 3 * 1024 * 1024);
    }
  }
}

TEST_F(DownloadTest, CutConnectionIsResumedFromTheByteReached) {
  std::vector<std::string> errors;
  std::mutex errorsMutex;
  Log::SetSink([&](bool error, std::string_view line) {
    std::lock_guard lock(errorsMutex);
    if (error) errors.emplace_back(line);
  });
  std::string content = testing::RandomBytes(600000, 11);
  FileServer server(content, FileServer::Mode::CutOnce);
  auto d = Make(server.Url(), 1);  // one answer for the whole file
  Watcher w(*d);
  w.Run();
  // Removes the sink, which refers to the locals above, before `errors` is read without the lock.
  Log::Reset();
  ASSERT_EQ(w.finished, 1) << w.error;
  EXPECT_EQ(testing::ReadFile(dir + "file.bin"), content);
  EXPECT_EQ(server.RangedRequests(), 2) << "cut once, resumed once";
  // The second request goes on at the exact byte where the first was cut, not at the start of that
  // block, so the two answers add up to the file's length.
  EXPECT_EQ(server.BytesSent(), 600000) << "no byte fetched twice";
  ASSERT_EQ(errors.size(), 1u);
  // A search that may match only at position 0 tests for a prefix.
  for (auto& e : errors) EXPECT_EQ(e.rfind("DownloadBlockERR:", 0), 0u) << e;
  EXPECT_EQ(*std::max_element(w.rates.begin(), w.rates.end()), 100);
}

TEST_F(DownloadTest, BlockCutEveryTimeIsGivenUp) {
  Log::SetSink([](bool, std::string_view) {});
  FileServer server(testing::RandomBytes(1000, 12), FileServer::Mode::CutAlways);
  auto d = Make(server.Url());
  Download::Tuning tuning;
  tuning.readRetries = 2;
  tuning.retryDelay = 1ms;
  d->SetTuning(tuning);
  Watcher w(*d);
  w.Run();
  Log::Reset();
  EXPECT_EQ(w.exceptions, 1);
  EXPECT_NE(w.error.find("given up after 3 attempts"), std::string::npos) << w.error;
  EXPECT_EQ(server.RangedRequests(), 3);
  // One block from byte 0 to 999, still pending after three cut attempts, so that a later run
  // fetches it again.
  EXPECT_EQ(testing::ReadFile(dir + "file.bin.cfg"), "0,999,0\n");
}

TEST_F(DownloadTest, StalledServerFailsTheBlock) {
  Log::SetSink([](bool, std::string_view) {});
  FileServer server(testing::RandomBytes(600000, 13), FileServer::Mode::Stall);
  auto d = Make(server.Url());
  Download::Tuning tuning;
  // Bounds how long a connection may stay silent. With no retries allowed the first stall already
  // ends the download, which keeps the test short.
  tuning.stallTimeout = 200ms;
  tuning.readRetries = 0;
  d->SetTuning(tuning);
  Watcher w(*d);
  w.Run();
  Log::Reset();
  EXPECT_EQ(w.exceptions, 1);
  EXPECT_NE(w.error.find("given up after 1 attempts"), std::string::npos) << w.error;
  // The answer stalled half way: the blocks past it are still to fetch.
  EXPECT_EQ(Lines(testing::ReadFile(dir + "file.bin.cfg")).back().back(), '0');
}

TEST_F(DownloadTest, StopInterruptsWithoutReportAndKeepsSideFiles) {
  FileServer server(testing::RandomBytes(3 * 1024 * 1024, 14), FileServer::Mode::Stall);
  auto d = Make(server.Url(), 4);
  Watcher w(*d);
  d->Start();
  // Makes sure the connection step is done and some bytes are written, so that Stop has a transfer
  // under way to interrupt.
  ASSERT_TRUE(w.WaitProgress());
  d->Stop();
  // A stop by the caller is neither an end nor a failure, so no event reports it. Code that waits
  // for one of the two must not count on Stop to wake it.
  EXPECT_EQ(w.exceptions, 0) << w.error;
  EXPECT_EQ(w.finished, 0);
  EXPECT_FALSE(d->isStarted());
  EXPECT_EQ(testing::ListFolder(dir), (std::vector<std::string>{"file.bin.cfg", "file.bin.tfg", "file.bin.vfg"}));
}

TEST_F(DownloadTest, HostileDispositionIsRefusedAndNothingIsWritten) {
  // Names that would leave the folder or enter another one. The four backslashes are two in the
  // header, and the quoted form there turns them into one in the name.
  for (std::string name : {"../evil.bin", "/tmp/evil.bin", "sub/evil.bin", "sub\\\\evil.bin", "..", ""}) {
    SCOPED_TRACE(name);
    fs::remove_all(dir);
    FileServer server(testing::RandomBytes(1000, 15));
    server.SetDisposition("attachment; filename=\"" + name + "\"");
    auto d = Make(server.Url());
    Watcher w(*d);
    w.Run();
    EXPECT_EQ(w.exceptions, 1);
    EXPECT_NE(w.error.find("refused"), std::string::npos) << w.error;
    EXPECT_TRUE(testing::ListFolder(dir).empty());
    // Looks one level up as well, where "../evil.bin" would have landed.
    EXPECT_EQ(testing::ListFolder(temp.Path()), std::vector<std::string>{"downloads"});
    EXPECT_EQ(server.RangedRequests(), 0);
  }
}

// A 5 GiB file, sparse on both sides, of which only the blocks around 2^31,
// around 2^32 and at the end are still to fetch.
TEST_F(DownloadTest, FilesOf5GiBAreResumedWith64BitOffsets) {
  // The 64-bit type has to be applied before the shift, since 5 << 30 does not fit in an int.
  const int64_t length = int64_t{5} << 30;
  const fs::path source = temp.Path() / "source.bin";
  {
    std::ofstream(source, std::ios::binary).close();
    fs::resize_file(source, static_cast<uintmax_t>(length));
  }
  auto layout = Lines(Download::BlockList(length));
  // Block 8191 runs from 2147221504 to 2147483648, which is 2^31, and block 16383 ends at 2^32 in
  // the same way. An offset cut to 32 bits, signed or unsigned, would go wrong in one of them.
  const std::set<size_t> pending = {8191, 16383, layout.size() - 1};
  std::string list;
  int64_t missing = 0;
  std::vector<std::pair<int64_t, std::string>> expected;
  {
    // Opening for reading as well keeps the file as it is. With `out` alone the stream would
    // truncate it and lose the 5 GiB length.
    std::fstream out(source, std::ios::binary | std::ios::in | std::ios::out);
    for (size_t i = 0; i < layout.size(); ++i) {
      bool todo = pending.count(i) > 0;
      // The other blocks are marked finished. They are zero in the source and in the partial file
      // alike, so the resumed file is right without 5 GiB being sent.
      list += layout[i].substr(0, layout[i].size() - 1) + (todo ? "0" : "1") + "\n";
      if (!todo) continue;
      long long start = 0;
      long long end = 0;
      std::sscanf(layout[i].c_str(), "%lld,%lld", &start, &end);
      std::string bytes = testing::RandomBytes(static_cast<size_t>(end - start + 1), static_cast<uint32_t>(i));
      out.seekp(start);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      expected.emplace_back(start, std::move(bytes));
      // No shared byte is taken off here, because no two of the three pending blocks are
      // neighbours.
      missing += end - start + 1;
    }
  }
  fs::create_directories(dir);
  {
    // resize_file needs a file that exists, so an empty one is created first and then stretched to
    // its full length.
    std::ofstream(dir + "file.bin.tfg", std::ios::binary).close();
    fs::resize_file(dir + "file.bin.tfg", static_cast<uintmax_t>(length));
  }
  testing::WriteFile(dir + "file.bin.cfg", list);

  FileServer server(FileServer::OnDisk{source});
  auto d = Make(server.Url(), 1);  // nothing split: what is asked for is exactly what comes
  Watcher w(*d);
  w.Run();
  ASSERT_EQ(w.finished, 1) << w.error;
  EXPECT_EQ(d->ContentLength(), length);
  EXPECT_EQ(server.BytesSent(), missing);
  EXPECT_EQ(fs::file_size(dir + "file.bin"), static_cast<uintmax_t>(length));
  std::ifstream in(dir + "file.bin", std::ios::binary);
  // Only the three fetched blocks are read back, since comparing all 5 GiB would take too long.
  // The size check above covers the rest of the layout.
  for (auto& [start, bytes] : expected) {
    SCOPED_TRACE(start);
    std::string got(bytes.size(), '\0');
    in.seekg(start);
    in.read(got.data(), static_cast<std::streamsize>(got.size()));
    EXPECT_TRUE(got == bytes);
  }
  EXPECT_EQ(testing::ListFolder(dir), std::vector<std::string>{"file.bin"});
}

TEST_F(DownloadTest, InvalidThreadCountFailsAfterConnected) {
  // The values just outside the allowed 1 to 100, both ends of which are run by FreshCases.
  for (int threads : {0, 101}) {
    SCOPED_TRACE(threads);
    FileServer server(testing::RandomBytes(1000, 16));
    auto d = Make(server.Url(), threads);
    Watcher w(*d);
    w.Run();
    // The count is checked after the connection step, so Connected is still reported, but before
    // any side file is made.
    EXPECT_EQ(w.connected, 1);
    EXPECT_EQ(w.exceptions, 1);
    // Chinese for "invalid number of threads". The text is compared whole, so it has to change
    // here together with the download's message.
    EXPECT_EQ(w.error, "无效的线程数量");
    EXPECT_TRUE(testing::ListFolder(dir).empty());
  }
}

TEST_F(DownloadTest, NoServerFailsTheConnectionStep) {
  int port = 0;
  {
    FileServer probe("");  // a port that was free a moment ago and is closed now
    port = std::stoi(probe.Url().substr(17, probe.Url().find('/', 17) - 17));
  }
  auto d = Make("http://127.0.0.1:" + std::to_string(port) + "/files/file.bin");
  Watcher w(*d);
  w.Run();
  EXPECT_EQ(w.connected, 0);
  EXPECT_EQ(w.exceptions, 1);
  EXPECT_NE(w.error.find("127.0.0.1"), std::string::npos) << w.error;
}

// ---------------------------------------------------------------------------
// Expected content (a manifest's length and SHA-256).

TEST_F(DownloadTest, AFileThatIsNotTheExpectedOneIsNeverNamedAndIsFetchedOnceMore) {
  const std::string good = testing::RandomBytes(600000, 51);
  std::string bad = good;
  // Flips one bit and keeps the length, so that only the digest can tell the two files apart.
  bad[123456] ^= 1;
  struct Case {
    const char* name;
    bool goodOnSecondFetch;
  } cases[] = {{"right the second time", true}, {"wrong every time", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    LogCapture log;
    FileServer server(bad);
    auto d = Make(server.Url(), 3);
    d->SetExpectedContent({static_cast<int64_t>(good.size()), Sha256Of(good)});
    // What a file named after the download looks like at the refusal.
    std::vector<std::string> atRefusal;
    d->Exception.Subscribe([&](Download&, const std::exception&) {
      // Taken while the refusal is being reported, which shows that the files are already removed
      // when subscribers hear of it. With two refusals the second listing replaces the first.
      atRefusal = testing::ListFolder(dir);
      // Puts the right file in place during the report, before the download is fetched again.
      if (c.goodOnSecondFetch) server.Replace(good);
    });
    DownloadResult result = RunDownloadToEnd(*d, "file.bin", true);
    EXPECT_TRUE(atRefusal.empty()) << "neither the file nor its side files stay";
    EXPECT_EQ(log.Count("the downloaded file is refused: its SHA-256 is " + Sha256Of(bad)), c.goodOnSecondFetch ? 1 : 2);
    EXPECT_EQ(log.Count("fetching " + server.Url() + " again from its first byte"), 1);
    if (c.goodOnSecondFetch) {
      ASSERT_EQ(result.outcome, DownloadOutcome::Finished) << result.error;
      EXPECT_TRUE(testing::ReadFile(dir + "file.bin") == good);
    } else {
      EXPECT_EQ(result.outcome, DownloadOutcome::Failed);
      EXPECT_NE(result.error.find("the server's file is not the one described"), std::string::npos) << result.error;
      EXPECT_TRUE(testing::ListFolder(dir).empty());
      EXPECT_FALSE(d->RetryRefusedContent()) << "fetched once more, not again and again";
    }
    // Two complete fetches, 1200000 bytes: nothing of the refused file is reused.
    EXPECT_EQ(server.BytesSent(), static_cast<int64_t>(2 * good.size()));
  }
}

TEST_F(DownloadTest, AServerFileOfAnotherLengthIsRefusedBeforeAnyBlock) {
  const std::string content = testing::RandomBytes(300000, 52);
  FileServer server(content);
  auto d = Make(server.Url(), 2);
  // One byte more than the server has. The mismatch shows in the connection step, so the refusal
  // costs no request for content.
  d->SetExpectedContent({static_cast<int64_t>(content.size()) + 1, ""});
  DownloadResult result = RunDownloadToEnd(*d, "file.bin", true);
  EXPECT_EQ(result.outcome, DownloadOutcome::Failed);
  EXPECT_NE(result.error.find("has 300000 bytes, but 300001 are expected"), std::string::npos) << result.error;
  EXPECT_EQ(server.RangedRequests(), 0);
  EXPECT_TRUE(testing::ListFolder(dir).empty());
}

// A resume against a server that gives no validator cannot tell that the
// file changed between the runs; its digest does, and the file is fetched
// again whole.
TEST_F(ResumeTest, AResumeMixingTwoFilesWithoutValidatorsIsCaughtByTheDigest) {
  const std::string before = testing::RandomBytes(600000, 53);
  const std::string after = testing::RandomBytes(600000, 54);
  {
    FileServer first(before, FileServer::Mode::Gate);
    auto d = Make(first.Url(), 1);
    // Leaves the first block of the old file marked finished. The new file has the same length, so
    // neither the length nor a validator stops the resume, and the first result mixes the two
    // files.
    StopHalfWay(*d, first, 400000);
  }
  LogCapture log;
  FileServer second(after);
  auto d = Make(second.Url(), 1);
  d->SetExpectedContent({static_cast<int64_t>(after.size()), Sha256Of(after)});
  DownloadResult result = RunDownloadToEnd(*d, "file.bin", true);
  ASSERT_EQ(result.outcome, DownloadOutcome::Finished) << result.error;
  EXPECT_TRUE(testing::ReadFile(dir + "file.bin") == after);
  // The log gives the likely reason for the mismatch, as a wrong digest alone does not say that an
  // earlier run supplied part of the bytes.
  EXPECT_EQ(log.Count("part of it was resumed from an earlier run, and the server gives no ETag or Last-Modified"), 1);
  EXPECT_EQ(testing::ListFolder(dir), std::vector<std::string>{"file.bin"});
}

}  // namespace
}  // namespace quandelle
