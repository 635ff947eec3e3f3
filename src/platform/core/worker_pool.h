// WorkerPool: a bounded set of worker threads for work that must not run on
// the main thread (requests: local file reads, HTTP transfers, decoding).
//
// Threads are started as work arrives, up to `maxThreads`, and then reused.
// Work comes in two lanes: local work (reading a file) and network work
// (waiting on a server). At most `maxNetwork` network tasks run at once, so
// local work, which the headless runner waits for before each frame, never
// queues behind a slow server.
//
// Owned by the engine (Engine::Workers()); a test may make its own. Submit
// may be called from any thread and never waits on a lock that a worker
// holds: it puts the task on a lock-free list and wakes a worker through a
// semaphore, so that a main thread handing work over on a busy machine is
// not put to sleep behind a worker that the scheduler took off its core.
// The destructor raises Stopping(), which ends
// every HTTP transfer in flight (the tasks pass it to the HTTP client), lets
// the tasks still queued run (seeing the stop, they end at once: a request
// still completes, as failed), and joins every thread. No thread outlives
// the pool.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include "platform/core/stop_signal.h"

namespace quandelle {

class WorkerPool {
 public:
  enum class Lane { Local, Network };
  using Task = std::function<void(StopSignal& stopping)>;

  explicit WorkerPool(size_t maxThreads = 8, size_t maxNetwork = 4);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`. An exception that escapes a task is logged as an error
  // line and ends that task only.
  void Submit(Lane lane, Task task);
  // Raised when the pool ends; tasks give it to the transfers they run.
  StopSignal& Stopping() { return stopping_; }
  // Threads started so far (never more than maxThreads).
  size_t ThreadCount() const;

 private:
  struct Submitted {
    Task task;
    Lane lane;
    Submitted* next;
  };

  void WorkerMain();
  // Moves the submitted tasks into the lanes in the order they came.
  void TakeSubmitted();       // mutex_ held
  bool TakeTask(Task& task, Lane& lane);  // mutex_ held

  const size_t maxThreads_;
  const size_t maxNetwork_;
  StopSignal stopping_;

  // Tasks submitted and not yet in a lane, newest first (a lock-free stack).
  std::atomic<Submitted*> submitted_{nullptr};
  std::atomic<size_t> waiting_{0};  // tasks submitted and not yet taken by a thread
  std::atomic<size_t> idle_{0};     // threads waiting for the semaphore
  // One release per task submitted (and on the way out, one per thread
  // leaving); a thread woken without work waits again.
  std::counting_semaphore<> wake_{0};
  std::atomic<bool> ending_{false};

  mutable std::mutex threadsMutex_;  // guards threads_; never taken by a worker
  std::vector<std::thread> threads_;

  std::mutex mutex_;  // guards the lanes and runningNetwork_; taken by workers only
  std::deque<Task> local_;
  std::deque<Task> network_;
  size_t runningNetwork_ = 0;  // network tasks running
};

}  // namespace quandelle
