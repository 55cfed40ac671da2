// What the program keeps in the desktop keychain: one entry per workspace,
// whose secret is the workspace's token pair together with the generation of
// the sign-in it belongs to, and the calls a keychain answers on such
// entries (the vault). The Secret Service itself is secret_service.hpp; an
// in-memory vault for tests and benchmarks is here.
//
// A keychain call fails with a text. The text says which kind of trouble it
// met, so that callers can tell a keychain that is not there right now, or
// does not answer, from one that says no: see Trouble.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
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

// What one keychain entry holds: the pair, and the sign-in it belongs to.
// The workspace store records the generation of the sign-in the user left in
// place, and a start takes an entry only when its generation is that one.
// Entries written by a build that numbered none read as generation 0.
struct Entry {
  Tokens tokens;
  std::uint64_t generation = 0;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// Keychain form: {"a":…,"r":…,"g":n,"i":id}, "a" and "r" a string or null,
// "g" the generation (left out when 0), "i" the workspace id the entry
// belongs to (left out when empty), no white space. The generation is a
// member of the secret rather than an attribute of the item: the attributes
// are what the keychain replaces an entry by, so a generation among them
// would give a workspace a second entry with every sign-in, and builds that
// read only "a" and "r" read the pair as before. The id repeats the item's
// "account" attribute in the secret, so that reading every entry at once
// needs no call per item for its attributes.
std::string to_secret(const Entry& entry, std::string_view id = {});
inline std::string to_secret(const Tokens& tokens) { return to_secret(Entry{tokens, 0}); }
// Reads the keychain form leniently (a missing member is an absent token or
// generation 0, other members are ignored). None when the text is not such
// an object: not JSON, not an object, a member of the wrong type, or a
// member given twice. `id`, when given, receives "i" where it is a
// non-empty string, and is emptied otherwise.
std::optional<Entry> from_secret(std::string_view text, std::string* id = nullptr);

// Why a keychain call failed. Every failure text begins with the words of
// its kind, except a refusal's, which is the keychain's own text.
enum class Trouble {
  NotAnswering,  // no answer in time: a hung service, an unlock prompt nobody answers
  NotThere,      // no keychain there right now: none on the bus, a failed start, a lost connection
  Locked,        // the keychain is locked, and no unlock was given
  Refused,       // the keychain answered no
};
inline constexpr std::string_view kNotAnsweringText = "the keychain is not answering";
inline constexpr std::string_view kNotThereText = "no keychain is there";
inline constexpr std::string_view kLockedText = "the keychain is locked";
Trouble trouble_of(std::string_view failure);
// "<the kind's words> (<detail>)".
std::string failure_text(Trouble kind, std::string_view detail);
bool is_not_answering(std::string_view failure);
// Whether the keychain may simply not be there for the moment (not
// answering, not there, locked): a change that failed so stays owed.
bool unavailable(std::string_view failure);

// What a vault read found.
enum class ReadKind { Found, Missing, Unreadable };
struct Read {
  ReadKind kind = ReadKind::Missing;
  Entry entry;  // Found only
};

// Whether a call may ask the user to unlock the keychain. A change the user
// just made may (the desktop then shows its unlock prompt, as for any
// program); the program's own asking again never does, so a dismissed
// prompt does not come back on its own.
enum class Unlock { Ask, DoNot };

// A token store addressed by workspace id.
class Vault {
 public:
  virtual ~Vault() = default;
  virtual fw::Result<Read> get(const std::string& id) = 0;
  virtual fw::Result<void> set(const std::string& id, const Entry& entry, Unlock unlock) = 0;
  // Done only when no entry of the id is left; a missing entry counts as
  // done.
  virtual fw::Result<void> delete_entry(const std::string& id, Unlock unlock) = 0;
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

// An in-memory vault for tests and benchmarks: secrets by id, call counters
// and switchable failures.
class MemoryVault final : public Vault {
 public:
  fw::Result<Read> get(const std::string& id) override;
  fw::Result<void> set(const std::string& id, const Entry& entry, Unlock unlock) override;
  fw::Result<void> delete_entry(const std::string& id, Unlock unlock) override;
  fw::Result<Bulk> get_all() override;

  // The stored secret texts, by id. Tests may put any text here.
  std::map<std::string, std::string> secrets;
  // Ids whose entries are locked: reads fail and the bulk read leaves them
  // unsure; a change of one is made only with Unlock::Ask while
  // `unlock_on_ask` holds (the user answers the prompt, and the entry is
  // unlocked from then on).
  std::set<std::string> locked;
  bool unlock_on_ask = false;
  std::atomic<int> gets{0}, sets{0}, deletes{0}, bulk_gets{0};
  // Without it the vault has no bulk read, like a keychain that cannot list.
  bool bulk = true;
  // Failure texts; empty means the operation works.
  std::string fail_get, fail_set, fail_delete;
  // Called with the id as each delete begins, before the vault's lock.
  std::function<void(const std::string&)> on_delete;
  std::mutex mutex;

 private:
  // Whether a change of `id` may go on (lock held).
  fw::Result<void> unlocked(const std::string& id, Unlock unlock);
};

}  // namespace secure_tokens
