// Session tokens of the workspaces, kept in the desktop keychain (Secret
// Service) behind a process-wide cache, so that the frequent load-and-save
// cycles of the workspace list touch the keychain only when something changed.
//
// Nothing here hands an error to its caller: keychain failures become
// session-log lines or standard-error lines and show only in what fill returns
// and in the boolean answers. No line ever carries a token.
//
// Threads: TokenCache may be used from any thread. Lock order: `cache` first,
// then at most one of the other tables at a time; the session log's lock
// comes last. Keychain calls run on the cache's own line to the keychain (one
// thread, one call at a time, in the order asked); a caller waits for an
// answer at most kAnswerBound (a command, for all its calls together: see
// CommandWait), and none at all while the keychain is not answering.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "config.hpp"
#include "fw/result.hpp"

namespace secure_tokens {

// The application identifier: the keychain service of every entry.
inline constexpr std::string_view kService = tv::config::kIdentifier;

// The access and refresh token of one workspace.
struct Tokens {
  std::optional<std::string> a;  // access token
  std::optional<std::string> r;  // refresh token
  bool empty() const { return !a && !r; }
  friend bool operator==(const Tokens&, const Tokens&) = default;
};

// Keychain form: {"a":…,"r":…}, each a string or null, no white space.
std::string to_secret(const Tokens& tokens);
// Reads the keychain form leniently (missing member = absent, other members
// ignored). None when the text is not such an object: not JSON, not an
// object, a member of the wrong type, or a member given twice.
std::optional<Tokens> from_secret(std::string_view text);

// What a vault read found.
enum class ReadKind { Found, Missing, Unreadable };
struct Read {
  ReadKind kind = ReadKind::Missing;
  Tokens tokens;  // Found only
};

// How long a caller waits for one keychain answer. A Secret Service at work
// answers in milliseconds, the read of a thousand entries included, even on a
// loaded two-core machine; four seconds is far beyond that, yet short enough
// that the person who clicked Add sees the click take effect before they
// would click again. An answer that comes later is still taken (see
// TokenCache), so a slow keychain costs no session.
inline constexpr std::chrono::milliseconds kAnswerBound{4000};

// One command's wait for the keychain, in all. While one is held on a
// thread, the keychain calls made there wait at most the answer bound
// together, counted from the first call's start: a save that changes
// several entries, while a keychain that answers again works off what it
// owes, answers within the bound as a single call does. Once it is spent, a
// call does not wait: it is made, and its answer taken, as one that went
// unanswered. Nested holds share the outermost.
class CommandWait {
 public:
  CommandWait();
  ~CommandWait();
  CommandWait(CommandWait&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  CommandWait(const CommandWait&) = delete;
  CommandWait& operator=(const CommandWait&) = delete;
  CommandWait& operator=(CommandWait&&) = delete;

 private:
  bool held_ = true;
};

// How long a keychain call may go on at all: an unlock prompt a person
// answers, a service started on demand. After that the call is cancelled and
// counts as not answered.
inline constexpr std::chrono::seconds kGiveUpBound{60};
// Every failure text of a call the keychain did not answer in time begins
// with this.
inline constexpr std::string_view kNotAnsweringText = "the keychain is not answering";
bool is_not_answering(std::string_view failure);

// Whether the line to the keychain waits for the next call's answer: it stops
// waiting once a call went unanswered past the bound, and waits again once
// any call is answered (a failure other than "not answering" is an answer).
enum class Line { Answering, NotAnswering };
Line line_after(Line now, bool answered_in_time, bool answered);

// The failure text of a read of an entry the keychain holds locked. Like any
// failed read it marks the id unreadable, so no save deletes the entry.
inline constexpr std::string_view kLockedText = "locked";

// A token store addressed by workspace id.
class Vault {
 public:
  virtual ~Vault() = default;
  virtual fw::Result<Read> get(const std::string& id) = 0;
  virtual fw::Result<void> set(const std::string& id, const Tokens& tokens) = 0;
  // A missing entry counts as success.
  virtual fw::Result<void> delete_entry(const std::string& id) = 0;
  // Every entry of the service in one call, by id, when the vault can do
  // that. Found and Unreadable entries only; ids it cannot answer for (a
  // locked entry, the same account twice) are in `unsure`, and every other id
  // has no entry.
  struct Bulk {
    std::map<std::string, Read> entries;
    std::set<std::string> unsure;
  };
  virtual fw::Result<Bulk> get_all() { return fw::fail("no bulk read"); }
};

// The Secret Service keychain: one item per workspace with the attributes
// service = kService and account = "ws:" + id, so that
// `secret-tool lookup service <kService> account ws:<id>` finds it.
class OsKeychain final : public Vault {
 public:
  explicit OsKeychain(std::string service = std::string(kService)) : service_(std::move(service)) {}
  fw::Result<Read> get(const std::string& id) override;
  fw::Result<void> set(const std::string& id, const Tokens& tokens) override;
  fw::Result<void> delete_entry(const std::string& id) override;
  fw::Result<Bulk> get_all() override;

 private:
  std::string service_;
};

// An in-memory vault for tests and benchmarks: secrets by id, call counters
// and switchable failures.
class MemoryVault final : public Vault {
 public:
  fw::Result<Read> get(const std::string& id) override;
  fw::Result<void> set(const std::string& id, const Tokens& tokens) override;
  fw::Result<void> delete_entry(const std::string& id) override;
  fw::Result<Bulk> get_all() override;

  // The stored secret texts, by id. Tests may put any text here.
  std::map<std::string, std::string> secrets;
  // Ids the bulk read leaves unsure (as a locked entry would be).
  std::set<std::string> locked;
  std::atomic<int> gets{0}, sets{0}, deletes{0}, bulk_gets{0};
  // Without it the vault has no bulk read, like a keychain that cannot list.
  bool bulk = true;
  // Failure texts; empty means the operation works.
  std::string fail_get, fail_set, fail_delete;
  std::mutex mutex;
};

// The cache in front of a vault. Four tables, each behind its own mutex:
//   cache      — tokens this run last read or wrote (empty after a failed read,
//                a removal or a sign-out);
//   cleared    — ids whose entry this run deleted or emptied;
//   unreadable — ids whose keychain read failed (never deleted on a save);
//   unwritten  — tokens whose keychain write failed (never retried).
// Tokens the keychain refused stay in `cache` for this run only: they are never
// written to the store file, and the log says they are held in memory.
//
// A call the keychain does not answer within the bound fails as any keychain
// failure does (a read marks the id unreadable, a write holds the tokens in
// memory), and its answer is still taken when it comes, unless something
// newer happened to the id meanwhile: tokens read late fill the cache (and
// on_late_news is called), a pair written late is no longer held in memory
// only. Every write or removal the keychain left unanswered, or that was not
// even made while it was silent, is owed: while anything is owed or a read
// is awaited, the cache asks the keychain again on its own (after
// kRetryFirst, doubling up to kRetryLast, and at once when an answer comes),
// and each owed change is made only while it is still the last one asked
// for its id, so the keychain ends up holding exactly the last thing asked.
namespace detail {
class Courier;
}

// How soon the keychain is asked again while something is owed, and how
// far apart those asks grow.
inline constexpr std::chrono::milliseconds kRetryFirst{2000};
inline constexpr std::chrono::milliseconds kRetryLast{60000};

class TokenCache {
 public:
  explicit TokenCache(std::shared_ptr<Vault> vault, std::chrono::milliseconds bound = kAnswerBound);
  ~TokenCache();
  TokenCache(const TokenCache&) = delete;
  TokenCache& operator=(const TokenCache&) = delete;

  // The tokens a loaded workspace carries. `from_file` are the tokens found in
  // the store file: they win when present, unless this run holds newer tokens
  // for the id that the keychain refused.
  Tokens fill(const std::string& id, const Tokens& from_file);
  // Reads the entries of `ids` this run holds nothing for with one bulk read
  // of the vault, so that the fill() of each costs no keychain call. A failed
  // or missing bulk read changes nothing: fill() then reads entry by entry.
  void prefetch(const std::vector<std::string>& ids);
  // True when the keychain holds these tokens (or, for empty tokens, holds none
  // for the id), so the store file may leave them out.
  bool keep(const std::string& id, const Tokens& tokens);
  // Sign-out: empties the cached tokens and removes the entry.
  bool clear(const std::string& id);
  // Removal of a workspace: drops what the cache knows and removes the entry.
  bool forget(const std::string& id);

  Vault& vault() { return *vault_; }
  // False while the keychain is not answering.
  bool answering() const;
  // Whether a write or removal of the id is owed: the keychain has not
  // answered it yet.
  bool owes(const std::string& id);
  // Called, on a thread of its own, when the keychain answers again after a
  // silence or hands over tokens late: what the pages show may have
  // changed. Set once, before the first call.
  void on_late_news(std::function<void()> fn) { on_late_news_ = std::move(fn); }

 private:
  // A write (a pair) or a removal (none), as last asked for an id; `owed`
  // while the keychain has not answered it.
  struct Ask {
    std::uint64_t seq = 0;
    std::optional<Tokens> pair;
    bool owed = false;
  };
  // What a write or removal came to: done (for a removal that emptied the
  // entry instead of deleting it, the delete's failure text), or the failure.
  using Change = fw::Result<std::optional<std::string>>;

  bool remove(const std::string& id);
  // Takes a read's outcome into the cache (cache lock held).
  Tokens record(const std::string& id, const fw::Result<Read>& read);
  // The vault's calls, through the line.
  fw::Result<Read> get(const std::string& id);
  // One read of every entry, for `ids`; unanswered in time, its answer is
  // taken for them when it comes.
  std::optional<fw::Result<Vault::Bulk>> read_all(const std::vector<std::string>& ids);
  Change change(const std::string& id, const std::optional<Tokens>& pair);
  // Late answers: reads by id, and a change asked as `seq`.
  void take_late_reads(const std::map<std::string, fw::Result<Read>>& reads);
  bool apply_late_reads(const std::map<std::string, fw::Result<Read>>& reads);
  void settle(const std::string& id, std::uint64_t seq, const std::optional<Tokens>& pair, const Change& outcome);
  // A pair held in memory is in the keychain after all.
  void kept_late(const std::string& id, const Tokens& tokens);
  // The reads and changes the keychain owes, asked again.
  void catch_up();
  // Asks again after the current interval (`now`: at once, the interval
  // starting over).
  void retry(bool now);
  void retry_loop();
  // Whether anything is owed or a read awaited.
  bool outstanding();

  std::shared_ptr<Vault> vault_;
  std::mutex cache_mutex_, cleared_mutex_, unreadable_mutex_, unwritten_mutex_;
  std::map<std::string, Tokens> cache_;
  std::set<std::string> cleared_;
  // Under `cleared`: ids whose removal the keychain left unanswered, and
  // the log has said so.
  std::set<std::string> told_uncleared_;
  std::set<std::string> unreadable_;
  std::map<std::string, Tokens> unwritten_;
  // Under `cache`: ids whose read went unanswered, with nothing newer since.
  std::set<std::string> unanswered_reads_;
  std::function<void()> on_late_news_;
  // The last change asked for, by id. Taken alone, never waited on.
  std::mutex asks_mutex_;
  std::map<std::string, Ask> asks_;
  std::uint64_t last_seq_ = 0;
  // The asking again: when it is due, how long the next wait is.
  std::mutex retry_mutex_;
  std::condition_variable retry_wake_;
  std::optional<std::chrono::steady_clock::time_point> retry_due_;
  std::chrono::milliseconds retry_interval_ = kRetryFirst;
  bool closing_ = false;
  std::unique_ptr<detail::Courier> line_;
  std::thread retry_thread_;
};

// The process-wide cache over OsKeychain, built on first use.
TokenCache& tokens();

// Replaces the process-wide cache by a fresh one over `vault`. For tests and
// benchmarks only; no reference to the old cache may be in use.
void use_vault_for_tests(std::shared_ptr<Vault> vault);

}  // namespace secure_tokens
