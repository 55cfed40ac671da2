#include "secure_tokens.hpp"

#include <cstdio>
#include <utility>

#include "secret_service.hpp"
#include "session_log.hpp"

namespace secure_tokens {

namespace {

constexpr std::size_t kLogCut = 120;

std::string cut(std::string_view text) { return session_log::detail::cut_chars(text, kLogCut); }

// What a bulk read says of each of `ids`: its entry, or no entry, except for
// the ids it is unsure of, which it leaves out.
std::map<std::string, fw::Result<Read>> reads_of(const Vault::Bulk& bulk, const std::vector<std::string>& ids) {
  std::map<std::string, fw::Result<Read>> reads;
  for (const auto& id : ids) {
    if (bulk.unsure.count(id)) continue;
    auto found = bulk.entries.find(id);
    reads.emplace(id, found != bulk.entries.end() ? fw::Result<Read>(found->second) : fw::Result<Read>(Read{}));
  }
  return reads;
}

// A write, or a removal: the entry deleted, or emptied when the keychain
// refuses to delete it (an empty entry belongs to no sign-in).
Change make_change(Vault& vault, const std::string& id, const std::optional<Entry>& entry, Unlock unlock) {
  if (entry) {
    auto written = vault.set(id, *entry, unlock);
    if (!written) return fw::fail(written.error());
    return std::optional<std::string>();
  }
  auto deleted = vault.delete_entry(id, unlock);
  if (deleted) return std::optional<std::string>();
  if (unavailable(deleted.error())) return fw::fail(deleted.error());
  if (vault.set(id, Entry{}, unlock)) return std::optional<std::string>(deleted.error());
  return fw::fail(deleted.error());
}

Held held_of(Held::State state, Entry entry = {}) { return Held{state, std::move(entry), std::nullopt}; }

}  // namespace

TokenCache::TokenCache(std::shared_ptr<Vault> vault, std::chrono::milliseconds bound, Retry retry)
    : vault_(std::move(vault)), line_(vault_, bound), catch_up_([this] { return catch_up(); }, retry) {
  // An answer after a silence: what is owed goes at once, and the pages
  // hear that the keychain answers again.
  line_.on_answering_again([this] {
    catch_up_.now();
    late_news();
  });
}

TokenCache::~TokenCache() { catch_up_.stop(); }

void TokenCache::late_news() const {
  if (on_late_news_) on_late_news_();
}

// ---------------------------------------------------------------------------
// Reads.

fw::Result<Read> TokenCache::get(const std::string& id) {
  auto answer = line_.ask<fw::Result<Read>>([id](Vault& vault) { return vault.get(id); },
                                            [this, id](fw::Result<Read> late) {
                                              if (!late && is_not_answering(late.error())) catch_up_.again();
                                              if (apply_late_reads({{id, late}})) late_news();
                                            });
  if (!answer) return fw::fail(silence_text(line_.bound()));
  return std::move(*answer);
}

std::optional<fw::Result<Vault::Bulk>> TokenCache::read_all(const std::vector<std::string>& ids) {
  return line_.ask<fw::Result<Vault::Bulk>>([](Vault& vault) { return vault.get_all(); },
                                            [this, ids](fw::Result<Vault::Bulk> late) {
                                              if (!late && is_not_answering(late.error())) catch_up_.again();
                                              if (late && apply_late_reads(reads_of(*late, ids))) late_news();
                                            });
}

Held TokenCache::record(const std::string& id, const fw::Result<Read>& read, const std::string& cause) {
  Known& known = known_[id];
  if (!read) {
    // Not answered, not there, locked, or refused: the read is owed either
    // way, and an entry it could not read is never taken for missing.
    known.held = Held{Held::State::Unknown, {}, trouble_of(read.error())};
    if (!std::exchange(known.told_read, true))
      session_log::note_for(cause, "keychain read failed: " + cut(read.error()));
    catch_up_.later();
    return known.held;
  }
  known.told_read = false;
  switch (read->kind) {
    case ReadKind::Found:
      known.held = held_of(Held::State::Entry, read->entry);
      break;
    case ReadKind::Missing:
      known.held = held_of(Held::State::None);
      break;
    case ReadKind::Unreadable:
      session_log::note_for(cause, "keychain read failed: the stored secret is not a token pair");
      known.held = held_of(Held::State::Unreadable);
      break;
  }
  return known.held;
}

Held TokenCache::fill(const std::string& id) {
  const std::string cause = session_log::current_cause();
  std::lock_guard lock(mutex_);
  // Known, or owed: an owed read is asked again by the catch-up, not by
  // every load.
  if (auto it = known_.find(id); it != known_.end()) return it->second.held;
  return record(id, get(id), cause);
}

void TokenCache::prefetch(const std::vector<std::string>& ids) {
  const std::string cause = session_log::current_cause();
  std::lock_guard lock(mutex_);
  std::vector<std::string> wanted;
  for (const auto& id : ids)
    if (!known_.count(id)) wanted.push_back(id);
  // One entry costs one read either way; the bulk read pays off from two.
  if (wanted.size() < 2) return;
  // Unanswered in time, the entries are read one by one, which then fail at
  // once; the bulk answer fills them in when it comes.
  auto answer = read_all(wanted);
  if (!answer || !*answer) return;
  for (const auto& [id, read] : reads_of(**answer, wanted)) record(id, read, cause);
}

// Only where nothing newer happened to the id since its read went
// unanswered: a sign-in, a sign-out or a removal in the meantime wins.
bool TokenCache::apply_late_reads(const std::map<std::string, fw::Result<Read>>& reads) {
  bool taken = false;
  bool tokens = false;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, read] : reads) {
      if (!read) continue;  // still owed
      auto it = known_.find(id);
      if (it == known_.end() || it->second.held.state != Held::State::Unknown) continue;
      const Held held = record(id, read, "");
      taken = true;
      tokens = tokens || (held.state == Held::State::Entry && !held.entry.tokens.empty());
    }
  }
  if (tokens) session_log::note("keychain answered late; its tokens are in use");
  return taken;
}

std::optional<Trouble> TokenCache::reads_owed() const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, known] : known_)
    if (known.held.state == Held::State::Unknown) return known.held.trouble.value_or(Trouble::NotAnswering);
  return std::nullopt;
}

bool TokenCache::answering() const { return !reads_owed(); }

// ---------------------------------------------------------------------------
// Changes.

Change TokenCache::change(const std::string& id, std::uint64_t seq, const std::optional<Entry>& entry, Unlock unlock) {
  auto answer = line_.ask<Change>(
      [this, id, seq, entry, unlock](Vault& vault) -> Change {
        if (!owed_.take_turn(id, seq)) return fw::fail(std::string(detail::kSupersededText));
        return make_change(vault, id, entry, unlock);
      },
      [this, id, seq](Change late) { settle_late(id, seq, late); });
  return answer ? std::move(*answer) : Change(fw::fail(silence_text(line_.bound())));
}

bool TokenCache::keep(const std::string& id, const Entry& entry, Unlock unlock) {
  const std::string cause = session_log::current_cause();
  std::uint64_t seq = 0;
  {
    std::lock_guard lock(mutex_);
    Known& known = known_[id];
    auto last = owed_.last(id);
    if (last && last->entry == entry) {
      // Asked already: owed, given up, or made.
      known.held = held_of(Held::State::Entry, entry);
      return last->state == ChangeState::Done;
    }
    // Read from the keychain just so.
    if (!last && known.held == held_of(Held::State::Entry, entry)) return true;
    known.held = held_of(Held::State::Entry, entry);
    known.told_read = false;
    seq = owed_.ask(id, entry, cause);
  }
  settle(id, seq, change(id, seq, entry, unlock), /*late=*/false);
  auto last = owed_.last(id);
  return last && last->seq == seq && last->state == ChangeState::Done;
}

bool TokenCache::clear(const std::string& id, Unlock unlock) {
  const std::string cause = session_log::current_cause();
  std::uint64_t seq = 0;
  {
    std::lock_guard lock(mutex_);
    auto last = owed_.last(id);
    // Read as having none.
    if (auto it = known_.find(id); !last && it != known_.end() && it->second.held == held_of(Held::State::None))
      return true;
    Known& known = known_[id];
    if (last && last->is_removal()) {
      known.held = held_of(Held::State::None);
      return last->state == ChangeState::Done;
    }
    known.held = held_of(Held::State::None);
    known.told_read = false;
    seq = owed_.ask(id, std::nullopt, cause);
  }
  settle(id, seq, change(id, seq, std::nullopt, unlock), /*late=*/false);
  auto last = owed_.last(id);
  return last && last->seq == seq && last->state == ChangeState::Done;
}

bool TokenCache::forget(const std::string& id, Unlock unlock) {
  const bool done = clear(id, unlock);
  std::lock_guard lock(mutex_);
  known_.erase(id);
  return done;
}

std::optional<Ask> TokenCache::last_change(const std::string& id) const { return owed_.last(id); }

bool TokenCache::owes(const std::string& id) const {
  auto last = owed_.last(id);
  return last && last->state == ChangeState::Owed;
}

// The session log says what a change came to, once it is known: a change
// that failed never reads as done. One the keychain has not made is said
// once, when it is first found owed; once more when it is made late or
// given up.
void TokenCache::settle(const std::string& id, std::uint64_t seq, const Change& outcome, bool late) {
  const Settled settled = owed_.settle(id, seq, outcome);
  if (settled == Settled::Passed) return;
  auto ask = owed_.last(id);
  if (!ask || ask->seq != seq) return;
  const std::string& cause = ask->cause;
  const bool write = !ask->is_removal();
  switch (settled) {
    case Settled::Done:
      if (write) {
        if (late) session_log::note_for(cause, "keychain answered late; the session is kept");
      } else if (const auto& emptied = *outcome; emptied) {
        session_log::note_for(cause, "keychain entry emptied, not deleted: " + cut(*emptied));
        std::fprintf(stderr, "[tokens] could not delete the keychain entry (%s); emptied it instead\n",
                     emptied->c_str());
      } else {
        session_log::note_for(cause, "keychain entry cleared");
      }
      break;
    case Settled::Owed: {
      const std::string& failure = outcome.error();
      const Trouble trouble = trouble_of(failure);
      if (write) {
        const char* what = trouble == Trouble::NotAnswering
                               ? "keychain write not answered, held in memory until it is: "
                           : trouble == Trouble::Refused ? "keychain write refused, asked again: "
                                                         : "keychain write not made, held in memory until it is: ";
        session_log::note_for(cause, what + cut(failure));
      } else {
        session_log::note_for(cause, "keychain entry not cleared: " + cut(failure));
        if (trouble == Trouble::Refused)
          std::fprintf(stderr, "[tokens] could not delete or empty the keychain entry: %s\n", failure.c_str());
      }
      catch_up_.later();
      break;
    }
    case Settled::StillOwed:
      catch_up_.later();
      break;
    case Settled::GivenUp: {
      const std::string times = std::to_string(kRefusalsBeforeGivingUp);
      const std::string& failure = outcome.error();
      session_log::note_for(
          cause,
          write ? "keychain write refused " + times + " times, given up; held in memory for this run: " + cut(failure)
                : "keychain entry not cleared, given up after " + times + " refusals: " + cut(failure));
      break;
    }
    case Settled::Passed:
      break;
  }
  if (settled == Settled::Done || settled == Settled::GivenUp) {
    { std::lock_guard lock(settled_mutex_); }
    settled_.notify_all();
    if (late) late_news();
  }
}

void TokenCache::settle_late(const std::string& id, std::uint64_t seq, const Change& outcome) {
  if (!outcome && is_not_answering(outcome.error())) catch_up_.again();
  settle(id, seq, outcome, /*late=*/true);
}

// ---------------------------------------------------------------------------
// The catch-up.

bool TokenCache::outstanding() const { return reads_owed().has_value() || owed_.any_owed(); }

// Once the keychain answers again, or when the time comes to ask it again:
// the reads that went unanswered are made again (all at once where the
// vault can), and the owed changes are made, each only while it is still
// the last one asked for its id, checked when the line gets to it: a change
// asked for since then is newer, and already on the line ahead of this one
// or owed itself. The program's own asking never brings up an unlock
// prompt.
bool TokenCache::catch_up() {
  std::vector<std::string> reads;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, known] : known_)
      if (known.held.state == Held::State::Unknown) reads.push_back(id);
  }
  if (!reads.empty()) {
    std::map<std::string, fw::Result<Read>> found;
    if (reads.size() >= 2) {
      auto bulk = read_all(reads);
      if (bulk && *bulk) found = reads_of(**bulk, reads);
    }
    for (const auto& id : reads) {
      if (found.count(id)) continue;
      // While the keychain is silent, one call on the line tells when it
      // answers again; the rest wait for that.
      if (!line_.answering() && line_.busy()) break;
      found.emplace(id, get(id));
    }
    if (apply_late_reads(found)) late_news();
  }
  for (const auto& [id, ask] : owed_.owed()) {
    const std::uint64_t seq = ask.seq;
    auto outcome = line_.ask<Change>(
        [this, id = id, seq, entry = ask.entry](Vault& vault) -> Change {
          if (!owed_.take_turn(id, seq)) return fw::fail(std::string(detail::kSupersededText));
          return make_change(vault, id, entry, Unlock::DoNot);
        },
        [this, id = id, seq](Change late) { settle_late(id, seq, late); });
    if (outcome) settle(id, seq, *outcome, /*late=*/true);
  }
  return outstanding();
}

bool TokenCache::settle_by(std::chrono::steady_clock::time_point until) {
  if (!owed_.any_owed()) return true;
  catch_up_.now();
  std::unique_lock lock(settled_mutex_);
  return settled_.wait_until(lock, until, [&] { return !owed_.any_owed(); });
}

// ---------------------------------------------------------------------------
// The process-wide instance.

namespace {
std::mutex g_instance_mutex;
std::unique_ptr<TokenCache>& instance_slot() {
  static std::unique_ptr<TokenCache> slot;
  return slot;
}
}  // namespace

TokenCache& tokens() {
  std::lock_guard lock(g_instance_mutex);
  auto& slot = instance_slot();
  if (!slot) slot = std::make_unique<TokenCache>(std::make_shared<OsKeychain>());
  return *slot;
}

bool calls_under_way() {
  std::lock_guard lock(g_instance_mutex);
  auto& slot = instance_slot();
  return slot && slot->calls_under_way();
}

void use_vault_for_tests(std::shared_ptr<Vault> vault, std::chrono::milliseconds bound, Retry retry) {
  std::lock_guard lock(g_instance_mutex);
  instance_slot() = std::make_unique<TokenCache>(std::move(vault), bound, retry);
}

}  // namespace secure_tokens
