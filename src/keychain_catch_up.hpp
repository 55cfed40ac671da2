// The catch-up: what the keychain owes the program, and when it is asked
// again. Every write and removal is recorded as the last change asked for
// its workspace; one the keychain has not made yet (it did not answer, was
// not there, was locked, or refused) is owed, and is asked again on a
// thread of the catch-up's own, first after kRetryFirst, then at doubling
// intervals up to kRetryLast, and at once when the keychain answers again
// after a silence or appears on the bus. Each owed change is made only
// while it is still the last one asked for its workspace, so the keychain
// ends up holding exactly the last thing asked. A change the keychain
// refuses is asked again too, kRefusalsBeforeGivingUp times in all; then
// it is given up for this run (the log says so).
//
// Threads: any. OwedChanges has a lock of its own, taken after the token
// cache's and before the session log's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "token_vault.hpp"

namespace secure_tokens {

inline constexpr std::chrono::milliseconds kRetryFirst{2000};
inline constexpr std::chrono::milliseconds kRetryLast{60000};
// The intervals of asking again (tests shorten them).
struct Retry {
  std::chrono::milliseconds first = kRetryFirst;
  std::chrono::milliseconds last = kRetryLast;
};
// A keychain that refuses for a few seconds (a policy prompt, a locked
// item) takes the change on a later try: six tries span about a minute.
inline constexpr unsigned kRefusalsBeforeGivingUp = 6;

// What a write or a removal came to: done (for a removal that emptied the
// entry instead of deleting it, the delete's failure text), or the failure.
using Change = fw::Result<std::optional<std::string>>;

// Where the last change asked for a workspace stands.
enum class ChangeState { Done, Owed, GivenUp };

// A write (an entry) or a removal (none), as last asked for an id.
struct Ask {
  std::uint64_t seq = 0;
  std::optional<Entry> entry;
  ChangeState state = ChangeState::Owed;
  // Why it is owed or was given up: the trouble of its last try. None
  // before its first try has been answered.
  std::optional<Trouble> trouble;
  // Whether a call for it has been made at all; one that was made and got
  // no answer may still be made by the keychain later.
  bool tried = false;
  unsigned refusals = 0;
  // The window whose page asked for it: its log lines count against that
  // window's budget ("" for the program's own).
  std::string cause;
  bool is_removal() const { return !entry; }
};

// What an answer did to the change it answers.
enum class Settled {
  Done,       // the keychain made it
  Owed,       // not made, the first time for this change; asked again
  StillOwed,  // not made again; asked again
  GivenUp,    // refused once too often
  Passed,     // not the last change asked any more, or settled already
};

class OwedChanges {
 public:
  // Records `entry` (a removal when none) as the last change asked for `id`,
  // owed until an answer makes it; answers its sequence number.
  std::uint64_t ask(const std::string& id, std::optional<Entry> entry, std::string cause);
  // Whether `seq` is still the last change asked for `id`; marks it tried.
  bool take_turn(const std::string& id, std::uint64_t seq);
  // Takes an answer to the change `seq` of `id` in.
  Settled settle(const std::string& id, std::uint64_t seq, const Change& outcome);
  std::optional<Ask> last(const std::string& id) const;
  // The owed changes, by id, to be asked again.
  std::map<std::string, Ask> owed() const;
  bool any_owed() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Ask> asks_;
  std::uint64_t last_seq_ = 0;
};

// When the keychain is asked again: `round` runs on the catch-up's own
// thread whenever it is due, and answers whether anything is still owed.
class CatchUp {
 public:
  explicit CatchUp(std::function<bool()> round, Retry retry = {});
  ~CatchUp();
  CatchUp(const CatchUp&) = delete;
  CatchUp& operator=(const CatchUp&) = delete;

  // Something is owed: asked again after the current interval.
  void later();
  // The keychain answers again, or has just appeared: at once, and the
  // interval starts over.
  void now();
  // A call the keychain gave up on without an answer (it took the whole
  // give-up bound): asked again without the usual wait, so that a call is
  // on its way when the keychain comes back, but never sooner than the
  // first interval after the last round began.
  void again();
  // Ends the asking again; a round under way finishes first.
  void stop();

 private:
  void loop();

  std::function<bool()> round_;
  Retry retry_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<std::chrono::steady_clock::time_point> due_;
  std::chrono::steady_clock::time_point last_round_{};
  std::chrono::milliseconds interval_ = kRetryFirst;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace secure_tokens
