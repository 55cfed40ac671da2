// Session tokens of the workspaces, kept in the desktop keychain (Secret
// Service) behind a process-wide cache, so that the frequent load-and-save
// cycles of the workspace list touch the keychain only when something changed.
//
// Nothing here hands an error to its caller: keychain failures become
// session-log lines or standard-error lines and show only in what fill returns
// and in the boolean answers. No line ever carries a token.
//
// Threads: TokenCache may be used from any thread. Lock order: `cache` first,
// then at most one of the other three tables at a time; the session log's lock
// comes last. Keychain calls block the calling thread.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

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

  // The stored secret texts, by id. Tests may put any text here.
  std::map<std::string, std::string> secrets;
  std::atomic<int> gets{0}, sets{0}, deletes{0};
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
class TokenCache {
 public:
  explicit TokenCache(std::shared_ptr<Vault> vault) : vault_(std::move(vault)) {}

  // The tokens a loaded workspace carries. `from_file` are the tokens found in
  // the store file: they win when present, unless this run holds newer tokens
  // for the id that the keychain refused.
  Tokens fill(const std::string& id, const Tokens& from_file);
  // True when the keychain holds these tokens (or, for empty tokens, holds none
  // for the id), so the store file may leave them out.
  bool keep(const std::string& id, const Tokens& tokens);
  // Sign-out: empties the cached tokens and removes the entry.
  bool clear(const std::string& id);
  // Removal of a workspace: drops what the cache knows and removes the entry.
  bool forget(const std::string& id);

  Vault& vault() { return *vault_; }

 private:
  bool remove(const std::string& id);

  std::shared_ptr<Vault> vault_;
  std::mutex cache_mutex_, cleared_mutex_, unreadable_mutex_, unwritten_mutex_;
  std::map<std::string, Tokens> cache_;
  std::set<std::string> cleared_;
  std::set<std::string> unreadable_;
  std::map<std::string, Tokens> unwritten_;
};

// The process-wide cache over OsKeychain, built on first use.
TokenCache& tokens();

// Replaces the process-wide cache by a fresh one over `vault`. For tests and
// benchmarks only; no reference to the old cache may be in use.
void use_vault_for_tests(std::shared_ptr<Vault> vault);

}  // namespace secure_tokens
