// The worker pool: bounded threads, the network lane's limit, a task that
// throws, and the end of the pool (stop raised, queued work still run,
// threads joined).
#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log.h"

namespace quandelle {
namespace {

// A latch the tasks wait on until the test opens it.
class Latch {
 public:
  void Arrive() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void WaitArrived(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return arrived_ >= count; });
  }
  int Arrived() {
    std::lock_guard lock(mutex_);
    return arrived_;
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

TEST(WorkerPool, ThreadsAndNetworkTasksStayWithinTheirBounds) {
  Latch latch;
  std::atomic<int> done{0};
  {
    WorkerPool pool(3, 2);
    for (int i = 0; i < 6; ++i) {
      pool.Submit(WorkerPool::Lane::Network, [&](StopSignal&) {
        latch.Arrive();
        ++done;
      });
    }
    latch.WaitArrived(2);
    EXPECT_EQ(latch.Arrived(), 2) << "two network tasks at a time";
    // The third thread is free for local work while the network lane is full.
    Latch local;
    pool.Submit(WorkerPool::Lane::Local, [&](StopSignal&) { local.Arrive(); });
    local.WaitArrived(1);
    local.Open();
    EXPECT_LE(pool.ThreadCount(), 3u);
    latch.Open();
  }  // joins: every queued task has run
  EXPECT_EQ(done.load(), 6);
}

TEST(WorkerPool, AThrowingTaskIsLoggedAndThePoolGoesOn) {
  std::vector<std::string> errors;
  std::mutex mutex;
  Log::SetSink([&](bool error, std::string_view line) {
    std::lock_guard lock(mutex);
    if (error) errors.emplace_back(line);
  });
  std::atomic<bool> after{false};
  {
    WorkerPool pool(1, 1);
    pool.Submit(WorkerPool::Lane::Local, [](StopSignal&) { throw std::runtime_error("broken task"); });
    pool.Submit(WorkerPool::Lane::Local, [&](StopSignal&) { after = true; });
  }
  Log::Reset();
  EXPECT_TRUE(after.load());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("broken task"), std::string::npos) << errors[0];
}

TEST(WorkerPool, TheEndRaisesTheStopThatRunningAndQueuedTasksSee) {
  Latch started;
  std::atomic<int> sawStop{0};
  {
    WorkerPool pool(1, 1);
    pool.Submit(WorkerPool::Lane::Network, [&](StopSignal& stop) {
      started.Arrive();  // opened below, before the pool ends
      if (stop.WaitFor(std::chrono::seconds(20))) ++sawStop;
    });
    pool.Submit(WorkerPool::Lane::Network, [&](StopSignal& stop) {
      if (stop.Requested()) ++sawStop;
    });
    started.Open();
    started.WaitArrived(1);
  }
  EXPECT_EQ(sawStop.load(), 2);
}

}  // namespace
}  // namespace quandelle
