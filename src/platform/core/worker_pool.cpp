#include "platform/core/worker_pool.h"

#include <algorithm>
#include <exception>
#include <string>

#include "platform/core/log.h"

namespace quandelle {

WorkerPool::WorkerPool(size_t maxThreads, size_t maxNetwork)
    : maxThreads_(std::max<size_t>(1, maxThreads)), maxNetwork_(std::max<size_t>(1, maxNetwork)) {}

WorkerPool::~WorkerPool() {
  size_t threads;
  {
    std::lock_guard lock(threadsMutex_);
    ending_ = true;
    threads = threads_.size();
  }
  stopping_.Request();
  // Every thread that waits wakes; each one that leaves wakes another, so
  // that a thread which went back to sleep behind a full network lane
  // leaves too once the lanes are empty.
  wake_.release(static_cast<std::ptrdiff_t>(threads));
  // No thread is started once ending_ is set, so the list stays as it is.
  for (std::thread& thread : threads_) thread.join();
  for (Submitted* s = submitted_.exchange(nullptr); s;) delete std::exchange(s, s->next);
}

size_t WorkerPool::ThreadCount() const {
  std::lock_guard lock(threadsMutex_);
  return threads_.size();
}

void WorkerPool::Submit(Lane lane, Task task) {
  ++waiting_;
  // A new thread only when the waiting threads cannot take all the queued
  // work; a network task over its lane's limit waits for a running one.
  if (waiting_.load() > idle_.load()) {
    std::lock_guard lock(threadsMutex_);
    if (!ending_ && threads_.size() < maxThreads_) {
      try {
        threads_.emplace_back([this] { WorkerMain(); });
      } catch (...) {
        // With no thread at all the task would never run: it is not taken.
        if (threads_.empty()) {
          --waiting_;
          throw;
        }
      }
    }
  }
  auto* node = new Submitted{std::move(task), lane, submitted_.load(std::memory_order_relaxed)};
  while (!submitted_.compare_exchange_weak(node->next, node, std::memory_order_release, std::memory_order_relaxed)) {
  }
  // One task wants one thread. The one woken either takes it, or finds it
  // taken by a thread that was not waiting, or finds the network lane full
  // (the thread that ends a network task then takes the next one itself):
  // no task is left queued while a thread that could run it sleeps.
  wake_.release();
}

void WorkerPool::TakeSubmitted() {
  Submitted* newest = submitted_.exchange(nullptr, std::memory_order_acquire);
  std::vector<Submitted*> inOrder;
  for (; newest; newest = newest->next) inOrder.push_back(newest);
  for (auto it = inOrder.rbegin(); it != inOrder.rend(); ++it) {
    (*it)->lane == Lane::Local ? local_.push_back(std::move((*it)->task)) : network_.push_back(std::move((*it)->task));
    delete *it;
  }
}

bool WorkerPool::TakeTask(Task& task, Lane& lane) {
  TakeSubmitted();
  if (!local_.empty()) {
    task = std::move(local_.front());
    local_.pop_front();
    lane = Lane::Local;
  } else if (!network_.empty() && runningNetwork_ < maxNetwork_) {
    task = std::move(network_.front());
    network_.pop_front();
    lane = Lane::Network;
    ++runningNetwork_;
  } else {
    return false;
  }
  --waiting_;
  return true;
}

void WorkerPool::WorkerMain() {
  for (;;) {
    Task task;
    Lane lane = Lane::Local;
    bool leave = false;
    {
      std::lock_guard lock(mutex_);
      if (!TakeTask(task, lane))
        leave = ending_ && local_.empty() && network_.empty() && !submitted_.load();
    }
    if (leave) {
      wake_.release();
      return;
    }
    if (!task) {
      ++idle_;
      wake_.acquire();
      --idle_;
      continue;
    }
    try {
      task(stopping_);
    } catch (const std::exception& e) {
      Log::Error(std::string("worker task failed: ") + e.what());
    } catch (...) {
      Log::Error("worker task failed");
    }
    task = nullptr;  // what it holds is released outside the lock
    if (lane == Lane::Network) {
      std::lock_guard lock(mutex_);
      --runningNetwork_;
    }
  }
}

}  // namespace quandelle
