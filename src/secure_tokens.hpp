// Session tokens of the workspaces, kept in the desktop keychain (Secret
// Service) behind a process-wide cache, so that the frequent load-and-save
// cycles of the workspace list touch the keychain only when something
// changed.
//
// The cache knows, for each workspace id, what the keychain holds: the entry
// (its pair and the generation of its sign-in), none, an entry it cannot
// read, or not yet known because the keychain has not answered the read.
// Which of these a workspace takes is not its business: the workspace store
// keeps the record of what the user did (workspace_sessions.hpp) and
// decides. What the cache is asked to change it takes as true for this run
// at once, and the keychain is made to agree: each write and removal is the
// last change asked for its id, and one the keychain has not made yet is
// owed and asked again (keychain_catch_up.hpp); a read it has not answered
// is asked again the same way, and when it answers, however late,
// on_late_news tells the program.
//
// Nothing here hands an error to its caller: keychain failures become
// session-log lines or standard-error lines and show only in what the
// calls answer. No line ever carries a token. Lines about a change that a
// window's page caused count against that window's budget
// (session_log::CausedBy).
//
// Threads: TokenCache may be used from any thread. Lock order: the cache's
// own lock, then the owed changes', then the session log's. Keychain calls
// run on the cache's line to the keychain (keychain_line.hpp).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "keychain_catch_up.hpp"
#include "keychain_line.hpp"
#include "token_vault.hpp"

namespace secure_tokens {

// What the keychain holds for a workspace id, as far as this run knows.
struct Held {
  enum class State {
    Entry,       // `entry`: read from it, or asked of it (it may still owe it)
    None,        // no entry
    Unreadable,  // an entry that does not read as a token pair
    Unknown,     // its read is owed: `trouble` says why
  };
  State state = State::None;
  Entry entry;
  std::optional<Trouble> trouble;
  friend bool operator==(const Held&, const Held&) = default;
};

class TokenCache {
 public:
  explicit TokenCache(std::shared_ptr<Vault> vault, std::chrono::milliseconds bound = kAnswerBound, Retry retry = {});
  ~TokenCache();
  TokenCache(const TokenCache&) = delete;
  TokenCache& operator=(const TokenCache&) = delete;

  // What the keychain holds for `id`: from this run's knowledge, else read
  // now (within the bound). A read the keychain leaves unanswered is owed.
  Held fill(const std::string& id);
  // Reads the entries of `ids` this run knows nothing of with one bulk read
  // of the vault, so that the fill() of each costs no keychain call. A failed
  // or missing bulk read changes nothing: fill() then reads entry by entry.
  void prefetch(const std::vector<std::string>& ids);
  // A sign-in or new tokens: the keychain is to hold `entry` for `id`. True
  // when it does now; otherwise the change is owed (or given up), and this
  // run holds the entry in memory. `unlock`: whether this first try may ask
  // the user to unlock the keychain (a change the user just made may).
  bool keep(const std::string& id, const Entry& entry, Unlock unlock = Unlock::Ask);
  // Sign-out: the keychain is to hold no entry for `id`. True when it holds
  // none now; otherwise the removal is owed. A removal already owed, or
  // made, is not asked again.
  bool clear(const std::string& id, Unlock unlock = Unlock::Ask);
  // Removal of a workspace: as clear, and this run forgets the id.
  bool forget(const std::string& id, Unlock unlock = Unlock::Ask);

  // The last change asked for `id`, and where it stands.
  std::optional<Ask> last_change(const std::string& id) const;
  // Whether a write or removal of the id is owed: the keychain has not made
  // it yet, and is asked again.
  bool owes(const std::string& id) const;
  // Why reads are owed (the first trouble among them), or none when every
  // read has been answered.
  std::optional<Trouble> reads_owed() const;
  // False while a read is owed.
  bool answering() const;

  // Called, on a thread of its own, whenever what the keychain holds may
  // have changed from what the pages were given: it answers again after a
  // silence, hands over tokens late, or makes or gives up an owed change
  // late. Set once, before the first call.
  void on_late_news(std::function<void()> fn) { on_late_news_ = std::move(fn); }
  // The keychain has appeared on the bus: what is owed is asked at once.
  void keychain_appeared() { catch_up_.now(); }
  // A quit: asks what is owed at once, and waits until nothing is owed any
  // more or `until` passes. Answers whether nothing is owed.
  bool settle_by(std::chrono::steady_clock::time_point until);
  // Whether a call is still under way on the line to the keychain.
  bool calls_under_way() const { return line_.busy(); }

 private:
  struct Known {
    Held held;
    // The log has said this id's read failed; said again only after an
    // answer.
    bool told_read = false;
  };

  // Takes a read's answer in (lock held); answers what it found.
  Held record(const std::string& id, const fw::Result<Read>& read, const std::string& cause);
  fw::Result<Read> get(const std::string& id);
  // One read of every entry, for `ids`; unanswered in time, its answer is
  // taken for them when it comes.
  std::optional<fw::Result<Vault::Bulk>> read_all(const std::vector<std::string>& ids);
  // Reads that were not answered, taken in when they come late, where
  // nothing newer happened to the id. Answers whether any was answered.
  bool apply_late_reads(const std::map<std::string, fw::Result<Read>>& reads);
  // Asks the keychain, through the line, to make the change `seq` of `id`;
  // answers what it came to, or silence when no answer came in time (the
  // answer is settled when it comes).
  Change change(const std::string& id, std::uint64_t seq, const std::optional<Entry>& entry, Unlock unlock);
  // An answer to the change `seq` of `id`, in time or late.
  void settle(const std::string& id, std::uint64_t seq, const Change& outcome, bool late);
  // The answer to a call no caller waited for any more.
  void settle_late(const std::string& id, std::uint64_t seq, const Change& outcome);
  // One round of the catch-up: the owed reads and changes asked again.
  bool catch_up();
  bool outstanding() const;
  void late_news() const;

  std::shared_ptr<Vault> vault_;
  mutable std::mutex mutex_;
  std::map<std::string, Known> known_;
  std::function<void()> on_late_news_;
  OwedChanges owed_;
  // Told when an owed change settles, for a quit waiting on them.
  mutable std::mutex settled_mutex_;
  std::condition_variable settled_;
  KeychainLine line_;
  CatchUp catch_up_;
};

// The process-wide cache over the Secret Service, built on first use.
TokenCache& tokens();
// Whether the process-wide cache, if there is one, has a keychain call
// under way.
bool calls_under_way();

// Replaces the process-wide cache by a fresh one over `vault`, waiting at
// most `bound` for an answer. For tests and benchmarks only; no reference
// to the old cache may be in use.
void use_vault_for_tests(std::shared_ptr<Vault> vault, std::chrono::milliseconds bound = kAnswerBound,
                         Retry retry = {});

}  // namespace secure_tokens
