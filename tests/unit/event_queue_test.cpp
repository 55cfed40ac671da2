/*
 * Checks fw::EventQueue: offers for a name made before anyone listens are held and returned by
 * listen() in arrival order, later offers go out at once, page_changed() makes names wait for a
 * fresh listen(), and held events are bounded.
 */
#include <gtest/gtest.h>

#include "fw/event_queue.hpp"

TEST(EventQueue, EventsBeforeListeningAreKeptInOrderPerName) {
  fw::EventQueue q;
  EXPECT_FALSE(q.offer("a://x", 1));
  EXPECT_FALSE(q.offer("b://y", 2));
  EXPECT_FALSE(q.offer("a://x", 3));
  auto ready = q.listen("a://x");
  ASSERT_EQ(ready.size(), 2u);
  EXPECT_EQ(ready[0].second, 1);
  EXPECT_EQ(ready[1].second, 3);
  EXPECT_EQ(q.pending(), 1u);        // b://y waits for its own listener
  EXPECT_TRUE(q.offer("a://x", 4));  // now sent at once
}

TEST(EventQueue, ANewPageListensAgainAndGetsWhatCameMeanwhile) {
  fw::EventQueue q;
  (void)q.listen("a://x");
  q.page_changed();
  EXPECT_FALSE(q.offer("a://x", 5));
  auto ready = q.listen("a://x");
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].second, 5);
}

TEST(EventQueue, QueueIsBoundedDroppingTheOldest) {
  fw::EventQueue q;
  for (int i = 0; i < 300; ++i) (void)q.offer("a://x", i);
  auto ready = q.listen("a://x");
  ASSERT_EQ(ready.size(), fw::EventQueue::kMaxPending);
  // 300 offers keep only the last kMaxPending, so the first one kept is number 300 minus
  // kMaxPending.
  EXPECT_EQ(ready.front().second, 300 - static_cast<int>(fw::EventQueue::kMaxPending));
}
