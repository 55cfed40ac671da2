#include "secure_tokens.hpp"

// The bulk read uses the keychain client's object-path calls, which it
// offers only to callers that name this.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <cstdio>
#include <map>
#include <memory>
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

std::string error_text(GError* error) {
  return error && error->message ? std::string(error->message) : std::string("unknown keychain error");
}

}  // namespace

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
fw::Result<bool> only_locked(const std::string& service, const std::string& account) {
  GError* error = nullptr;
  SecretService* keychain = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!keychain) {
    std::string text = error_text(error);
    g_clear_error(&error);
    return fw::fail(text);
  }
  GHashTable* attributes =
      secret_attributes_build(token_schema(), "service", service.c_str(), "account", account.c_str(), nullptr);
  GList* items = secret_service_search_sync(keychain, token_schema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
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
  auto locked = only_locked(service_, account);
  if (!locked) return fw::fail(locked.error());
  if (*locked) return fw::fail(std::string(kLockedText));
  gchar* secret = secret_password_lookup_sync(token_schema(), nullptr, &error, "service", service_.c_str(), "account",
                                              account.c_str(), nullptr);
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
  gboolean done =
      secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                 &error, "service", service_.c_str(), "account", account.c_str(), nullptr);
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
  secret_password_clear_sync(token_schema(), nullptr, &error, "service", service_.c_str(), "account", account.c_str(),
                             nullptr);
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
                                                           const std::vector<const char*>& paths) {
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
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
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
  g_autoptr(SecretService) keychain = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!keychain) return fw::fail(error_text(error));
  GHashTable* attributes = secret_attributes_build(token_schema(), "service", service_.c_str(), nullptr);
  g_auto(GStrv) unlocked = nullptr;
  g_auto(GStrv) locked = nullptr;
  const gboolean searched = secret_service_search_for_dbus_paths_sync(keychain, token_schema(), attributes, nullptr,
                                                                      &unlocked, &locked, &error);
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
    secrets = secret_service_get_secrets_for_dbus_paths_sync(keychain, paths.data(), nullptr, &error);
    if (!secrets) return fw::fail(error_text(error));
  }
  auto accounts = accounts_of(keychain, all_paths);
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
// The cache.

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
  return record(id, vault_->get(id));
}

Tokens TokenCache::record(const std::string& id, const fw::Result<Read>& read) {
  Tokens result;
  if (!read) {
    session_log::note("keychain read failed: " + session_log::detail::cut_chars(read.error(), kLogCut));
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
  auto bulk = vault_->get_all();
  if (!bulk) return;
  for (const auto& id : wanted) {
    if (bulk->unsure.count(id)) continue;
    auto found = bulk->entries.find(id);
    record(id, found != bulk->entries.end() ? fw::Result<Read>(found->second) : fw::Result<Read>(Read{}));
  }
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
    auto written = vault_->set(id, tokens);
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
    session_log::note("keychain write failed, held in memory for this run: " +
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
// that failed never reads as done.
bool TokenCache::remove(const std::string& id) {
  auto deleted = vault_->delete_entry(id);
  if (deleted) {
    session_log::note("keychain entry cleared");
    return true;
  }
  const std::string cause = session_log::detail::cut_chars(deleted.error(), kLogCut);
  if (vault_->set(id, Tokens{})) {
    session_log::note("keychain entry emptied, not deleted: " + cause);
    std::fprintf(stderr, "[tokens] could not delete the keychain entry (%s); emptied it instead\n",
                 deleted.error().c_str());
    return true;
  }
  session_log::note("keychain entry not cleared: " + cause);
  std::fprintf(stderr, "[tokens] could not delete or empty the keychain entry: %s\n", deleted.error().c_str());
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
