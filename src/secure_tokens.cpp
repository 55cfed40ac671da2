#include "secure_tokens.hpp"

// The bulk read uses the keychain client's object-path calls, which it
// offers only to callers that name this.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "session_log.hpp"

namespace secure_tokens {

namespace {

constexpr std::size_t kLogCut = 120;

std::string account_of(const std::string& id) { return "ws:" + id; }

// Every item carries "service" and "account"; the schema name is not matched,
// so that the desktop's own tools find the items by those two attributes.
const SecretSchema* token_schema() {
  static const SecretSchema schema = {"com.tarnivelle.desktop.Session",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// A call that timed out or was cancelled at kGiveUpBound went unanswered.
std::string error_text(GError* error) {
  std::string text = error && error->message ? std::string(error->message) : std::string("unknown keychain error");
  if (error && (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)))
    return std::string(kNotAnsweringText) + " (" + text + ")";
  return text;
}

// The give-up bound; a test build takes a shorter one from the environment,
// so that its tests can go past it in seconds.
std::chrono::milliseconds give_up_bound() {
#ifdef TV_TEST_BUILD
  if (const char* ms = std::getenv("TARNIVELLE_KEYCHAIN_GIVE_UP_MS")) {
    char* end = nullptr;
    const long long value = std::strtoll(ms, &end, 10);
    if (end != ms && *end == '\0' && value > 0 && value < kGiveUpBound.count() * 1000) {
      return std::chrono::milliseconds(value);
    }
  }
#endif
  return kGiveUpBound;
}

// A cancellable that cancels itself at the give-up bound after it was made,
// so that no keychain call (an unlock prompt, a service that never answers)
// goes on without end.
class Deadline {
 public:
  Deadline() : cancellable_(g_cancellable_new()) {
    timer_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      if (!done_.wait_for(lock, give_up_bound(), [this] { return finished_; })) g_cancellable_cancel(cancellable_);
    });
  }
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    timer_.join();
    g_object_unref(cancellable_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  GCancellable* get() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread timer_;
};

}  // namespace

bool is_not_answering(std::string_view failure) { return failure.starts_with(kNotAnsweringText); }

namespace {
// The failure of an owed change that is not made, since a newer one was
// asked for its id meanwhile.
constexpr std::string_view kSupersededText = "superseded by a newer change";
// Neither an answer of the keychain nor a refusal.
bool no_answer(std::string_view failure) { return is_not_answering(failure) || failure == kSupersededText; }
}  // namespace

Line line_after(Line now, bool answered_in_time, bool answered) {
  if (answered) return Line::Answering;
  if (!answered_in_time) return Line::NotAnswering;
  return now;
}

// ---------------------------------------------------------------------------
// Keychain form of the token pair.

std::string to_secret(const Tokens& tokens) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["a"] = tokens.a ? nlohmann::ordered_json(*tokens.a) : nlohmann::ordered_json(nullptr);
  out["r"] = tokens.r ? nlohmann::ordered_json(*tokens.r) : nlohmann::ordered_json(nullptr);
  return out.dump();
}

std::optional<Tokens> from_secret(std::string_view text) {
  // A member given twice makes the pair ambiguous; the parser would silently
  // keep the last one, so the top-level keys are watched while parsing.
  bool duplicate = false;
  std::set<std::string> seen;
  auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (depth == 1 && event == nlohmann::json::parse_event_t::key && parsed.is_string()) {
      if (!seen.insert(parsed.get<std::string>()).second) duplicate = true;
    }
    return true;
  };
  nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (duplicate || !value.is_object()) return std::nullopt;
  Tokens out;
  for (auto [key, slot] : {std::pair{"a", &out.a}, std::pair{"r", &out.r}}) {
    auto it = value.find(key);
    if (it == value.end() || it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    *slot = it->get<std::string>();
  }
  return out;
}

// ---------------------------------------------------------------------------
// The Secret Service keychain.

// True when the keychain holds an entry for the account but only behind a
// lock. Asked without unlocking: a read of a locked entry would otherwise
// start an unlock prompt or answer as if the entry were missing.
fw::Result<bool> only_locked(const std::string& service, const std::string& account, GCancellable* cancellable) {
  GError* error = nullptr;
  SecretService* keychain = secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &error);
  if (!keychain) {
    std::string text = error_text(error);
    g_clear_error(&error);
    return fw::fail(text);
  }
  GHashTable* attributes =
      secret_attributes_build(token_schema(), "service", service.c_str(), "account", account.c_str(), nullptr);
  GList* items =
      secret_service_search_sync(keychain, token_schema(), attributes, SECRET_SEARCH_ALL, cancellable, &error);
  g_hash_table_unref(attributes);
  g_object_unref(keychain);
  if (error) {
    std::string text = error_text(error);
    g_clear_error(&error);
    return fw::fail(text);
  }
  bool locked = false, unlocked = false;
  for (GList* it = items; it; it = it->next) {
    (secret_item_get_locked(SECRET_ITEM(it->data)) ? locked : unlocked) = true;
  }
  g_list_free_full(items, g_object_unref);
  return locked && !unlocked;
}

fw::Result<Read> OsKeychain::get(const std::string& id) {
  GError* error = nullptr;
  const std::string account = account_of(id);
  Deadline deadline;
  auto locked = only_locked(service_, account, deadline.get());
  if (!locked) return fw::fail(locked.error());
  if (*locked) return fw::fail(std::string(kLockedText));
  gchar* secret = secret_password_lookup_sync(token_schema(), deadline.get(), &error, "service", service_.c_str(),
                                              "account", account.c_str(), nullptr);
  if (error) {
    std::string text = error_text(error);
    g_error_free(error);
    if (secret) secret_password_free(secret);
    return fw::fail(text);
  }
  if (!secret) return Read{ReadKind::Missing, {}};
  auto tokens = from_secret(secret);
  secret_password_free(secret);
  if (!tokens) return Read{ReadKind::Unreadable, {}};
  return Read{ReadKind::Found, std::move(*tokens)};
}

fw::Result<void> OsKeychain::set(const std::string& id, const Tokens& tokens) {
  GError* error = nullptr;
  const std::string account = account_of(id);
  const std::string label = "Tarnivelle Desktop session (" + account + ")";
  const std::string secret = to_secret(tokens);
  Deadline deadline;
  gboolean done = secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                             deadline.get(), &error, "service", service_.c_str(), "account",
                                             account.c_str(), nullptr);
  if (error) {
    std::string text = error_text(error);
    g_error_free(error);
    return fw::fail(text);
  }
  if (!done) return fw::fail("the keychain did not store the entry");
  return fw::ok();
}

fw::Result<void> OsKeychain::delete_entry(const std::string& id) {
  GError* error = nullptr;
  const std::string account = account_of(id);
  // FALSE without an error means there was no such entry: that counts as done.
  Deadline deadline;
  secret_password_clear_sync(token_schema(), deadline.get(), &error, "service", service_.c_str(), "account",
                             account.c_str(), nullptr);
  if (error) {
    std::string text = error_text(error);
    g_error_free(error);
    return fw::fail(text);
  }
  return fw::ok();
}

namespace {

// The "Attributes" property of every item, asked for all at once on the
// service's connection and waited for on a context of this thread: one
// round trip's wait for the lot, where an item object per entry costs a
// round trip each. Fails when any item's attributes could not be read, so
// that no entry is taken for missing.
fw::Result<std::map<std::string, std::string>> accounts_of(SecretService* keychain,
                                                           const std::vector<const char*>& paths,
                                                           GCancellable* cancellable) {
  struct Reads {
    std::size_t pending = 0;
    std::map<std::string, std::string> accounts;
    std::string failure;
    bool broken = false;  // an answer could not be taken in
  } reads;
  if (paths.empty()) return reads.accounts;
  GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(keychain));
  const char* name = g_dbus_proxy_get_name(G_DBUS_PROXY(keychain));
  g_autoptr(GMainContext) context = g_main_context_new();
  g_main_context_push_thread_default(context);
  struct Call {
    Reads* reads;
    std::string path;
  };
  // The answers arrive on this thread's context, in the callback below; no
  // exception leaves it, and every call made is waited for before `reads`
  // goes out of scope.
  try {
    for (const char* path : paths) {
      auto call = std::make_unique<Call>(Call{&reads, path});
      ++reads.pending;
      g_dbus_connection_call(
          bus, name, path, "org.freedesktop.DBus.Properties", "Get",
          g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"), G_VARIANT_TYPE("(v)"),
          G_DBUS_CALL_FLAGS_NONE, -1, cancellable,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            g_autoptr(GError) error = nullptr;
            g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            Reads& reads = *call->reads;
            reads.pending--;
            try {
              if (!reply) {
                if (reads.failure.empty()) reads.failure = error_text(error);
                return;
              }
              g_autoptr(GVariant) boxed = nullptr;
              g_variant_get(reply, "(v)", &boxed);
              const char* account = nullptr;
              if (g_variant_is_of_type(boxed, G_VARIANT_TYPE("a{ss}")) &&
                  g_variant_lookup(boxed, "account", "&s", &account))
                reads.accounts[call->path] = account;
              else reads.accounts[call->path] = std::string();
            } catch (...) {
              reads.broken = true;
            }
          },
          call.release());
    }
  } catch (...) {
    reads.broken = true;
  }
  while (reads.pending > 0) g_main_context_iteration(context, TRUE);
  g_main_context_pop_thread_default(context);
  if (reads.broken) return fw::fail("the keychain's entries could not be read");
  if (!reads.failure.empty()) return fw::fail(reads.failure);
  return reads.accounts;
}

std::string id_of_account(const std::string& account) {
  return account.rfind("ws:", 0) == 0 ? account.substr(3) : std::string();
}

}  // namespace

// Three calls to the keychain service however long the list: the items'
// paths, the unlocked ones' secrets in one go, and every item's attributes
// asked for at once.
fw::Result<Vault::Bulk> OsKeychain::get_all() {
  g_autoptr(GError) error = nullptr;
  Deadline deadline;
  g_autoptr(SecretService) keychain = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.get(), &error);
  if (!keychain) return fw::fail(error_text(error));
  GHashTable* attributes = secret_attributes_build(token_schema(), "service", service_.c_str(), nullptr);
  g_auto(GStrv) unlocked = nullptr;
  g_auto(GStrv) locked = nullptr;
  const gboolean searched = secret_service_search_for_dbus_paths_sync(keychain, token_schema(), attributes,
                                                                      deadline.get(), &unlocked, &locked, &error);
  g_hash_table_unref(attributes);
  if (!searched || error) return fw::fail(error_text(error));
  std::vector<const char*> open_paths;
  std::vector<const char*> all_paths;
  for (GStrv p = unlocked; p && *p; ++p) open_paths.push_back(*p), all_paths.push_back(*p);
  for (GStrv p = locked; p && *p; ++p) all_paths.push_back(*p);
  if (all_paths.empty()) return Bulk{};

  GHashTable* secrets = nullptr;
  if (!open_paths.empty()) {
    std::vector<const char*> paths = open_paths;
    paths.push_back(nullptr);
    secrets = secret_service_get_secrets_for_dbus_paths_sync(keychain, paths.data(), deadline.get(), &error);
    if (!secrets) return fw::fail(error_text(error));
  }
  auto accounts = accounts_of(keychain, all_paths, deadline.get());
  if (!accounts) {
    if (secrets) g_hash_table_unref(secrets);
    return fw::fail(accounts.error());
  }

  Bulk out;
  for (const char* path : all_paths) {
    std::string id = id_of_account((*accounts)[path]);
    if (id.empty()) continue;
    // A locked entry is reported, never unlocked here: the read of that
    // one entry says so.
    auto* value = secrets ? static_cast<SecretValue*>(g_hash_table_lookup(secrets, path)) : nullptr;
    if (!value || out.entries.count(id)) {
      out.unsure.insert(id);
      continue;
    }
    gsize length = 0;
    const gchar* text = secret_value_get(value, &length);
    auto tokens = from_secret(std::string_view(text ? text : "", text ? length : 0));
    out.entries[id] = tokens ? Read{ReadKind::Found, std::move(*tokens)} : Read{ReadKind::Unreadable, {}};
  }
  if (secrets) g_hash_table_unref(secrets);
  for (const auto& id : out.unsure) out.entries.erase(id);
  return out;
}

// ---------------------------------------------------------------------------
// The vault for tests.

fw::Result<Read> MemoryVault::get(const std::string& id) {
  ++gets;
  std::lock_guard lock(mutex);
  if (!fail_get.empty()) return fw::fail(fail_get);
  if (locked.count(id)) return fw::fail(std::string(kLockedText));
  auto it = secrets.find(id);
  if (it == secrets.end()) return Read{ReadKind::Missing, {}};
  auto tokens = from_secret(it->second);
  if (!tokens) return Read{ReadKind::Unreadable, {}};
  return Read{ReadKind::Found, std::move(*tokens)};
}

fw::Result<void> MemoryVault::set(const std::string& id, const Tokens& tokens) {
  ++sets;
  std::lock_guard lock(mutex);
  if (!fail_set.empty()) return fw::fail(fail_set);
  secrets[id] = to_secret(tokens);
  return fw::ok();
}

fw::Result<Vault::Bulk> MemoryVault::get_all() {
  if (!bulk) return Vault::get_all();
  ++bulk_gets;
  std::lock_guard lock(mutex);
  if (!fail_get.empty()) return fw::fail(fail_get);
  Bulk out;
  out.unsure = locked;
  for (const auto& [id, text] : secrets) {
    if (locked.count(id)) continue;
    auto tokens = from_secret(text);
    out.entries[id] = tokens ? Read{ReadKind::Found, std::move(*tokens)} : Read{ReadKind::Unreadable, {}};
  }
  return out;
}

fw::Result<void> MemoryVault::delete_entry(const std::string& id) {
  ++deletes;
  std::lock_guard lock(mutex);
  if (!fail_delete.empty()) return fw::fail(fail_delete);
  secrets.erase(id);
  return fw::ok();
}

// ---------------------------------------------------------------------------
// A command's wait.

namespace {
// The command held on this thread: how deep, and when its wait ends (set by
// its first keychain call).
struct HeldWait {
  int depth = 0;
  std::optional<std::chrono::steady_clock::time_point> until;
};
thread_local HeldWait t_command;
}  // namespace

CommandWait::CommandWait() { ++t_command.depth; }

CommandWait::~CommandWait() {
  if (held_ && --t_command.depth == 0) t_command.until.reset();
}

// ---------------------------------------------------------------------------
// The line to the keychain.

namespace detail {

// Runs the vault's calls one at a time on a thread of its own, in the order
// they are asked for, so that a call that never ends holds up no caller and
// an answer that comes late cannot overtake a later call. A caller waits for
// its answer at most the bound; while the keychain is not answering it does
// not wait at all, and its call is made only when the line is idle (one call
// at a time tells when the keychain answers again; the rest are caught up
// then). The thread outlives the courier when a call is still under way.
class Courier {
 public:
  Courier(std::shared_ptr<Vault> vault, std::chrono::milliseconds bound)
      : state_(std::make_shared<State>()), bound_(bound) {
    state_->vault = std::move(vault);
    std::thread([state = state_] { run(state); }).detach();
  }

  ~Courier() {
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
      state_->jobs.clear();
    }
    state_->wake.notify_all();
    // A late answer being taken in finishes first; none is taken after.
    std::lock_guard lock(state_->late_mutex);
    state_->late_closed = true;
  }

  Courier(const Courier&) = delete;
  Courier& operator=(const Courier&) = delete;

  std::chrono::milliseconds bound() const { return bound_; }

  bool answering() const {
    std::lock_guard lock(state_->mutex);
    return state_->line == Line::Answering;
  }

  // Called, on a thread of its own, whenever the keychain answers again
  // after a silence. Set before the first call.
  void on_answering_again(std::function<void()> fn) {
    std::lock_guard lock(state_->mutex);
    state_->on_again = std::move(fn);
  }

  // The answer of `call` when it comes within the bound, or within what is
  // left of the command's (CommandWait). None when it did not, or when the
  // keychain is not answering; `late` then gets the answer if the call is
  // made at all, on a thread of its own.
  template <class T>
  std::optional<T> ask(std::function<T(Vault&)> call, std::function<void(T)> late) {
    auto pending = std::make_shared<Pending<T>>();
    pending->late = std::move(late);
    const auto now = std::chrono::steady_clock::now();
    const auto own = now + bound_;
    auto until = own;
    if (t_command.depth > 0) {
      if (!t_command.until) t_command.until = own;
      until = std::min(own, *t_command.until);
    }
    bool wait = true;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return std::nullopt;
      if (state_->line == Line::NotAnswering) {
        if (state_->busy || !state_->jobs.empty()) return std::nullopt;
        wait = false;
        pending->given_up = true;
      } else if (until <= now) {
        // The command's wait is spent: the call goes on the line unwaited.
        wait = false;
        pending->given_up = true;
      }
      std::weak_ptr<State> weak = state_;
      state_->jobs.push_back([pending, call = std::move(call), weak](Vault& vault) {
        T answer = call(vault);
        auto state = weak.lock();
        if (!state) return;
        deliver(state, pending, std::move(answer));
      });
    }
    state_->wake.notify_one();
    if (!wait) return std::nullopt;
    std::unique_lock lock(pending->mutex);
    if (pending->done.wait_until(lock, until, [&] { return pending->answer.has_value(); }))
      return std::move(*pending->answer);
    pending->given_up = true;
    // Only a call unanswered for the whole bound tells that the keychain is
    // not answering; one cut short by its command's wait does not.
    if (until < own) return std::nullopt;
    std::lock_guard state_lock(state_->mutex);
    state_->line = line_after(state_->line, /*answered_in_time=*/false, /*answered=*/false);
    return std::nullopt;
  }

 private:
  struct State {
    std::shared_ptr<Vault> vault;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void(Vault&)>> jobs;
    bool busy = false;
    bool closed = false;
    Line line = Line::Answering;
    std::function<void()> on_again;  // the line answers again after a silence
    std::mutex late_mutex;
    bool late_closed = false;
  };

  template <class T>
  struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<T> answer;
    bool given_up = false;
    std::function<void(T)> late;
  };

  // A call that was not made (superseded) is no news of the keychain either.
  template <class V>
  static bool unanswered(const fw::Result<V>& r) {
    return !r && no_answer(r.error());
  }

  // Lock order: the pending call's lock, then the line's.
  template <class T>
  static void deliver(const std::shared_ptr<State>& state, const std::shared_ptr<Pending<T>>& pending, T answer) {
    std::function<void()> late;
    bool again = false;
    {
      std::lock_guard lock(pending->mutex);
      {
        std::lock_guard state_lock(state->mutex);
        const Line before = state->line;
        state->line = line_after(state->line, true, !unanswered(answer));
        again = before == Line::NotAnswering && state->line == Line::Answering && state->on_again;
        if (again) late = state->on_again;
      }
      if (!pending->given_up) {
        pending->answer = std::move(answer);
        pending->done.notify_all();
      } else if (pending->late) {
        late = [fn = pending->late, answer = std::move(answer), again = std::move(late)] {
          fn(answer);
          if (again) again();
        };
      }
      if (!late) return;
    }
    // Off the line's thread: taking an answer in waits for the cache, whose
    // holder may be waiting for this line.
    std::thread([state, late = std::move(late)] {
      std::lock_guard lock(state->late_mutex);
      if (state->late_closed) return;
      try {
        late();
      } catch (...) {
        std::fprintf(stderr, "[tokens] a late keychain answer could not be taken in\n");
      }
    }).detach();
  }

  static void run(std::shared_ptr<State> state) {
    for (;;) {
      std::function<void(Vault&)> job;
      {
        std::unique_lock lock(state->mutex);
        state->busy = false;
        state->wake.wait(lock, [&] { return state->closed || !state->jobs.empty(); });
        if (state->closed) return;
        job = std::move(state->jobs.front());
        state->jobs.pop_front();
        state->busy = true;
      }
      try {
        job(*state->vault);
      } catch (...) {
        std::fprintf(stderr, "[tokens] a keychain call failed unexpectedly\n");
      }
    }
  }

  std::shared_ptr<State> state_;
  std::chrono::milliseconds bound_;
};

}  // namespace detail

// ---------------------------------------------------------------------------
// The cache.

namespace {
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
}  // namespace

TokenCache::TokenCache(std::shared_ptr<Vault> vault, std::chrono::milliseconds bound)
    : vault_(std::move(vault)), line_(std::make_unique<detail::Courier>(vault_, bound)) {
  // An answer after a silence: what is owed goes at once, and the pages
  // hear that the keychain answers again.
  line_->on_answering_again([this] {
    retry(/*now=*/true);
    if (on_late_news_) on_late_news_();
  });
  retry_thread_ = std::thread([this] { retry_loop(); });
}

TokenCache::~TokenCache() {
  {
    std::lock_guard lock(retry_mutex_);
    closing_ = true;
  }
  retry_wake_.notify_all();
  retry_thread_.join();
}

bool TokenCache::answering() const { return line_->answering(); }

bool TokenCache::outstanding() {
  {
    std::lock_guard lock(cache_mutex_);
    if (!unanswered_reads_.empty()) return true;
  }
  std::lock_guard lock(asks_mutex_);
  return std::any_of(asks_.begin(), asks_.end(), [](const auto& ask) { return ask.second.owed; });
}

bool TokenCache::owes(const std::string& id) {
  std::lock_guard lock(asks_mutex_);
  auto it = asks_.find(id);
  return it != asks_.end() && it->second.owed;
}

namespace {
// "the keychain is not answering (no answer within 4 s)"
std::string silence_text(std::chrono::milliseconds bound) {
  const auto ms = bound.count();
  const std::string wait = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return std::string(kNotAnsweringText) + " (no answer within " + wait + ")";
}

// A write, or a removal: the entry deleted, or emptied when the keychain
// refuses to delete it.
fw::Result<std::optional<std::string>> make_change(Vault& vault, const std::string& id,
                                                   const std::optional<Tokens>& pair) {
  if (pair) {
    auto written = vault.set(id, *pair);
    if (!written) return fw::fail(written.error());
    return std::optional<std::string>();
  }
  auto deleted = vault.delete_entry(id);
  if (deleted) return std::optional<std::string>();
  if (is_not_answering(deleted.error())) return fw::fail(deleted.error());
  if (vault.set(id, Tokens{})) return std::optional<std::string>(deleted.error());
  return fw::fail(deleted.error());
}
}  // namespace

fw::Result<Read> TokenCache::get(const std::string& id) {
  auto answer = line_->ask<fw::Result<Read>>([id](Vault& vault) { return vault.get(id); },
                                             [this, id](fw::Result<Read> late) {
                                               take_late_reads({{id, late}});
                                             });
  if (!answer) return fw::fail(silence_text(line_->bound()));
  return std::move(*answer);
}

std::optional<fw::Result<Vault::Bulk>> TokenCache::read_all(const std::vector<std::string>& ids) {
  return line_->ask<fw::Result<Vault::Bulk>>([](Vault& vault) { return vault.get_all(); },
                                             [this, ids](fw::Result<Vault::Bulk> late) {
                                               if (late) take_late_reads(reads_of(*late, ids));
                                             });
}

// Every change is the newest one of its id when asked. Unanswered, it is
// owed until an answer to it, or a newer change, comes.
TokenCache::Change TokenCache::change(const std::string& id, const std::optional<Tokens>& pair) {
  std::uint64_t seq = 0;
  {
    std::lock_guard lock(asks_mutex_);
    seq = ++last_seq_;
    asks_[id] = Ask{seq, pair, false};
  }
  auto answer = line_->ask<Change>([id, pair](Vault& vault) { return make_change(vault, id, pair); },
                                   [this, id, seq, pair](Change late) { settle(id, seq, pair, late); });
  Change outcome = answer ? std::move(*answer) : Change(fw::fail(silence_text(line_->bound())));
  if (!outcome && is_not_answering(outcome.error())) {
    {
      std::lock_guard lock(asks_mutex_);
      if (auto it = asks_.find(id); it != asks_.end() && it->second.seq == seq) it->second.owed = true;
    }
    retry(/*now=*/false);
  }
  return outcome;
}

// Only where nothing newer happened to the id since its read went
// unanswered: a sign-in, a sign-out or a removal in the meantime wins.
// Answers whether any read was answered at all.
bool TokenCache::apply_late_reads(const std::map<std::string, fw::Result<Read>>& reads) {
  bool taken = false;
  bool answered = false;
  {
    std::lock_guard cache_lock(cache_mutex_);
    for (const auto& [id, read] : reads) {
      if (!read && is_not_answering(read.error())) continue;
      answered = true;
      if (!unanswered_reads_.erase(id)) continue;
      if (!read || read->kind == ReadKind::Unreadable) continue;  // stays unreadable
      cache_[id] = read->tokens;
      std::lock_guard lock(unreadable_mutex_);
      unreadable_.erase(id);
      taken = taken || !read->tokens.empty();
    }
  }
  if (taken) {
    session_log::note("keychain answered late; its tokens are in use");
    if (on_late_news_) on_late_news_();
  }
  return answered;
}

void TokenCache::take_late_reads(const std::map<std::string, fw::Result<Read>>& reads) {
  if (apply_late_reads(reads)) retry(/*now=*/true);
}

// The answer to a change that was owed, or that went unanswered: it is no
// longer owed when it was still the last one asked for its id. A refusal
// ends it too: a refused change is never made again.
void TokenCache::settle(const std::string& id, std::uint64_t seq, const std::optional<Tokens>& pair,
                        const Change& outcome) {
  if (!outcome && no_answer(outcome.error())) return;
  bool last = false;
  {
    std::lock_guard lock(asks_mutex_);
    auto it = asks_.find(id);
    last = it != asks_.end() && it->second.seq == seq;
    if (last) it->second.owed = false;
  }
  if (outcome && last) {
    if (pair) {
      kept_late(id, *pair);
    } else {
      {
        std::lock_guard lock(cleared_mutex_);
        told_uncleared_.erase(id);
        cleared_.insert(id);
      }
      session_log::note("keychain entry cleared");
    }
  }
  retry(/*now=*/true);
}

// Once the keychain answers again, or when the time comes to ask it again:
// the reads that went unanswered are made again (all at once where the
// vault can), and the owed changes are made, each only while it is still
// the last one asked for its id, checked when the line gets to it: a change
// asked for since then is newer, and already on the line ahead of this one
// or owed itself.
void TokenCache::catch_up() {
  std::vector<std::string> reads;
  {
    std::lock_guard cache_lock(cache_mutex_);
    reads.assign(unanswered_reads_.begin(), unanswered_reads_.end());
  }
  std::map<std::string, Ask> owed;
  {
    std::lock_guard lock(asks_mutex_);
    for (const auto& [id, ask] : asks_)
      if (ask.owed) owed.emplace(id, ask);
  }
  if (!reads.empty()) {
    auto bulk = read_all(reads);
    std::map<std::string, fw::Result<Read>> found;
    if (bulk && *bulk) found = reads_of(**bulk, reads);
    // Unanswered reads are passed over when the answers are taken.
    for (const auto& id : reads)
      if (!found.count(id) && line_->answering()) found.emplace(id, get(id));
    (void)apply_late_reads(found);
  }
  for (const auto& [id, ask] : owed) {
    auto outcome = line_->ask<Change>(
        [this, id = id, ask = ask](Vault& vault) -> Change {
          {
            std::lock_guard lock(asks_mutex_);
            auto it = asks_.find(id);
            if (it == asks_.end() || it->second.seq != ask.seq) return fw::fail(std::string(kSupersededText));
          }
          return make_change(vault, id, ask.pair);
        },
        [this, id = id, ask = ask](Change late) { settle(id, ask.seq, ask.pair, late); });
    if (outcome) settle(id, ask.seq, ask.pair, *outcome);
  }
}

void TokenCache::retry(bool now) {
  {
    std::lock_guard lock(retry_mutex_);
    if (now) {
      retry_interval_ = kRetryFirst;
      retry_due_ = std::chrono::steady_clock::now();
    } else if (!retry_due_) {
      retry_due_ = std::chrono::steady_clock::now() + retry_interval_;
    }
  }
  retry_wake_.notify_all();
}

// While anything is owed, the keychain is asked again at a growing interval;
// an answer starts the interval over.
void TokenCache::retry_loop() {
  std::unique_lock lock(retry_mutex_);
  for (;;) {
    if (retry_due_) {
      const auto due = *retry_due_;
      retry_wake_.wait_until(lock, due, [&] { return closing_ || !retry_due_ || *retry_due_ < due; });
    } else {
      retry_wake_.wait(lock, [&] { return closing_ || retry_due_.has_value(); });
    }
    if (closing_) return;
    if (!retry_due_ || std::chrono::steady_clock::now() < *retry_due_) continue;
    retry_due_.reset();
    lock.unlock();
    catch_up();
    const bool more = outstanding();
    lock.lock();
    if (!more) {
      retry_interval_ = kRetryFirst;
    } else if (!retry_due_) {
      retry_due_ = std::chrono::steady_clock::now() + retry_interval_;
      retry_interval_ = std::min(retry_interval_ * 2, kRetryLast);
    }
  }
}

void TokenCache::kept_late(const std::string& id, const Tokens& tokens) {
  std::lock_guard cache_lock(cache_mutex_);
  auto held = cache_.find(id);
  std::lock_guard lock(unwritten_mutex_);
  auto refused = unwritten_.find(id);
  // Only while the pair is still the one this run holds.
  if (held != cache_.end() && held->second == tokens && refused != unwritten_.end() && refused->second == tokens) {
    unwritten_.erase(refused);
    session_log::note("keychain answered late; the session is kept");
  }
}

Tokens TokenCache::fill(const std::string& id, const Tokens& from_file) {
  std::lock_guard cache_lock(cache_mutex_);
  if (!from_file.empty()) {
    // Tokens in the file win, except over tokens of this run that the keychain
    // refused: those are newer and were never written to the file.
    auto held = cache_.find(id);
    if (held != cache_.end() && !held->second.empty()) {
      std::lock_guard lock(unwritten_mutex_);
      auto refused = unwritten_.find(id);
      if (refused != unwritten_.end() && refused->second == held->second) return held->second;
    }
    return from_file;
  }
  if (auto it = cache_.find(id); it != cache_.end()) return it->second;
  return record(id, get(id));
}

Tokens TokenCache::record(const std::string& id, const fw::Result<Read>& read) {
  Tokens result;
  unanswered_reads_.erase(id);
  if (!read) {
    session_log::note("keychain read failed: " + session_log::detail::cut_chars(read.error(), kLogCut));
    // Its answer is taken when it comes.
    if (is_not_answering(read.error())) unanswered_reads_.insert(id);
    std::lock_guard lock(unreadable_mutex_);
    unreadable_.insert(id);
  } else if (read->kind == ReadKind::Found) {
    result = read->tokens;
  } else if (read->kind == ReadKind::Unreadable) {
    // A secret that does not read as a token pair is left in the keychain:
    // marking it unreadable keeps the next save from deleting it.
    session_log::note("keychain read failed: the stored secret is not a token pair");
    std::lock_guard lock(unreadable_mutex_);
    unreadable_.insert(id);
  }
  cache_[id] = result;
  return result;
}

void TokenCache::prefetch(const std::vector<std::string>& ids) {
  std::lock_guard cache_lock(cache_mutex_);
  std::vector<std::string> wanted;
  for (const auto& id : ids)
    if (!cache_.count(id)) wanted.push_back(id);
  // One entry costs one read either way; the bulk read pays off from two.
  if (wanted.size() < 2) return;
  // Unanswered in time, the entries are read one by one, which then fail at
  // once; the bulk answer fills them in when it comes.
  auto answer = read_all(wanted);
  if (!answer) return;
  auto& bulk = *answer;
  if (!bulk) return;
  for (const auto& [id, read] : reads_of(*bulk, wanted)) record(id, read);
}

bool TokenCache::keep(const std::string& id, const Tokens& tokens) {
  std::lock_guard cache_lock(cache_mutex_);
  if (!tokens.empty()) {
    {
      // A pair whose write failed once is not tried again in this run; it is
      // held in memory instead.
      std::lock_guard lock(unwritten_mutex_);
      auto it = unwritten_.find(id);
      if (it != unwritten_.end() && it->second == tokens) {
        cache_[id] = tokens;
        return false;
      }
    }
    if (auto it = cache_.find(id); it != cache_.end() && it->second == tokens) return true;
    // New tokens are newer than any read still awaited.
    unanswered_reads_.erase(id);
    auto written = change(id, tokens);
    if (written) {
      cache_[id] = tokens;
      {
        std::lock_guard lock(cleared_mutex_);
        cleared_.erase(id);
      }
      std::lock_guard lock(unreadable_mutex_);
      unreadable_.erase(id);
      return true;
    }
    // Unanswered, the write is owed and made when the keychain answers;
    // refused, it is not tried again in this run.
    session_log::note(std::string(is_not_answering(written.error())
                                      ? "keychain write not answered, held in memory until it is: "
                                      : "keychain write failed, held in memory for this run: ") +
                      session_log::detail::cut_chars(written.error(), kLogCut));
    {
      std::lock_guard lock(unwritten_mutex_);
      unwritten_[id] = tokens;
    }
    cache_[id] = tokens;
    return false;
  }

  {
    std::lock_guard lock(cleared_mutex_);
    if (cleared_.count(id)) return true;
  }
  {
    // An entry whose read failed is never deleted just because the workspace
    // now carries no tokens.
    std::lock_guard lock(unreadable_mutex_);
    if (unreadable_.count(id)) return true;
  }
  bool removed = remove(id);
  cache_[id] = Tokens{};
  if (removed) {
    std::lock_guard lock(cleared_mutex_);
    cleared_.insert(id);
  }
  return removed;
}

bool TokenCache::clear(const std::string& id) {
  {
    std::lock_guard lock(unreadable_mutex_);
    unreadable_.erase(id);
  }
  {
    std::lock_guard lock(cleared_mutex_);
    cleared_.erase(id);
  }
  {
    std::lock_guard lock(cache_mutex_);
    cache_[id] = Tokens{};
    unanswered_reads_.erase(id);
  }
  bool removed = remove(id);
  if (removed) {
    std::lock_guard lock(cleared_mutex_);
    cleared_.insert(id);
  }
  return removed;
}

bool TokenCache::forget(const std::string& id) {
  {
    std::lock_guard lock(cache_mutex_);
    cache_.erase(id);
    unanswered_reads_.erase(id);
  }
  {
    std::lock_guard lock(cleared_mutex_);
    cleared_.erase(id);
  }
  {
    std::lock_guard lock(unreadable_mutex_);
    unreadable_.erase(id);
  }
  return remove(id);
}

// The session log says what the removal did, once it is known: a removal
// that failed never reads as done. One the keychain left unanswered is owed
// and made when it answers; while it is silent, every save of a workspace
// without tokens asks for the removal again, and the log says it was not
// made once for each entry, until a removal of it goes through.
bool TokenCache::remove(const std::string& id) {
  const auto done = [this, &id] {
    std::lock_guard lock(cleared_mutex_);
    told_uncleared_.erase(id);
  };
  auto removed = change(id, std::nullopt);
  if (removed && !*removed) {
    done();
    session_log::note("keychain entry cleared");
    return true;
  }
  if (removed) {
    done();
    const std::string& failure = **removed;
    session_log::note("keychain entry emptied, not deleted: " + session_log::detail::cut_chars(failure, kLogCut));
    std::fprintf(stderr, "[tokens] could not delete the keychain entry (%s); emptied it instead\n", failure.c_str());
    return true;
  }
  if (is_not_answering(removed.error())) {
    std::lock_guard lock(cleared_mutex_);
    if (!told_uncleared_.insert(id).second) return false;
  }
  session_log::note("keychain entry not cleared: " + session_log::detail::cut_chars(removed.error(), kLogCut));
  std::fprintf(stderr, "[tokens] could not delete or empty the keychain entry: %s\n", removed.error().c_str());
  return false;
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

void use_vault_for_tests(std::shared_ptr<Vault> vault) {
  std::lock_guard lock(g_instance_mutex);
  instance_slot() = std::make_unique<TokenCache>(std::move(vault));
}

}  // namespace secure_tokens
