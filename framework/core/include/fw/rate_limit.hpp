// A bound on how often something may happen: a burst of `burst` at once,
// then one more every `interval_ms` (a token bucket). What pages can set off
// on the desktop without the user (links opened, notifications shown) goes
// through one, so that a page cannot flood the desktop.
#pragma once

#include <cstdint>
#include <mutex>

namespace fw {

class RateLimit {
 public:
  RateLimit(unsigned burst, std::uint64_t interval_ms) : burst_(burst), interval_ms_(interval_ms), tokens_(burst) {}

  // What one attempt at `now_ms` (a monotonic clock) comes to.
  struct Outcome {
    bool allowed = false;
    // True on the first refusal after a time of allowed attempts: the one
    // refusal worth a line in a log.
    bool first_refusal = false;
  };
  Outcome take(std::uint64_t now_ms);

  unsigned burst() const { return burst_; }
  std::uint64_t interval_ms() const { return interval_ms_; }

 private:
  const unsigned burst_;
  const std::uint64_t interval_ms_;
  std::mutex mutex_;
  unsigned tokens_;
  std::uint64_t last_ms_ = 0;
  bool started_ = false;
  bool refusing_ = false;
};

// Milliseconds of the monotonic clock.
std::uint64_t monotonic_ms();

}  // namespace fw
