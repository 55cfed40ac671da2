/*
 * Tests of fw::WorkQueue. A queue with one thread runs items one at a time in the order they were
 * pushed. An item that throws, whether a std::runtime_error or a plain int, does not stop later
 * items from running. stop() runs every item already queued, and items pushed after stop() never
 * run.
 */
#include "fw/work_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(WorkQueue, OneThreadRunsWorkInPushOrderOneAtATime) {
  std::vector<int> order;
  std::atomic<int> running{0};
  bool overlapped = false;
  {
    fw::WorkQueue queue(1, "ordered");
    for (int i = 0; i < 50; ++i) {
      queue.push([&, i] {
        // fetch_add returns the count before this item, so a non-zero value means another item was
        // still inside its body.
        if (running.fetch_add(1) != 0) overlapped = true;
        // The first item is slow, so that later ones would overtake it on
        // a queue with more threads.
        if (i == 0) std::this_thread::sleep_for(20ms);
        order.push_back(i);
        running.fetch_sub(1);
      });
    }
    // order is read only after stop() and after the queue is destroyed at the end of this scope,
    // so no worker can still be appending to it.
    queue.stop();
  }
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(overlapped);
}

TEST(WorkQueue, AThrowingItemDoesNotStopTheQueue) {
  fw::WorkQueue queue(1, "ordered");
  std::promise<void> done;
  queue.push([] { throw std::runtime_error("boom"); });
  queue.push([] { throw 42; });
  queue.push([&] { done.set_value(); });
  EXPECT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
}

TEST(WorkQueue, StopRunsWhatIsQueuedAndDropsLaterWork) {
  std::atomic<int> ran{0};
  fw::WorkQueue queue(3, "pool");
  for (int i = 0; i < 20; ++i) queue.push([&] { ++ran; });
  queue.stop();
  EXPECT_EQ(ran.load(), 20);
  queue.push([&] { ++ran; });
  // A second stop() on a stopped queue must return without running the item pushed after the first
  // stop().
  queue.stop();
  EXPECT_EQ(ran.load(), 20);
}

}  // namespace
