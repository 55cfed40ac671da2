/*
 * Converts the session record between its map and its "sessions" JSON object, decides what a load
 * makes of a workspace's session from its record and what the keychain holds, picks generations
 * for new sign-ins, and turns keychain state into the words the pages get. The functions share no
 * state; decide and next_generation keep one rule between them: a keychain entry is the session
 * only when its generation equals the recorded one.
 */
#include "workspace_sessions.hpp"

#include <algorithm>

namespace workspace {

using nlohmann::json;
using secure_tokens::Held;
using secure_tokens::Trouble;

json sessions_to_json(const SessionRecords& records) {
  json out = json::object();
  for (const auto& [id, record] : records) {
    json one = {{"signedIn", record.signed_in}, {"generation", record.generation}};
    if (record.remove) one["remove"] = true;
    if (record.not_kept) one["notKept"] = true;
    out[id] = std::move(one);
  }
  return out;
}

SessionRecords sessions_from_json(const json& value) {
  SessionRecords out;
  if (!value.is_object()) return out;
  for (const auto& item : value.items()) {
    const json& one = item.value();
    if (!one.is_object()) continue;
    const auto signed_in = one.find("signedIn");
    const auto generation = one.find("generation");
    if (signed_in == one.end() || !signed_in->is_boolean()) continue;
    // A negative integer is skipped before it is read as unsigned, where it would wrap to a huge
    // generation.
    if (generation == one.end() || !generation->is_number_integer() || generation->get<std::int64_t>() < 0) continue;
    SessionRecord record;
    record.signed_in = signed_in->get<bool>();
    record.generation = generation->get<std::uint64_t>();
    // An optional flag is set only when present, boolean and true; any other value reads as false.
    const auto flag = [&](const char* key) {
      const auto it = one.find(key);
      return it != one.end() && it->is_boolean() && it->get<bool>();
    };
    record.remove = flag("remove");
    record.not_kept = flag("notKept");
    out.emplace(item.key(), record);
  }
  return out;
}

Decision decide(const std::optional<SessionRecord>& record, const Held& held) {
  // An entry with empty tokens counts as holding no session.
  const bool has_pair = held.state == Held::State::Entry && !held.entry.tokens.empty();
  if (held.state == Held::State::Unknown) {
    // A recorded sign-out needs no keychain; a sign-in, or a store that
    // kept no record, waits for its answer.
    if (record && !record->signed_in) return {Verdict::SignedOut, std::nullopt};
    return {Verdict::Wait, std::nullopt};
  }
  if (!record) {
    // Written by an earlier version: the entry it finds is the session, as
    // it always was. An entry that does not read is left alone.
    if (has_pair) return {Verdict::Use, SessionRecord{true, held.entry.generation, false, false}};
    return {Verdict::SignedOut, SessionRecord{false, held.entry.generation, false, false}};
  }
  if (!record->signed_in) return {Verdict::SignedOut, std::nullopt};
  // For example, record generation 5 and entry generation 5 give Use; an entry of 4 or 6 gives
  // Lost.
  if (has_pair && held.entry.generation == record->generation) return {Verdict::Use, std::nullopt};
  // The keychain holds another sign-in's entry, or none: the one recorded
  // never reached it. Whatever it holds belongs to no sign-in.
  SessionRecord lost = *record;
  lost.signed_in = false;
  // Removal is asked whenever the keychain holds anything, even an unreadable or foreign entry;
  // with no entry there is nothing to remove.
  lost.remove = held.state != Held::State::None;
  return {Verdict::Lost, lost};
}

std::uint64_t next_generation(const std::optional<SessionRecord>& record, std::uint64_t now_ms) {
  // For example, record 7 and now 1700 give 1700; a clock behind, now 3, gives 8; no record and
  // now 0 give 1.
  const std::uint64_t above = record ? record->generation + 1 : 1;
  return std::max(above, now_ms);
}

bool certainly_not_written(const secure_tokens::Ask& ask) {
  if (ask.is_removal() || ask.state == secure_tokens::ChangeState::Done) return false;
  // Given up or never sent: nothing reached the keychain. A sent write counts as unwritten only
  // when the keychain itself answered with a trouble.
  if (ask.state == secure_tokens::ChangeState::GivenUp || !ask.tried) return true;
  return ask.trouble && *ask.trouble != Trouble::NotAnswering;
}

std::string reason_of(Trouble trouble) {
  switch (trouble) {
    case Trouble::NotAnswering:
      return "not-answering";
    case Trouble::NotThere:
      return "absent";
    case Trouble::Locked:
      return "locked";
    case Trouble::Refused:
      return "refused";
  }
  // Reached only by a value outside the enumerators.
  return "not-answering";
}

std::optional<std::string> reason_of(const secure_tokens::Ask& ask) {
  switch (ask.state) {
    case secure_tokens::ChangeState::Done:
      return std::nullopt;
    case secure_tokens::ChangeState::GivenUp:
      return "given-up";
    case secure_tokens::ChangeState::Owed:
      break;
  }
  // An owed change with no trouble reported yet reads as not answering.
  return reason_of(ask.trouble.value_or(Trouble::NotAnswering));
}

json to_json(const KeychainState& state) {
  const auto text = [](const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); };
  json out = json::object();
  out["notKept"] = state.not_kept;
  out["reads"] = text(state.reads);
  out["signIns"] = text(state.sign_ins);
  out["signOuts"] = text(state.sign_outs);
  return out;
}

}  // namespace workspace
