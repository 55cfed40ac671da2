// The workspace store's record of sessions: for each workspace, whether the
// user left it signed in, and which keychain entry belongs to that sign-in.
// It is kept in "workspaces.json" under "sessions" (an object by workspace
// id), beside the list, so that what the user did lasts whatever the
// keychain does: a start takes a keychain entry only when the record names
// it, a sign-out or removal holds with no keychain call answered at all, and
// an entry that belongs to no recorded sign-in is removed, asked again at
// every start until the keychain has done it (also for workspaces no longer
// in the list, after a removal or "Clear app data"). Tokens stay out of the
// file: the record holds only the generation, which the keychain entry
// carries too (token_vault.hpp).
//
// A store without the record (one written by an earlier version) loads its
// saved sign-ins as before: every entry found is taken, and the record is
// written from what was found.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "keychain_catch_up.hpp"
#include "secure_tokens.hpp"

namespace workspace {

inline constexpr std::string_view kSessionsKey = "sessions";

struct SessionRecord {
  bool signed_in = false;
  // The generation of the keychain entry of the sign-in; kept after a
  // sign-out, so that the next sign-in's is higher.
  std::uint64_t generation = 0;
  // The keychain may still hold an entry of the workspace that belongs to
  // no sign-in: it is to be removed.
  bool remove = false;
  // The sign-in did not reach the keychain before the program quit: the
  // next start tells the user.
  bool not_kept = false;
  friend bool operator==(const SessionRecord&, const SessionRecord&) = default;
};
using SessionRecords = std::map<std::string, SessionRecord>;

// {"<id>": {"signedIn": bool, "generation": n[, "remove": true][, "notKept": true]}, ...}
nlohmann::json sessions_to_json(const SessionRecords& records);
// Records that do not read (a member of the wrong type, not an object) are
// left out: such a workspace loads as one from an earlier version would.
SessionRecords sessions_from_json(const nlohmann::json& value);

// What a load makes of a workspace's session, by its record and what the
// keychain holds.
enum class Verdict {
  Use,        // the keychain's entry is the session
  SignedOut,  // no session
  Lost,       // the recorded sign-in is not in the keychain: signed out, and the user is told
  Wait,       // the keychain has not answered yet: no session for now
};
struct Decision {
  Verdict verdict = Verdict::Wait;
  // The record from now on; none leaves it as it is.
  std::optional<SessionRecord> record;
};
Decision decide(const std::optional<SessionRecord>& record, const secure_tokens::Held& held);

// The generation of a new sign-in: above every earlier one of the
// workspace, and above any a store that failed to save may have lost (the
// clock's milliseconds).
std::uint64_t next_generation(const std::optional<SessionRecord>& record, std::uint64_t now_ms);

// Whether a write still owed at a quit can not have reached the keychain:
// it was never made, or every answer to it was the keychain's (not there,
// locked, refused). A write sent to a keychain that did not answer may
// still be made by it after the quit; the next start finds out.
bool certainly_not_written(const secure_tokens::Ask& ask);

// What the pages are told of the keychain: why saved sign-ins are still
// missing (`reads`), why a sign-in is held in memory only (`signIns`), why
// the keychain still holds a signed-out session (`signOuts`), each
// "not-answering", "absent", "locked", "refused" or "given-up", or null;
// and the names of workspaces whose sign-in of the last run was not kept.
struct KeychainState {
  std::optional<std::string> reads, sign_ins, sign_outs;
  std::vector<std::string> not_kept;
  friend bool operator==(const KeychainState&, const KeychainState&) = default;
};
nlohmann::json to_json(const KeychainState& state);
inline void to_json(nlohmann::json& out, const KeychainState& state) { out = to_json(state); }
// The word for a trouble ("not-answering", "absent", "locked", "refused").
std::string reason_of(secure_tokens::Trouble trouble);
// Why the change has not been made, or none when it has.
std::optional<std::string> reason_of(const secure_tokens::Ask& ask);

}  // namespace workspace
