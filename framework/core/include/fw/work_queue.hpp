// Worker threads fed from one queue. With one thread the queue runs its work
// in the order it was pushed, one item at a time: the program's commands that
// share a file and the keychain use that to stay off the main loop without
// overtaking each other.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fw {

class WorkQueue {
 public:
  // `name` prefixes the line written when a work item throws.
  WorkQueue(unsigned threads, std::string name);
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Any thread. Work pushed after stop() is dropped.
  void push(std::function<void()> work);
  // Runs what is queued, then joins the threads. Idempotent; not from one of
  // the queue's own threads.
  void stop();

 private:
  void loop();

  std::string name_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

}  // namespace fw
