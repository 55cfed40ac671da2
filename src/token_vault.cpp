/*
 * Turns a keychain entry into its compact JSON secret and back, sorts failure texts into kinds of
 * trouble by their opening words, and implements the in-memory test vault. MemoryVault keeps only
 * secret texts: it writes them with to_secret and reads them back through from_secret, so a text
 * that does not parse becomes an Unreadable read rather than a failure. failure_text puts the
 * kind's words first so that trouble_of can find them again by prefix. Each MemoryVault call
 * counts itself, then holds the mutex while it uses the maps.
 */
#include "token_vault.hpp"

#include <nlohmann/json.hpp>

namespace secure_tokens {

// ---------------------------------------------------------------------------
// Keychain form of an entry.

std::string to_secret(const Entry& entry, std::string_view id) {
  // ordered_json keeps insertion order, so members always come out as "a", "r", "g", "i", and
  // dump() without an indent adds no white space.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  const Tokens& tokens = entry.tokens;
  // An absent token is written as null rather than left out. Example: a = "x", no refresh token,
  // generation 0, empty id gives {"a":"x","r":null}.
  out["a"] = tokens.a ? nlohmann::ordered_json(*tokens.a) : nlohmann::ordered_json(nullptr);
  out["r"] = tokens.r ? nlohmann::ordered_json(*tokens.r) : nlohmann::ordered_json(nullptr);
  if (entry.generation != 0) out["g"] = entry.generation;
  if (!id.empty()) out["i"] = std::string(id);
  return out.dump();
}

std::optional<Entry> from_secret(std::string_view text, std::string* id) {
  // The id is emptied first so that every early return below leaves it empty.
  if (id) id->clear();
  // A member given twice makes the pair ambiguous; the parser would silently
  // keep the last one, so the top-level keys are watched while parsing.
  bool duplicate = false;
  std::set<std::string> seen;
  // Only keys at depth 1 are recorded, so the same key inside a nested value is not a duplicate.
  // Returning true keeps every parsed element.
  auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (depth == 1 && event == nlohmann::json::parse_event_t::key && parsed.is_string()) {
      if (!seen.insert(parsed.get<std::string>()).second) duplicate = true;
    }
    return true;
  };
  // With exceptions off, text that is not JSON gives a discarded value, which is not an object and
  // is rejected below. Example: {"a":"x","a":"y"} parses, but it sets duplicate and yields none.
  nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (duplicate || !value.is_object()) return std::nullopt;
  Entry out;
  // A missing or null member leaves the token absent. Any other non-string type, such as a number,
  // rejects the whole text.
  for (auto [key, slot] : {std::pair{"a", &out.tokens.a}, std::pair{"r", &out.tokens.r}}) {
    auto it = value.find(key);
    if (it == value.end() || it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    *slot = it->get<std::string>();
  }
  if (auto g = value.find("g"); g != value.end()) {
    // A negative, fractional or quoted generation rejects the text.
    if (!g->is_number_unsigned()) return std::nullopt;
    out.generation = g->get<std::uint64_t>();
  }
  // An "i" of the wrong type is ignored rather than rejected, and the id stays empty.
  if (auto i = value.find("i"); id && i != value.end() && i->is_string()) *id = i->get<std::string>();
  return out;
}

// ---------------------------------------------------------------------------
// Kinds of trouble.

Trouble trouble_of(std::string_view failure) {
  // Matching is by prefix, so a text that failure_text built with a "(detail)" suffix still
  // matches. Any other text, including an empty one, counts as a refusal.
  if (failure.starts_with(kNotAnsweringText)) return Trouble::NotAnswering;
  if (failure.starts_with(kNotThereText)) return Trouble::NotThere;
  if (failure.starts_with(kLockedText)) return Trouble::Locked;
  return Trouble::Refused;
}

// Example: Locked with "the entry is locked" gives "the keychain is locked (the entry is locked)".
// An empty detail gives the kind's words alone.
std::string failure_text(Trouble kind, std::string_view detail) {
  std::string_view words;
  switch (kind) {
    case Trouble::NotAnswering:
      words = kNotAnsweringText;
      break;
    case Trouble::NotThere:
      words = kNotThereText;
      break;
    case Trouble::Locked:
      words = kLockedText;
      break;
    case Trouble::Refused:
      // A refusal is the detail unchanged, so an empty detail gives an empty text.
      return std::string(detail);
  }
  std::string text(words);
  if (!detail.empty()) text += " (" + std::string(detail) + ")";
  return text;
}

bool is_not_answering(std::string_view failure) { return trouble_of(failure) == Trouble::NotAnswering; }

bool unavailable(std::string_view failure) { return trouble_of(failure) != Trouble::Refused; }

// ---------------------------------------------------------------------------
// The vault for tests.

fw::Result<Read> MemoryVault::get(const std::string& id) {
  // The counter goes up before the lock and before any failure check, so failed calls are counted
  // too.
  ++gets;
  std::lock_guard lock(mutex);
  // A set fail_get wins over both the locked and the missing case.
  if (!fail_get.empty()) return fw::fail(fail_get);
  if (locked.count(id)) return fw::fail(failure_text(Trouble::Locked, "the entry is locked"));
  auto it = secrets.find(id);
  // A missing entry is a successful read of kind Missing, not a failure.
  if (it == secrets.end()) return Read{ReadKind::Missing, {}};
  auto entry = from_secret(it->second);
  if (!entry) return Read{ReadKind::Unreadable, {}};
  return Read{ReadKind::Found, std::move(*entry)};
}

// The caller must hold the mutex. With Ask and unlock_on_ask the id leaves `locked` for good.
fw::Result<void> MemoryVault::unlocked(const std::string& id, Unlock unlock) {
  if (!locked.count(id)) return fw::ok();
  if (unlock == Unlock::Ask && unlock_on_ask) {
    locked.erase(id);
    return fw::ok();
  }
  return fw::fail(failure_text(Trouble::Locked, "the entry is locked"));
}

fw::Result<void> MemoryVault::set(const std::string& id, const Entry& entry, Unlock unlock) {
  ++sets;
  std::lock_guard lock(mutex);
  if (!fail_set.empty()) return fw::fail(fail_set);
  // A locked id under DoNot fails and leaves its secret unchanged.
  if (auto open = unlocked(id, unlock); !open) return open;
  secrets[id] = to_secret(entry);
  return fw::ok();
}

fw::Result<Vault::Bulk> MemoryVault::get_all() {
  // With bulk off, the base class fails the call and bulk_gets is not counted.
  if (!bulk) return Vault::get_all();
  ++bulk_gets;
  std::lock_guard lock(mutex);
  if (!fail_get.empty()) return fw::fail(fail_get);
  Bulk out;
  // A locked id that has no secret is left out of both sets, so it reads as having no entry.
  for (const auto& id : locked)
    if (secrets.count(id)) out.unsure.insert(id);
  // Example: secrets x (valid), y ("junk"), z (valid) with z and w locked give entries x Found and
  // y Unreadable, and unsure {z}.
  for (const auto& [id, text] : secrets) {
    if (locked.count(id)) continue;
    auto entry = from_secret(text);
    out.entries[id] = entry ? Read{ReadKind::Found, std::move(*entry)} : Read{ReadKind::Unreadable, {}};
  }
  return out;
}

fw::Result<void> MemoryVault::delete_entry(const std::string& id, Unlock unlock) {
  ++deletes;
  // The hook runs before the mutex and before fail_delete is checked, so it sees every delete
  // attempt.
  if (on_delete) on_delete(id);
  std::lock_guard lock(mutex);
  if (!fail_delete.empty()) return fw::fail(fail_delete);
  // The lock is checked only when there is an entry, so deleting a missing id succeeds even if the
  // id is locked.
  if (secrets.count(id))
    if (auto open = unlocked(id, unlock); !open) return open;
  secrets.erase(id);
  return fw::ok();
}

}  // namespace secure_tokens
