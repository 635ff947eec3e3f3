#include "platform/core/worker_pool.h"

#include <algorithm>
#include <exception>
#include <string>

#include "platform/core/log.h"

namespace quandelle {

WorkerPool::WorkerPool(size_t maxThreads, size_t maxNetwork)
    : maxThreads_(std::max<size_t>(1, maxThreads)), maxNetwork_(std::max<size_t>(1, maxNetwork)) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  stopping_.Request();
  workReady_.notify_all();
  // No thread is started once ending_ is set, so the list stays as it is.
  for (std::thread& thread : threads_) thread.join();
}

size_t WorkerPool::ThreadCount() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void WorkerPool::Submit(Lane lane, Task task) {
  {
    std::lock_guard lock(mutex_);
    (lane == Lane::Local ? local_ : network_).push_back(std::move(task));
    // A new thread only when the waiting threads cannot take all the queued
    // work; a network task over its lane's limit waits for a running one.
    if (!ending_ && local_.size() + network_.size() > idle_ && threads_.size() < maxThreads_) {
      try {
        threads_.emplace_back([this] { WorkerMain(); });
      } catch (...) {
        // With no thread at all the task would never run: it is not taken.
        if (threads_.empty()) {
          (lane == Lane::Local ? local_ : network_).pop_back();
          throw;
        }
      }
    }
  }
  // One task wants one thread. The one woken either takes it, or finds it
  // taken by a thread that was not waiting, or finds the network lane full
  // (the end of a network task then wakes every waiting thread): no task is
  // left queued while a thread that could run it sleeps. The end of the
  // pool wakes them all.
  workReady_.notify_one();
}

bool WorkerPool::TakeTask(Task& task, Lane& lane) {
  if (!local_.empty()) {
    task = std::move(local_.front());
    local_.pop_front();
    lane = Lane::Local;
    return true;
  }
  if (!network_.empty() && runningNetwork_ < maxNetwork_) {
    task = std::move(network_.front());
    network_.pop_front();
    lane = Lane::Network;
    ++runningNetwork_;
    return true;
  }
  return false;
}

void WorkerPool::WorkerMain() {
  std::unique_lock lock(mutex_);
  for (;;) {
    Task task;
    Lane lane = Lane::Local;
    ++idle_;
    workReady_.wait(lock, [&] {
      bool runnable = !local_.empty() || (!network_.empty() && runningNetwork_ < maxNetwork_);
      return runnable || (ending_ && local_.empty() && network_.empty());
    });
    --idle_;
    if (!TakeTask(task, lane)) return;  // the pool ends and nothing is left
    lock.unlock();
    try {
      task(stopping_);
    } catch (const std::exception& e) {
      Log::Error(std::string("worker task failed: ") + e.what());
    } catch (...) {
      Log::Error("worker task failed");
    }
    task = nullptr;  // what it holds is released outside the lock
    lock.lock();
    if (lane == Lane::Network) {
      --runningNetwork_;
      // Every waiting thread, not one: once the pool ends, the threads that
      // wait behind a full network lane leave only when they see the queues
      // empty, and no other wake-up would reach them.
      workReady_.notify_all();
    }
  }
}

}  // namespace quandelle
