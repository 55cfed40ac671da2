/*
 * Runs queued closures on a fixed set of threads started by the constructor, taking them from one
 * shared deque under a mutex and condition variable. stop, which the destructor also calls,
 * refuses new work, lets the threads drain the queue, and joins them.
 */
#include "fw/work_queue.hpp"

#include <cstdio>
#include <exception>
#include <utility>

namespace fw {

WorkQueue::WorkQueue(unsigned threads, std::string name) : name_(std::move(name)) {
  // A request for zero threads still gets one, so pushed work always runs.
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
}

WorkQueue::~WorkQueue() { stop(); }

void WorkQueue::push(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    // Work pushed after stop has begun is dropped without notice.
    if (stopping_) return;
    queue_.push_back(std::move(work));
  }
  ready_.notify_one();
}

void WorkQueue::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& thread : threads_)
    if (thread.joinable()) thread.join();
}

void WorkQueue::loop() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Threads exit only once the queue is empty, so work queued before stop still runs.
      if (queue_.empty()) return;  // stopping, and nothing is left
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // An exception is logged and swallowed, so one failing item cannot end its thread.
    try {
      work();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[fw] %s: work failed: %s\n", name_.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "[fw] %s: work failed\n", name_.c_str());
    }
  }
}

}  // namespace fw
