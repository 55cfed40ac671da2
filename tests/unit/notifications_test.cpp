#include <gtest/gtest.h>

#include "notifications.hpp"
#include "tray.hpp"

namespace {

TEST(NotificationGate, DoNotDisturbHoldsBack) {
  const std::uint64_t now = 1'700'000'000'000;
  EXPECT_FALSE(notifications::held_back(0, now));
  EXPECT_TRUE(notifications::held_back(tray::kDndForever, now));
  EXPECT_TRUE(notifications::held_back(now + 1, now));
  EXPECT_FALSE(notifications::held_back(now, now));  // the deadline's own millisecond lets it through
  EXPECT_FALSE(notifications::held_back(now - 1, now));
  EXPECT_TRUE(notifications::held_back(now, 0));  // a clock before the epoch reads 0
  EXPECT_TRUE(notifications::held_back(tray::kDndForever, 0));
}

}  // namespace
