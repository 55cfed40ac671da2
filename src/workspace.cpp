#include "workspace.hpp"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "events.hpp"
#include "fw/app.hpp"
#include "fw/limits.hpp"
#include "fw/store.hpp"
#include "fw/text.hpp"
#include "popout.hpp"
#include "secure_tokens.hpp"
#include "session_log.hpp"
#include "shell_notes.hpp"
#include "window_labels.hpp"
#include "workspace_sessions.hpp"

namespace workspace {

namespace {

using nlohmann::json;
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// --- Reading one field -------------------------------------------------------

struct BadField {};

std::string req_text(const json& v) {
  if (!v.is_string()) throw BadField{};
  return v.get<std::string>();
}

std::optional<std::string> opt_text(const json* v) {
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) throw BadField{};
  return v->get<std::string>();
}

std::uint64_t req_u64(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  throw BadField{};
}

std::optional<std::uint64_t> opt_u64(const json* v) {
  if (!v || v->is_null()) return std::nullopt;
  return req_u64(*v);
}

std::uint32_t req_u32(const json& v) {
  std::uint64_t n = req_u64(v);
  if (n > std::numeric_limits<std::uint32_t>::max()) throw BadField{};
  return static_cast<std::uint32_t>(n);
}

json opt_json(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }
json opt_json(const std::optional<std::uint64_t>& v) { return v ? json(*v) : json(nullptr); }

// The sixteen fields in declaration order, for the positional form.
constexpr const char* kFieldOrder[] = {"id",          "linkCode",     "name",           "logo",          "primaryColor",
                                       "baseUrl",     "accessToken",  "refreshToken",   "userId",        "username",
                                       "unreadCount", "lastActiveAt", "tokenExpiresAt", "tokenIssuedAt", "muted",
                                       "notify"};

Workspace read_fields(const std::function<const json*(std::size_t)>& field) {
  auto required = [&](std::size_t i) -> const json& {
    const json* v = field(i);
    if (!v) throw BadField{};
    return *v;
  };
  Workspace ws;
  ws.id = req_text(required(0));
  ws.link_code = req_text(required(1));
  ws.name = req_text(required(2));
  ws.logo = opt_text(field(3));
  ws.primary_color = req_text(required(4));
  ws.base_url = req_text(required(5));
  ws.access_token = opt_text(field(6));
  ws.refresh_token = opt_text(field(7));
  ws.user_id = opt_text(field(8));
  ws.username = opt_text(field(9));
  ws.unread_count = req_u32(required(10));
  ws.last_active_at = req_u64(required(11));
  ws.token_expires_at = opt_u64(field(12));
  ws.token_issued_at = opt_u64(field(13));
  if (const json* muted = field(14)) {
    if (!muted->is_boolean()) throw BadField{};
    ws.muted = muted->get<bool>();
  }
  ws.notify = opt_text(field(15));
  return ws;
}

// --- The store -----------------------------------------------------------------

const char* yes_no(bool b) { return b ? "true" : "false"; }

// A name cut to its bound at a character boundary (ending in "…").
std::string bounded_name(const std::string& text) {
  return fw::text::cut_utf8(text, kMaxName, fw::text::Ellipsis::Yes);
}

// A logo address beyond its bound is no logo: a cut address would not load.
std::optional<std::string> bounded_logo(const std::optional<std::string>& logo) {
  if (logo && logo->size() > kMaxAddress) return std::nullopt;
  return logo;
}

Workspace* find_by_id(std::vector<Workspace>& list, const std::string& id) {
  for (auto& ws : list)
    if (ws.id == id) return &ws;
  return nullptr;
}

secure_tokens::Tokens tokens_of(const Workspace& ws) { return {ws.access_token, ws.refresh_token}; }

struct KeychainNotices;

// The file's contents as one typed record: the list in stored order, the
// active id and the record of sessions, read with one look at the store and
// written back with one save.
struct Book {
  // The command this book serves waits for the keychain at most its answer
  // bound, all its calls together.
  secure_tokens::CommandWait keychain_wait;
  std::shared_ptr<fw::Store> store;
  std::vector<Workspace> list;
  std::optional<std::string> active_id;
  bool active_changed = false;
  bool changed = false;
  // Tokens the file itself holds, by workspace id: they stay there while the
  // keychain does not take them, and a load that finds any moves them out.
  std::map<std::string, secure_tokens::Tokens> file_tokens;
  bool tokens_filled = false;
  bool list_unreadable = false;  // "workspaces" present but not a readable list
  // What the user did to each session, by workspace id (also of workspaces
  // gone from the list whose keychain entry is still to go).
  SessionRecords records;
  bool records_changed = false;
  // The tokens each workspace was loaded with: a save tells from them what
  // the command changed.
  std::map<std::string, secure_tokens::Tokens> loaded;
  // Workspaces this command signed out.
  std::set<std::string> signed_out;
  // Workspaces whose saved session the keychain has not handed over yet,
  // with why.
  std::map<std::string, secure_tokens::Trouble> waiting;
  // What the main page is told of the keychain (loads that fill tokens).
  KeychainNotices* notices = nullptr;

  void set_active(std::optional<std::string> id) {
    active_id = std::move(id);
    active_changed = true;
  }
  const SessionRecord* record(const std::string& id) const {
    auto it = records.find(id);
    return it == records.end() ? nullptr : &it->second;
  }
  void set_record(const std::string& id, const SessionRecord& record) {
    auto [it, added] = records.try_emplace(id, record);
    if (!added && it->second == record) return;
    it->second = record;
    records_changed = true;
  }
  // Whether the user left the workspace signed in, as far as this run can
  // tell: its record says so, or, without one, it carries tokens.
  bool signed_in(const Workspace& ws) const {
    const SessionRecord* rec = record(ws.id);
    return ws.signed_in() || (rec && rec->signed_in) || (!rec && waiting.count(ws.id));
  }
};

enum class Tokens { Fill, Leave };

// What this run tells the main page of the keychain, kept with the
// application: the workspaces whose sign-in of the last run was not kept
// (by id, until signed in again), and what it was told last.
struct KeychainNotices {
  std::mutex mutex;
  std::map<std::string, std::string> not_kept;
  std::optional<KeychainState> told;
};

KeychainNotices& notices_of(fw::App& app) {
  static std::mutex creating;
  std::lock_guard lock(creating);
  auto notices = app.state<KeychainNotices>();
  if (!notices) {
    notices = std::make_shared<KeychainNotices>();
    app.manage(notices);
  }
  return *notices;
}

void note_not_kept(Book& book, const Workspace& ws) {
  if (!book.notices) return;
  std::lock_guard lock(book.notices->mutex);
  book.notices->not_kept[ws.id] = ws.name;
}

void forget_not_kept(Book& book, const std::string& id) {
  if (!book.notices) return;
  std::lock_guard lock(book.notices->mutex);
  book.notices->not_kept.erase(id);
}

// Asks the keychain for the removals the records say are owed, and forgets
// those it has made. A removal already owed in this run is asked again by
// the catch-up, not here; the program's own asking never brings up an
// unlock prompt.
void ask_removals(Book& book) {
  auto& cache = secure_tokens::tokens();
  std::set<std::string> listed;
  for (const auto& ws : book.list) listed.insert(ws.id);
  for (auto it = book.records.begin(); it != book.records.end();) {
    SessionRecord& rec = it->second;
    if (rec.remove && cache.clear(it->first, secure_tokens::Unlock::DoNot)) {
      rec.remove = false;
      book.records_changed = true;
    }
    // A workspace gone from the list needs its record only until its entry
    // is gone.
    if (!rec.remove && !listed.count(it->first)) {
      it = book.records.erase(it);
      book.records_changed = true;
    } else {
      ++it;
    }
  }
}

// The list, the active id and the record of sessions as this program last
// read them from the store or wrote them there, parsed. A command that finds
// the store unchanged since starts from them instead of parsing every entry
// again, and its save rewrites only the entries it changed: with a thousand
// workspaces, parsing and rewriting every entry was most of what a switch
// cost, and every later command waited for it.
struct Parsed {
  std::weak_ptr<fw::Store> store;
  std::uint64_t revision = 0;
  std::vector<Workspace> list;  // as the file holds them: tokens only where it keeps them
  bool list_unreadable = false;
  std::optional<std::string> active_id;
  SessionRecords records;
  // The file's entries are those of `list` as this program wrote them, one
  // for one; an entry read from the file may hold more than its record.
  bool written = false;
};

std::mutex parsed_mutex;
Parsed parsed_store;

// The keys a book is read from changed last at this count of the store's.
std::uint64_t book_revision(const fw::Store& store) {
  return std::max(
      {store.revision("workspaces"), store.revision("active_id"), store.revision(std::string(kSessionsKey))});
}

// Whether what is remembered stands for the content of `store`; the caller
// holds parsed_mutex.
bool remembered_for(const std::shared_ptr<fw::Store>& store) {
  return parsed_store.store.lock() == store && parsed_store.revision == book_revision(*store);
}

// Calls `use` with what is remembered of `store` while it still stands for
// the store's content and answers whether it did; nothing is copied.
bool use_parsed(const std::shared_ptr<fw::Store>& store, const std::function<void(const Parsed&)>& use) {
  std::lock_guard lock(parsed_mutex);
  if (!remembered_for(store)) return false;
  use(parsed_store);
  return true;
}

std::optional<Parsed> parsed_of(const std::shared_ptr<fw::Store>& store) {
  std::optional<Parsed> copy;
  (void)use_parsed(store, [&copy](const Parsed& parsed) { copy = parsed; });
  return copy;
}

// `revision` is the store's, read before what `book` holds was read from it
// or after it was written there: a change in between then only costs the
// next command a parse.
void remember(const Book& book, std::uint64_t revision, std::vector<Workspace> list, bool written) {
  std::lock_guard lock(parsed_mutex);
  parsed_store =
      Parsed{book.store, revision, std::move(list), book.list_unreadable, book.active_id, book.records, written};
}

Book load_book(std::shared_ptr<fw::Store> store, Tokens tokens, KeychainNotices* notices = nullptr) {
  Book book;
  book.notices = notices;
  book.store = std::move(store);
  if (auto parsed = parsed_of(book.store)) {
    book.list = std::move(parsed->list);
    book.list_unreadable = parsed->list_unreadable;
    book.active_id = std::move(parsed->active_id);
    book.records = std::move(parsed->records);
  } else {
    const std::uint64_t revision = book_revision(*book.store);
    if (auto stored = book.store->get("workspaces")) {
      if (auto read = list_from_json(*stored)) book.list = std::move(*read);
      else book.list_unreadable = true;
    }
    if (auto active = book.store->get("active_id"); active && active->is_string())
      book.active_id = active->get<std::string>();
    if (auto sessions = book.store->get(std::string(kSessionsKey))) book.records = sessions_from_json(*sessions);
    remember(book, revision, book.list, /*written=*/false);
  }
  for (const auto& ws : book.list)
    if (ws.signed_in()) book.file_tokens.emplace(ws.id, tokens_of(ws));
  if (tokens == Tokens::Leave) return book;

  book.tokens_filled = true;
  auto& cache = secure_tokens::tokens();
  // Told once, at the first load of a start.
  for (const auto& ws : book.list) {
    auto it = book.records.find(ws.id);
    if (it == book.records.end() || !it->second.not_kept) continue;
    note_not_kept(book, ws);
    it->second.not_kept = false;
    book.records_changed = true;
  }
  // The sessions the file does not hold come from the keychain, all in one
  // read where it can: a long list then costs one round trip, not one per
  // workspace. A recorded sign-out needs no keychain at all.
  std::vector<std::string> from_keychain;
  for (const auto& ws : book.list) {
    const SessionRecord* rec = book.record(ws.id);
    if (!ws.signed_in() && (!rec || rec->signed_in)) from_keychain.push_back(ws.id);
  }
  cache.prefetch(from_keychain);
  for (auto& ws : book.list) {
    if (!ws.signed_in()) {
      const SessionRecord* rec = book.record(ws.id);
      std::optional<SessionRecord> record = rec ? std::optional<SessionRecord>(*rec) : std::nullopt;
      if (!record || record->signed_in) {
        const secure_tokens::Held held = cache.fill(ws.id);
        const Decision decision = decide(record, held);
        if (decision.verdict == Verdict::Use) {
          ws.access_token = held.entry.tokens.a;
          ws.refresh_token = held.entry.tokens.r;
        } else if (decision.verdict == Verdict::Lost) {
          note_not_kept(book, ws);
        } else if (decision.verdict == Verdict::Wait) {
          book.waiting.emplace(ws.id, held.trouble.value_or(secure_tokens::Trouble::NotAnswering));
        }
        if (decision.record) book.set_record(ws.id, *decision.record);
      }
    }
    book.loaded[ws.id] = tokens_of(ws);
  }
  ask_removals(book);
  return book;
}

Book load_book(fw::App& app) { return load_book(open_store(app), Tokens::Fill, &notices_of(app)); }

// A stored list that cannot be read reads as empty, and the next write would
// replace it. Before the first write over it, the file is kept beside the
// store as "workspaces.json.unreadable" so that the user's list is not lost.
// Returns false when that copy could not be made; nothing is written then.
bool keep_unreadable_aside(const Book& book) {
  fw::Store& store = *book.store;
  if (store.was_unreadable()) {
    // The whole file is not a JSON object: the store itself moves it aside.
    session_log::note("workspaces.json could not be read; kept it as workspaces.json.unreadable");
    return true;
  }
  if (!book.list_unreadable) return true;
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(store.path(), ec)) return true;
  auto aside = fw::keep_aside(store.path(), /*move=*/false);
  if (!aside) {
    session_log::note("workspaces.json could not be read and could not be kept aside; not saved");
    return false;
  }
  session_log::note("workspaces.json could not be read; kept it as " + aside->filename().string());
  return true;
}

constexpr const char* kNotKeptAside =
    "workspaces.json could not be read and could not be kept aside; nothing was saved";

// What the pages are told of the keychain, for the workspaces of `book`.
KeychainState keychain_state(const Book& book) {
  auto& cache = secure_tokens::tokens();
  KeychainState state;
  for (const auto& [id, trouble] : book.waiting)
    if (!state.reads) state.reads = reason_of(trouble);
  for (const auto& ws : book.list) {
    const SessionRecord* rec = book.record(ws.id);
    if (!state.sign_ins && rec && rec->signed_in && ws.signed_in())
      if (auto last = cache.last_change(ws.id); last && !last->is_removal()) state.sign_ins = reason_of(*last);
  }
  for (const auto& [id, rec] : book.records) {
    if (state.sign_outs || !rec.remove) continue;
    if (auto last = cache.last_change(id); last && last->is_removal()) state.sign_outs = reason_of(*last);
  }
  if (book.notices) {
    std::lock_guard lock(book.notices->mutex);
    for (const auto& [id, name] : book.notices->not_kept) state.not_kept.push_back(name);
  }
  return state;
}

// The main page hears of every change of what it is told of the keychain.
void tell_keychain_state(fw::App* app, const Book& book) {
  if (!app || !book.notices) return;
  const KeychainState state = keychain_state(book);
  {
    std::lock_guard lock(book.notices->mutex);
    if (book.notices->told == state) return;
    book.notices->told = state;
  }
  try {
    app->emit_to(std::string(tv::labels::kMain), std::string(tv::events::kKeychainState), to_json(state));
  } catch (...) {
    // The next list read carries it.
    std::fprintf(stderr, "[workspace] could not tell the main page what the keychain holds\n");
  }
}

// Writes list, active id and record of sessions together, with one save.
// The tokens of a filled list go to the token cache (keychain), never into
// the file, except those the file already held while the keychain does not
// take them. A sign-in the command made gets a new generation, named by the
// record before the keychain has it; a sign-out is recorded first and the
// keychain entry removed after the save, so that it holds however the
// keychain answers. A failed save answers the file system's text, and the
// store then holds what the file holds again.
fw::Result<void> save_book(fw::App* app, Book& book) {
  if (book.list.size() > kMaxWorkspaces) return fw::fail(too_many_text());
  if (!keep_unreadable_aside(book)) return fw::fail(kNotKeptAside);
  auto& cache = secure_tokens::tokens();
  std::vector<Workspace> stored;
  stored.reserve(book.list.size());
  std::vector<std::string> removals;
  for (const auto& ws : book.list) {
    Workspace& copy = stored.emplace_back(ws);
    if (book.tokens_filled) {
      const auto tokens = tokens_of(ws);
      const auto loaded = book.loaded.find(ws.id);
      const bool changed = loaded == book.loaded.end() || loaded->second != tokens;
      const bool emptied = loaded != book.loaded.end() && !loaded->second.empty() && tokens.empty();
      const SessionRecord* rec = book.record(ws.id);
      const std::optional<SessionRecord> record = rec ? std::optional<SessionRecord>(*rec) : std::nullopt;
      copy.access_token.reset();
      copy.refresh_token.reset();
      if (book.signed_out.count(ws.id) || emptied) {
        book.set_record(ws.id, SessionRecord{false, record ? record->generation : 0, true, false});
        removals.push_back(ws.id);
      } else if (!tokens.empty()) {
        const auto file = book.file_tokens.find(ws.id);
        const bool from_file = !changed && file != book.file_tokens.end();
        if (changed || from_file) {
          // A sign-in or new tokens; or tokens an earlier version left in
          // the file, which move to the keychain under a generation of
          // their own.
          std::uint64_t generation = 0;
          if (from_file && record && record->signed_in) generation = record->generation;
          else generation = next_generation(record, now_ms());
          book.set_record(ws.id, SessionRecord{true, generation, false, false});
          if (changed) forget_not_kept(book, ws.id);
          const bool kept = cache.keep(ws.id, secure_tokens::Entry{tokens, generation},
                                       from_file ? secure_tokens::Unlock::DoNot : secure_tokens::Unlock::Ask);
          if (!kept && from_file) {
            copy.access_token = file->second.a;
            copy.refresh_token = file->second.r;
          }
        }
      }
    }
  }
  // Where the file holds what this program wrote last, only the entries
  // that differ are written over; otherwise the whole list is.
  bool in_place = false;
  bool records_as_written = false;
  (void)use_parsed(book.store, [&](const Parsed& before) {
    if (!before.written) return;
    records_as_written = before.records == book.records;
    if (before.list.size() != stored.size()) return;
    in_place = book.store->update("workspaces", [&](json& entries) {
      if (!entries.is_array() || entries.size() != stored.size()) return false;
      bool changed = false;
      for (std::size_t i = 0; i < stored.size(); ++i) {
        if (stored[i] == before.list[i]) continue;
        entries[i] = to_json(stored[i]);
        changed = true;
      }
      return changed;
    }) || book_revision(*book.store) == before.revision;
  });
  if (!in_place) {
    json array = json::array();
    for (const auto& ws : stored) array.push_back(to_json(ws));
    book.store->set("workspaces", std::move(array));
  }
  if (book.active_changed) {
    if (book.active_id) book.store->set("active_id", *book.active_id);
    else book.store->remove("active_id");
  }
  if (!records_as_written) {
    if (!book.records.empty()) book.store->set(std::string(kSessionsKey), sessions_to_json(book.records));
    else book.store->remove(std::string(kSessionsKey));
  }
  const std::uint64_t revision = book_revision(*book.store);
  auto written = book.store->save();
  book.list_unreadable = false;
  book.changed = book.active_changed = book.records_changed = false;
  if (written) remember(book, revision, std::move(stored), /*written=*/true);
  // Once the sign-out is on record: the keychain entry goes (the record
  // keeps saying it is to go until a later load finds it gone).
  for (const auto& id : removals) (void)cache.clear(id);
  book.signed_out.clear();
  for (const auto& ws : book.list) book.loaded[ws.id] = tokens_of(ws);
  tell_keychain_state(app, book);
  return written;
}

// The workspace commands run on the ordered worker, and windows belong to the
// main loop: the pop-outs of a workspace are looked up and closed there.
void close_popouts_of(fw::App& app, const std::string& id) {
  app.run_on_main([&app, id] { popout::close_for_workspace(app, id); });
}

// Ends a command: one save when it changed the book, or when the load found
// tokens in the file that belong in the keychain or changed the record.
fw::Result<void> commit(fw::App& app, Book& book) {
  if (book.changed || book.active_changed || book.records_changed || !book.signed_out.empty() ||
      (book.tokens_filled && !book.file_tokens.empty()))
    return save_book(&app, book);
  tell_keychain_state(&app, book);
  return fw::ok();
}

}  // namespace

// --- Record ------------------------------------------------------------------------

json to_json(const Workspace& ws) {
  json out = json::object();  // keys kept in ascending byte order
  out["accessToken"] = opt_json(ws.access_token);
  out["baseUrl"] = ws.base_url;
  out["id"] = ws.id;
  out["lastActiveAt"] = ws.last_active_at;
  out["linkCode"] = ws.link_code;
  out["logo"] = opt_json(ws.logo);
  out["muted"] = ws.muted;
  out["name"] = ws.name;
  if (ws.notify) out["notify"] = *ws.notify;
  out["primaryColor"] = ws.primary_color;
  out["refreshToken"] = opt_json(ws.refresh_token);
  out["tokenExpiresAt"] = opt_json(ws.token_expires_at);
  out["tokenIssuedAt"] = opt_json(ws.token_issued_at);
  out["unreadCount"] = ws.unread_count;
  out["userId"] = opt_json(ws.user_id);
  out["username"] = opt_json(ws.username);
  return out;
}

fw::Result<Workspace> from_json(const json& value) {
  try {
    if (value.is_object()) {
      return read_fields([&](std::size_t i) -> const json* {
        auto it = value.find(kFieldOrder[i]);
        return it == value.end() ? nullptr : &*it;
      });
    }
    if (value.is_array()) {
      if (value.size() < 14 || value.size() > 16) return fw::fail("a workspace array holds 14 to 16 values");
      return read_fields([&](std::size_t i) -> const json* { return i < value.size() ? &value[i] : nullptr; });
    }
  } catch (const BadField&) {
    return fw::fail("a workspace field is missing or has the wrong type");
  } catch (const std::exception& e) {
    return fw::fail(e.what());
  }
  return fw::fail("a workspace is an object or an array");
}

std::string too_many_text() { return "Refused: at most " + std::to_string(kMaxWorkspaces) + " workspaces can be kept"; }

bool is_colour(std::string_view text) {
  if ((text.size() != 4 && text.size() != 7) || text.front() != '#') return false;
  return std::all_of(text.begin() + 1, text.end(), [](char c) { return fw::text::hex_value(c) >= 0; });
}

fw::Result<std::vector<Workspace>> list_from_json(const json& value) {
  if (!value.is_array()) return fw::fail("the workspace list is not an array");
  if (value.size() > kMaxWorkspaces) return fw::fail(too_many_text());
  std::vector<Workspace> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto ws = from_json(element);
    if (!ws) return fw::fail(ws.error());
    out.push_back(std::move(*ws));
  }
  return out;
}

// --- Clock -----------------------------------------------------------------------

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMax64 - b ? kMax64 : a + b; }

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > kMax64 / a) return kMax64;
  return a * b;
}

std::uint64_t now_ms() {
  using namespace std::chrono;
  auto since = system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  auto secs = duration_cast<seconds>(since);
  auto nanos = duration_cast<nanoseconds>(since - secs).count();
  return saturating_add(saturating_mul(static_cast<std::uint64_t>(secs.count()), 1000),
                        static_cast<std::uint64_t>(nanos) / 1000000);
}

// --- Store operations --------------------------------------------------------------

std::shared_ptr<fw::Store> open_store(fw::App& app) {
  auto first = app.store(std::string(kStoreName));
  if (first && *first) return *first;
  auto second = app.store(std::string(kStoreName));
  if (second && *second) return *second;
  std::fprintf(stderr, "failed to create store: %s\n", second ? "no store" : second.error().c_str());
  std::exit(101);
}

std::vector<Workspace> get_workspaces_from_store(fw::App& app) {
  Book book = load_book(app);
  // Moves the file's tokens into the keychain; when that save fails the
  // tokens stay in the file, which is what memory holds too.
  (void)commit(app, book);
  return std::move(book.list);
}

void read_ahead(fw::App& app) {
  app.spawn_ordered([&app] { (void)load_book(app); });
}

fw::Result<void> save_workspaces_to_store(fw::App& app, const std::vector<Workspace>& list) {
  Book book = load_book(app);
  book.list = list;
  return save_book(&app, book);
}

void settle_before_quit(fw::App& app, std::chrono::milliseconds grace) {
  const auto until = std::chrono::steady_clock::now() + grace;
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  app.spawn_ordered([&app, until, done] {
    auto& cache = secure_tokens::tokens();
    (void)cache.settle_by(until);
    // What certainly did not reach the keychain is lost with this run: the
    // record says so, and the next start tells the user.
    Book book = load_book(open_store(app), Tokens::Leave);
    for (const auto& ws : book.list) {
      const SessionRecord* rec = book.record(ws.id);
      if (!rec || !rec->signed_in) continue;
      auto last = cache.last_change(ws.id);
      if (!last || last->is_removal() || !last->entry || last->entry->generation != rec->generation ||
          !certainly_not_written(*last))
        continue;
      book.set_record(ws.id, SessionRecord{false, rec->generation, true, true});
      session_log::note("keychain did not take the sign-in of " + ws.link_code + " before the quit; not kept");
    }
    if (book.records_changed) (void)save_book(nullptr, book);
    {
      std::lock_guard lock(done->mutex);
      done->done = true;
    }
    done->cv.notify_all();
  });
  // A command still waiting for the keychain finishes first, within its
  // own bound.
  std::unique_lock lock(done->mutex);
  done->cv.wait_until(lock, until + secure_tokens::kAnswerBound + std::chrono::seconds(1), [&] { return done->done; });
}

std::optional<std::string> get_active_id(fw::App& app) {
  auto stored = open_store(app)->get("active_id");
  if (!stored || !stored->is_string()) return std::nullopt;
  return stored->get<std::string>();
}

fw::Result<void> set_active_id(fw::App& app, const std::string& id) {
  Book book = load_book(open_store(app), Tokens::Leave);
  if (!keep_unreadable_aside(book)) return fw::fail(kNotKeptAside);
  book.store->set("active_id", id);
  return book.store->save();
}

// --- Workspace commands --------------------------------------------------------------

fw::Result<Workspace> add_workspace(fw::App& app, const std::string& link_code, const std::string& name,
                                    const std::optional<std::string>& logo,
                                    const std::optional<std::string>& primary_color, const std::string& base_url) {
  if (link_code.size() > kMaxLinkCode) return fw::fail("Refused: the link code is too long");
  if (base_url.size() > kMaxAddress) return fw::fail("Refused: the service address is too long");
  Book book = load_book(app);
  for (const auto& ws : book.list) {
    if (ws.link_code == link_code && ws.base_url == base_url) {
      (void)commit(app, book);
      return ws;
    }
  }
  if (book.list.size() >= kMaxWorkspaces) {
    (void)commit(app, book);
    return fw::fail(too_many_text());
  }

  Workspace ws;
  gchar* uuid = g_uuid_string_random();
  ws.id = uuid;
  g_free(uuid);
  ws.link_code = link_code;
  ws.name = bounded_name(name);
  ws.logo = bounded_logo(logo);
  ws.primary_color = primary_color && is_colour(*primary_color) ? *primary_color : std::string(kDefaultColor);
  ws.base_url = base_url;
  ws.last_active_at = now_ms();
  book.list.push_back(ws);
  // Never signed in: no keychain entry to read, now or at any start.
  book.set_record(ws.id, SessionRecord{});
  book.loaded[ws.id] = {};
  book.changed = true;
  if (!book.active_id) book.set_active(ws.id);
  if (auto saved = commit(app, book); !saved) return fw::fail(saved.error());
  return ws;
}

nlohmann::ordered_json get_workspaces(fw::App& app, const std::string& window_label) {
  Book book = load_book(app);
  (void)commit(app, book);
  const auto& list = book.list;
  const auto& active = book.active_id;
  // One line per read, not per workspace: a page may read the list often,
  // and its reads must not crowd the log. An empty list says nothing.
  const auto holding = [&list](auto member) {
    return std::to_string(std::ranges::count_if(list, [&](const Workspace& ws) { return (ws.*member).has_value(); }));
  };
  if (!list.empty()) {
    session_log::window_note(
        window_label, "get_workspaces window=" + popout::log_name(window_label) + " workspaces=" +
                          std::to_string(list.size()) + " access=" + holding(&Workspace::access_token) +
                          " refresh=" + holding(&Workspace::refresh_token) + " user=" + holding(&Workspace::user_id));
  }
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["activeId"] = active ? nlohmann::ordered_json(*active) : nlohmann::ordered_json(nullptr);
  reply["workspaces"] = nlohmann::ordered_json::array();
  for (const auto& ws : list) reply["workspaces"].push_back(nlohmann::ordered_json(to_json(ws)));
  // While saved sign-ins are still owed, they are missing from the list:
  // the main page says so, and reads the list again when the keychain
  // hands them over.
  const KeychainState state = keychain_state(book);
  reply["keychainAnswering"] = !state.reads.has_value();
  reply["keychain"] = nlohmann::ordered_json::parse(to_json(state).dump());
  return reply;
}

fw::Result<Workspace> switch_workspace(fw::App& app, const std::string& id) {
  Book book = load_book(app);
  Workspace* ws = find_by_id(book.list, id);
  if (!ws) {
    (void)commit(app, book);
    return fw::fail("Workspace not found");
  }
  ws->last_active_at = now_ms();
  Workspace reply = *ws;
  book.changed = true;
  book.set_active(id);
  if (auto saved = commit(app, book); !saved) return fw::fail(saved.error());
  return reply;
}

fw::Result<void> remove_workspace(fw::App& app, const std::string& id) {
  Book book = load_book(app);
  const Workspace* gone = find_by_id(book.list, id);
  const bool found = gone != nullptr;
  // On record before the list changes: the keychain entry is to go, also
  // when the keychain does not answer now, and at every start until it has.
  const SessionRecord* rec = book.record(id);
  book.set_record(id, SessionRecord{false, rec ? rec->generation : 0, true, false});
  if (gone) forget_not_kept(book, id);
  std::erase_if(book.list, [&](const Workspace& ws) { return ws.id == id; });
  book.changed = true;
  if (book.active_id == id) {
    if (!book.list.empty()) book.set_active(book.list.front().id);
    else book.set_active(std::nullopt);
  }
  if (auto saved = commit(app, book); !saved) return saved;
  secure_tokens::tokens().forget(id);
  if (found) close_popouts_of(app, id);
  return fw::ok();
}

fw::Result<void> reorder_workspaces(fw::App& app, const std::vector<std::string>& ids) {
  Book book = load_book(app);
  const auto& list = book.list;
  std::vector<bool> placed(list.size(), false);
  std::vector<Workspace> ordered;
  ordered.reserve(list.size());
  for (const auto& id : ids) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!placed[i] && list[i].id == id) {
        placed[i] = true;
        ordered.push_back(list[i]);
        break;
      }
    }
  }
  for (std::size_t i = 0; i < list.size(); ++i)
    if (!placed[i]) ordered.push_back(list[i]);
  book.list = std::move(ordered);
  book.changed = true;
  return commit(app, book);
}

fw::Result<void> set_workspace_muted(fw::App& app, const std::string& id, bool muted) {
  Book book = load_book(app);
  Workspace* ws = find_by_id(book.list, id);
  if (ws) {
    ws->muted = muted;
    book.changed = true;
  }
  auto saved = commit(app, book);
  if (!ws) return fw::fail("Workspace not found");
  return saved;
}

fw::Result<std::string> set_workspace_notify(fw::App& app, const std::string& id, const std::string& level) {
  Book book = load_book(app);
  Workspace* ws = find_by_id(book.list, id);
  if (!ws) {
    (void)commit(app, book);
    return fw::fail("Workspace not found");
  }
  std::string stored = (level == "off" || level == "mentions") ? level : "all";
  ws->notify = stored;
  ws->muted = stored != "all";
  book.changed = true;
  if (auto saved = commit(app, book); !saved) return fw::fail(saved.error());
  return stored;
}

fw::Result<void> clear_app_data(fw::App& app) {
  Book book = load_book(app);
  // Every keychain entry of the program goes. Those the keychain does not
  // remove now stay on record as to go, so that it removes them when it
  // answers, in this run or a later one.
  std::map<std::string, std::uint64_t> entries;
  for (const auto& [id, rec] : book.records)
    if (rec.remove) entries[id] = rec.generation;
  for (const auto& ws : book.list) {
    const SessionRecord* rec = book.record(ws.id);
    entries[ws.id] = rec ? rec->generation : 0;
    forget_not_kept(book, ws.id);
  }
  app.run_on_main([&app] { popout::close_all(app); });
  if (!keep_unreadable_aside(book)) return fw::fail(kNotKeptAside);
  // The clear is on disk, every entry on record as to go, before the
  // keychain is asked: a program killed while it waits for the keychain
  // still finds the list empty and the entries to remove at its next start.
  SessionRecords owed;
  for (const auto& [id, generation] : entries) owed[id] = SessionRecord{false, generation, true, false};
  const auto write = [&book](const SessionRecords& records) {
    book.store->clear();
    if (!records.empty()) book.store->set(std::string(kSessionsKey), sessions_to_json(records));
    return book.store->save();
  };
  if (auto r = write(owed); !r) return r;
  std::erase_if(owed, [](const auto& entry) { return secure_tokens::tokens().forget(entry.first); });
  if (owed.size() != entries.size())
    if (auto r = write(owed); !r) return r;
  // The theme windows start in goes with the pages' theme preference: the
  // next start follows the desktop. Windows of this run keep theirs.
  if (auto window = app.store(fw::kWindowStore)) {
    (*window)->clear();
    (void)(*window)->save();
  }
  return fw::ok();
}

fw::Result<void> set_theme_color(fw::App& app, const std::string& color) {
  if (!is_colour(color)) return fw::fail("Refused: not a colour");
  auto store = app.store(std::string(kStoreName));
  if (!store) return fw::fail("Store error: " + store.error());
  // Asked at every switch: the same colour costs no write.
  if ((*store)->get("theme_primary_color") == nlohmann::json(color)) return fw::ok();
  (*store)->set("theme_primary_color", color);
  return (*store)->save();
}

fw::Result<void> set_unread(fw::App& app, std::string_view window_label, std::uint32_t count,
                            const std::optional<std::string>& id) {
  if (!id && !may_leave_workspace_unnamed(window_label)) return fw::fail(std::string(kUnnamedWorkspace));
  auto store = app.store(std::string(kStoreName));
  if (!store) return fw::fail("Store error: " + store.error());
  // Element by element, so that one malformed entry does not keep the count
  // from the workspace's entry.
  std::optional<nlohmann::json> target = id ? std::optional<nlohmann::json>(*id) : (*store)->get("active_id");
  if (!target || !target->is_string()) return fw::ok();
  // A chat reports its count with every message: the entry changes where it
  // stands, and an unchanged count costs no write. The parsed list changes
  // with it, so that the next command need not parse the whole list again.
  // Like every workspace command it runs on the ordered worker: nothing
  // else changes the list between the look and the change.
  std::lock_guard lock(parsed_mutex);
  const bool current = remembered_for(*store);
  const bool changed = (*store)->update("workspaces", [&](nlohmann::json& entries) {
    if (!entries.is_array()) return false;
    for (auto& entry : entries) {
      if (!entry.is_object()) continue;
      auto entry_id = entry.find("id");
      if (entry_id == entry.end() || *entry_id != *target) continue;
      if (auto stored = entry.find("unreadCount"); stored != entry.end() && *stored == count) return false;
      entry["unreadCount"] = count;
      return true;
    }
    return false;
  });
  if (!changed) return fw::ok();
  if (current) {
    // The first entry of the id, as above.
    auto ws = std::ranges::find(parsed_store.list, target->get<std::string>(), &Workspace::id);
    if (ws != parsed_store.list.end()) ws->unread_count = count;
    parsed_store.revision = book_revision(**store);
  }
  return (*store)->save();
}

// --- Sessions --------------------------------------------------------------------------

bool may_leave_workspace_unnamed(std::string_view window_label) { return window_label == tv::labels::kMain; }

std::optional<std::string> link_code_of(fw::App& app, std::string_view id) {
  auto store = app.store(std::string(kStoreName));
  if (!store) return std::nullopt;
  for (const auto& ws : load_book(*store, Tokens::Leave).list)
    if (ws.id == id) return ws.link_code;
  return std::nullopt;
}

bool may_show(fw::App& app, std::string_view window_label, std::string_view id, std::string_view link_code) {
  auto store = app.store(std::string(kStoreName));
  if (!store) return false;
  const Book book = load_book(*store, Tokens::Leave);
  for (const auto& ws : book.list)
    if (ws.id == id) return ws.link_code == link_code && may_touch(window_label, id, book.active_id);
  return false;
}

bool may_touch(std::string_view window_label, std::string_view id, const std::optional<std::string>& active_id) {
  if (window_label == tv::labels::kWidget) return active_id && *active_id == id;
  if (window_label == tv::labels::kMain) return true;
  auto own = popout::workspace_of_label(window_label);
  return own && *own == id;
}

fw::Result<Workspace> login_success(fw::App& app, const std::string& window_label, const std::string& link_code,
                                    const std::optional<std::string>& link_name,
                                    const std::optional<std::string>& link_logo,
                                    const std::optional<std::string>& primary_color, const std::string& user_id,
                                    const std::string& username, const std::string& access_token,
                                    const std::optional<std::string>& refresh_token,
                                    const std::optional<std::uint64_t>& expire_in_seconds,
                                    const std::optional<std::string>& id) {
  // Values no service sends: stored, they would grow the file without end.
  if (user_id.size() > kMaxUserId || access_token.size() > kMaxToken ||
      (refresh_token && refresh_token->size() > kMaxToken)) {
    session_log::window_note(window_label, "login_success refused window=" + popout::log_name(window_label) +
                                               " link=" + link_code + " reason=too-long");
    return fw::fail("Refused: a sign-in value is too long");
  }
  session_log::CausedBy cause(window_label);
  Book book = load_book(app);
  if (!id && !may_leave_workspace_unnamed(window_label)) {
    (void)commit(app, book);
    session_log::window_note(window_label, "login_success refused window=" + popout::log_name(window_label) +
                                               " link=" + link_code + " reason=unnamed");
    return fw::fail(std::string(kUnnamedWorkspace));
  }
  // Named by id, the sign-in lands on that workspace and no other, and only
  // from a window that may act on it.
  if (id && !may_touch(window_label, *id, book.active_id)) {
    (void)commit(app, book);
    session_log::window_note(window_label,
                             "login_success refused window=" + popout::log_name(window_label) + " link=" + link_code);
    return fw::fail("Refused: this window does not own that chat link");
  }
  Workspace* ws = nullptr;
  if (id) {
    ws = find_by_id(book.list, *id);
    if (ws && ws->link_code != link_code) {
      (void)commit(app, book);
      session_log::window_note(window_label, "login_success refused window=" + popout::log_name(window_label) +
                                                 " link=" + link_code + " reason=other-link");
      return fw::fail("Refused: this window does not own that chat link");
    }
  } else {
    for (auto& candidate : book.list) {
      if (candidate.link_code == link_code) {
        ws = &candidate;
        break;
      }
    }
  }
  session_log::window_note(window_label, "login_success window=" + popout::log_name(window_label) +
                                             " link=" + link_code + " found=" + yes_no(ws != nullptr) +
                                             " refresh=" + yes_no(refresh_token.has_value()));
  if (!ws) {
    (void)commit(app, book);
    return fw::fail("Workspace not found for the given link code");
  }

  ws->access_token = access_token;
  if (refresh_token) ws->refresh_token = refresh_token;
  ws->user_id = user_id;
  ws->username = bounded_name(username);
  ws->last_active_at = now_ms();
  if (expire_in_seconds) {
    ws->token_issued_at = now_ms();
    ws->token_expires_at = saturating_add(*ws->token_issued_at, saturating_mul(*expire_in_seconds, 1000));
  }
  if (link_name) ws->name = bounded_name(*link_name);
  if (link_logo && link_logo->size() <= kMaxAddress) ws->logo = link_logo;
  if (primary_color && is_colour(*primary_color)) ws->primary_color = *primary_color;

  Workspace reply = *ws;
  book.changed = true;
  if (auto saved = commit(app, book); !saved) return fw::fail(saved.error());
  if (window_label != tv::labels::kMain) {
    try {
      app.emit_to(std::string(tv::labels::kMain), std::string(tv::events::kSessionUpdated), nullptr);
    } catch (...) {
      // The sign-in is saved; the main page takes it at its next list read.
      std::fprintf(stderr, "[workspace] could not tell the main page of a sign-in\n");
    }
  }
  return reply;
}

fw::Result<void> update_workspace_tokens(fw::App& app, const std::string& window_label, const std::string& id,
                                         const std::optional<std::string>& access_token,
                                         const std::optional<std::string>& refresh_token,
                                         const std::optional<std::uint64_t>& expire_in_seconds) {
  if ((access_token && access_token->size() > kMaxToken) || (refresh_token && refresh_token->size() > kMaxToken))
    return fw::fail("Refused: a token is too long");
  session_log::CausedBy cause(window_label);
  Book book = load_book(app);
  Workspace* ws = find_by_id(book.list, id);
  const bool clearing = !access_token || access_token->empty();
  if (!ws || !may_touch(window_label, id, book.active_id)) {
    (void)commit(app, book);
    return fw::fail(ws ? "Refused: this window does not own that chat link" : "Workspace not found");
  }
  session_log::window_note(window_label, "update_tokens window=" + popout::log_name(window_label) +
                                             " link=" + ws->link_code + " clearing=" + yes_no(clearing));
  if (clearing) {
    if (book.signed_in(*ws)) book.signed_out.insert(id);
    ws->access_token.reset();
    ws->refresh_token.reset();
    ws->token_issued_at.reset();
    ws->token_expires_at.reset();
  } else {
    if (!ws->signed_in()) {
      session_log::window_note(window_label, "update_tokens refused: signed out");
      (void)commit(app, book);
      return fw::fail("Refused: this workspace is signed out");
    }
    ws->access_token = access_token;
    if (refresh_token) ws->refresh_token = refresh_token;
    if (expire_in_seconds) {
      std::uint64_t now = now_ms();
      ws->token_issued_at = now;
      ws->token_expires_at = saturating_add(now, saturating_mul(*expire_in_seconds, 1000));
    }
  }
  const std::string link_code = ws->link_code;
  book.changed = true;
  if (auto saved = commit(app, book); !saved) return saved;
  if (clearing) {
    close_popouts_of(app, id);
    if (window_label != tv::labels::kMain) shell_notes::post(app, shell_notes::Note::signed_out(id, link_code));
  }
  return fw::ok();
}

namespace {

// Signs one workspace out: tokens, times and user go, its pop-outs close and
// the main page hears of it. One signed out already is left as it is, with
// nothing written: a chat that says it signed out again and again costs no
// line and no keychain call.
std::optional<std::string> sign_out_one(fw::App& app, const std::string& window_label, Book& book, Workspace& ws) {
  const bool signed_in = book.signed_in(ws);
  if (!signed_in && !ws.user_id && !ws.username) {
    (void)commit(app, book);
    return std::nullopt;
  }
  session_log::window_note(window_label, "sign_out_active link=" + ws.link_code);
  if (signed_in) book.signed_out.insert(ws.id);
  ws.access_token.reset();
  ws.refresh_token.reset();
  ws.token_issued_at.reset();
  ws.token_expires_at.reset();
  ws.user_id.reset();
  ws.username.reset();
  const std::string id = ws.id;
  std::string link_code = ws.link_code;
  book.changed = true;
  // The sign-out holds in this run even when the file cannot be written:
  // the keychain is asked to remove the entry all the same, and the file
  // then still holds no token either.
  (void)commit(app, book);
  close_popouts_of(app, id);
  shell_notes::post(app, shell_notes::Note::signed_out(id, link_code));
  return link_code;
}

}  // namespace

std::optional<std::string> sign_out_active(fw::App& app, const std::string& window_label) {
  session_log::CausedBy cause(window_label);
  Book book = load_book(app);
  Workspace* ws = book.active_id ? find_by_id(book.list, *book.active_id) : nullptr;
  if (!ws) {
    (void)commit(app, book);
    return std::nullopt;
  }
  return sign_out_one(app, window_label, book, *ws);
}

std::optional<std::string> sign_out(fw::App& app, const std::string& window_label,
                                    const std::optional<std::string>& id) {
  session_log::CausedBy cause(window_label);
  if (!id) {
    if (may_leave_workspace_unnamed(window_label)) return sign_out_active(app, window_label);
    session_log::window_note(window_label,
                             "sign_out refused window=" + popout::log_name(window_label) + " reason=unnamed");
    return std::nullopt;
  }
  Book book = load_book(app);
  Workspace* ws = find_by_id(book.list, *id);
  // A pop-out never signs out itself: it asks the main page to.
  const bool owned =
      ws && (window_label == tv::labels::kMain || (window_label == tv::labels::kWidget && book.active_id == *id));
  if (!owned) {
    (void)commit(app, book);
    session_log::window_note(window_label, "sign_out refused window=" + popout::log_name(window_label));
    return std::nullopt;
  }
  return sign_out_one(app, window_label, book, *ws);
}

fw::Result<json> get_workspace_session(fw::App& app, const std::string& window_label,
                                       const std::optional<std::string>& id) {
  auto own = popout::workspace_of_label(window_label);
  if (!own) return fw::fail("Refused: only a pop-out reads its own session");
  if (!id) return fw::fail(std::string(kUnnamedWorkspace));
  if (*own != *id) return fw::fail("Workspace not found");
  auto list = get_workspaces_from_store(app);
  for (const auto& ws : list) {
    if (ws.id != *id) continue;
    json out = json::object();
    out["accessToken"] = opt_json(ws.access_token);
    out["baseUrl"] = ws.base_url;
    out["id"] = ws.id;
    out["linkCode"] = ws.link_code;
    out["logo"] = opt_json(ws.logo);
    out["name"] = ws.name;
    out["primaryColor"] = ws.primary_color;
    out["refreshToken"] = opt_json(ws.refresh_token);
    out["userId"] = opt_json(ws.user_id);
    out["username"] = opt_json(ws.username);
    return out;
  }
  return fw::fail("Workspace not found");
}

std::string build_app_header(const std::string& link_code, const std::string& platform, const std::string& version,
                             const std::string& secret) {
  const std::string message = link_code + ":" + platform + ":" + version;
  GHmac* hmac = g_hmac_new(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(secret.data()), secret.size());
  g_hmac_update(hmac, reinterpret_cast<const guchar*>(message.data()), static_cast<gssize>(message.size()));
  std::string hex = g_hmac_get_string(hmac);  // lower-case hex, owned by hmac
  g_hmac_unref(hmac);
  return "MURVEL-APP:" + platform + ":" + version + ":" + hex;
}

}  // namespace workspace
