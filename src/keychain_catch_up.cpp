/*
 * OwedChanges keeps, per workspace id, only the last change asked, numbered by one sequence shared
 * by all ids. take_turn lets a try proceed only while its number is still the latest, and settle
 * folds each answer in, passing over stale or superseded ones. CatchUp runs `round` on its own
 * thread whenever due, doubling the wait while `round` reports more owed. later, now and again
 * only move the due time and wake that thread.
 */
#include "keychain_catch_up.hpp"

#include <algorithm>

#include "keychain_line.hpp"

namespace secure_tokens {

// ---------------------------------------------------------------------------
// What is owed.

std::uint64_t OwedChanges::ask(const std::string& id, std::optional<Entry> entry, std::string cause) {
  std::lock_guard lock(mutex_);
  Ask& ask = asks_[id];
  // Resetting drops the tries, refusals and trouble of the change this one replaces.
  ask = Ask{};
  ask.seq = ++last_seq_;
  ask.entry = std::move(entry);
  ask.cause = std::move(cause);
  return ask.seq;
}

bool OwedChanges::take_turn(const std::string& id, std::uint64_t seq) {
  std::lock_guard lock(mutex_);
  auto it = asks_.find(id);
  // A newer ask for the id has replaced this one, so its call is not to be made.
  if (it == asks_.end() || it->second.seq != seq) return false;
  it->second.tried = true;
  return true;
}

Settled OwedChanges::settle(const std::string& id, std::uint64_t seq, const Change& outcome) {
  // Superseded answers are passed without taking the lock.
  if (!outcome && outcome.error() == detail::kSupersededText) return Settled::Passed;
  std::lock_guard lock(mutex_);
  auto it = asks_.find(id);
  if (it == asks_.end() || it->second.seq != seq) return Settled::Passed;
  Ask& ask = it->second;
  // An answer to a try that overtook another (a late one delivered after
  // the catch-up's) says nothing new about a change already settled.
  if (ask.state != ChangeState::Owed) return Settled::Passed;
  if (outcome) {
    ask.state = ChangeState::Done;
    ask.trouble.reset();
    return Settled::Done;
  }
  const bool first = !ask.trouble;
  ask.trouble = trouble_of(outcome.error());
  const Settled owed = first ? Settled::Owed : Settled::StillOwed;
  // Only refusals count toward giving up; other troubles stay owed. With six allowed, refusals run
  // 1 to 5 as owed and the sixth gives up.
  if (*ask.trouble != Trouble::Refused) return owed;
  if (++ask.refusals < kRefusalsBeforeGivingUp) return owed;
  ask.state = ChangeState::GivenUp;
  return Settled::GivenUp;
}

std::optional<Ask> OwedChanges::last(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = asks_.find(id);
  if (it == asks_.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, Ask> OwedChanges::owed() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, Ask> out;
  for (const auto& [id, ask] : asks_)
    if (ask.state == ChangeState::Owed) out.emplace(id, ask);
  return out;
}

bool OwedChanges::any_owed() const {
  std::lock_guard lock(mutex_);
  return std::any_of(asks_.begin(), asks_.end(), [](const auto& ask) { return ask.second.state == ChangeState::Owed; });
}

// ---------------------------------------------------------------------------
// When it is asked again.

CatchUp::CatchUp(std::function<bool()> round, Retry retry)
    : round_(std::move(round)), retry_(retry), interval_(retry.first) {
  thread_ = std::thread([this] { loop(); });
}

CatchUp::~CatchUp() { stop(); }

void CatchUp::stop() {
  {
    std::lock_guard lock(mutex_);
    // Repeated stops, such as the destructor's after an explicit one, return here.
    if (closing_) return;
    closing_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CatchUp::later() {
  {
    std::lock_guard lock(mutex_);
    // An existing due time is kept, not pushed back.
    if (!due_) due_ = std::chrono::steady_clock::now() + interval_;
  }
  wake_.notify_all();
}

void CatchUp::now() {
  {
    std::lock_guard lock(mutex_);
    interval_ = retry_.first;
    due_ = std::chrono::steady_clock::now();
  }
  wake_.notify_all();
}

void CatchUp::again() {
  {
    std::lock_guard lock(mutex_);
    // With a first interval of 2 s, a last round begun at 10 s and now at 11 s, the target is 12
    // s; a due time of 30 s moves to 12 s.
    const auto at = std::max(std::chrono::steady_clock::now(), last_round_ + retry_.first);
    if (!due_ || *due_ > at) due_ = at;
  }
  wake_.notify_all();
}

void CatchUp::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (due_) {
      const auto due = *due_;
      wake_.wait_until(lock, due, [&] { return closing_ || !due_ || *due_ < due; });
    } else {
      wake_.wait(lock, [&] { return closing_ || due_.has_value(); });
    }
    if (closing_) return;
    // An early wake, or a due time moved later, goes back to waiting.
    if (!due_ || std::chrono::steady_clock::now() < *due_) continue;
    due_.reset();
    last_round_ = std::chrono::steady_clock::now();
    // The lock is released so callers can set a new due time while the round runs.
    lock.unlock();
    const bool more = round_();
    lock.lock();
    if (!more) {
      interval_ = retry_.first;
    } else if (!due_) {
      due_ = std::chrono::steady_clock::now() + interval_;
      interval_ = std::min(interval_ * 2, retry_.last);
    }
  }
}

}  // namespace secure_tokens
