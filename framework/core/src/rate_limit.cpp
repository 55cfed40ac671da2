/*
 * Hands out permits from a token bucket refilled by elapsed time, under one mutex, and flags the
 * first refusal of each run of refusals. monotonic_ms gives a steady millisecond clock that suits
 * the now_ms argument.
 */
#include "fw/rate_limit.hpp"

#include <chrono>

namespace fw {

RateLimit::Outcome RateLimit::take(std::uint64_t now_ms) {
  std::lock_guard lock(mutex_);
  // The first call only sets the refill origin, so the bucket starts with whatever tokens_ already
  // holds.
  if (!started_) {
    started_ = true;
    last_ms_ = now_ms;
  }
  if (now_ms > last_ms_ && interval_ms_ > 0) {
    // With an interval of 100 ms, a last refill at 1000 and now at 1250, this earns 2 tokens and
    // moves last_ms_ to 1200.
    const std::uint64_t earned = (now_ms - last_ms_) / interval_ms_;
    if (earned > 0) {
      tokens_ = static_cast<unsigned>(std::min<std::uint64_t>(burst_, tokens_ + earned));
      // Time not yet worth a token is kept for the next one.
      last_ms_ = tokens_ == burst_ ? now_ms : last_ms_ + earned * interval_ms_;
    }
  }
  if (tokens_ > 0) {
    --tokens_;
    refusing_ = false;
    return {true, false};
  }
  // Only the refusal that ends a run of successes reports first as true.
  const bool first = !refusing_;
  refusing_ = true;
  return {false, first};
}

std::uint64_t monotonic_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace fw
