// The worker pool: bounded threads, the network lane's limit, a task that
// throws, every task run while the pool lives, and the end of the pool
// (stop raised, queued work still run, every thread woken and joined).
#include "platform/core/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/log.h"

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
  // Waits at most `limit` for Open; whether it came.
  bool WaitOpen(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return open_; });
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

TEST(WorkerPool, EveryTaskRunsWhileThePoolLives) {
  // Tasks from several threads at once, both lanes, each waited for with
  // the pool alive: a wake-up lost between a submit and an idle thread
  // leaves a task queued until the pool ends, and the wait runs out.
  constexpr int kSubmitters = 4;
  constexpr int kEach = 300;
  std::mutex mutex;
  std::condition_variable ran;
  int count = 0;
  WorkerPool pool(4, 2);
  std::vector<std::thread> submitters;
  for (int t = 0; t < kSubmitters; ++t) {
    submitters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto lane = (i + t) % 3 == 0 ? WorkerPool::Lane::Network : WorkerPool::Lane::Local;
        pool.Submit(lane, [&](StopSignal&) {
          std::lock_guard lock(mutex);
          ++count;
          ran.notify_all();
        });
      }
    });
  }
  for (std::thread& t : submitters) t.join();
  std::unique_lock lock(mutex);
  EXPECT_TRUE(ran.wait_for(lock, std::chrono::seconds(30), [&] { return count == kSubmitters * kEach; }))
      << count << " of " << kSubmitters * kEach << " tasks ran";
}

TEST(WorkerPool, TheEndWakesEveryThreadWaitingBehindTheNetworkLane) {
  // Six threads, one network task at a time: five threads wait idle while
  // two network tasks queue behind the one running. When the pool ends, the
  // running task sees the stop, the queued ones run one after another, and
  // every waiting thread must be woken to leave, however the wake-ups and
  // the queued tasks interleave: many rounds, each ended on a thread of its
  // own and waited for with a bound, so that a thread left asleep fails the
  // test instead of hanging it.
  constexpr int kRounds = 300;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Latch network;
    Latch local;
    auto networkRan = std::make_shared<std::atomic<int>>(0);
    auto pool = std::make_unique<WorkerPool>(6, 1);
    pool->Submit(WorkerPool::Lane::Network, [&network, networkRan](StopSignal& stop) {
      network.Arrive();
      stop.WaitFor(std::chrono::seconds(20));
      ++*networkRan;
    });
    network.WaitArrived(1);
    for (int i = 0; i < 5; ++i) {
      pool->Submit(WorkerPool::Lane::Local, [&local](StopSignal&) { local.Arrive(); });
    }
    local.WaitArrived(5);
    ASSERT_EQ(pool->ThreadCount(), 6u);
    for (int i = 0; i < 2; ++i) pool->Submit(WorkerPool::Lane::Network, [networkRan](StopSignal&) { ++*networkRan; });
    network.Open();
    local.Open();

    auto ended = std::make_shared<Latch>();
    std::thread ending([pool = std::move(pool), ended]() mutable {
      pool.reset();
      ended->Open();
    });
    if (!ended->WaitOpen(std::chrono::seconds(20))) {
      ending.detach();  // a thread of the pool sleeps for good; the process ends with it
      FAIL() << "the pool's end did not return";
    }
    ending.join();
    EXPECT_EQ(networkRan->load(), 3);
  }
}

}  // namespace
}  // namespace quandelle
