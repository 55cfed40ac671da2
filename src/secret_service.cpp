#include "secret_service.hpp"

// The bulk read uses the keychain client's object-path calls, which it
// offers only to callers that name this.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace secure_tokens {

namespace {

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

Trouble trouble_of_error(const GError* error) {
  if (!error) return Trouble::Refused;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_TIMED_OUT:
      case G_IO_ERROR_CANCELLED:
        return Trouble::NotAnswering;
      case G_IO_ERROR_CLOSED:
      case G_IO_ERROR_BROKEN_PIPE:
      case G_IO_ERROR_NOT_CONNECTED:
        return Trouble::NotThere;
      default:
        return Trouble::Refused;
    }
  }
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_NO_REPLY:
        return Trouble::NotAnswering;
      // Nobody owns the name and none can be started, or the service that
      // did is gone (its objects with it), or the bus itself is.
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_UNKNOWN_METHOD:
      case G_DBUS_ERROR_UNKNOWN_OBJECT:
      case G_DBUS_ERROR_UNKNOWN_INTERFACE:
      // Starting it failed.
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
      case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return Trouble::NotThere;
      default:
        return Trouble::Refused;
    }
  }
  if (error->domain == SECRET_ERROR) {
    // A collection or item of a keychain that has since been started
    // again; a locked collection whose unlock prompt was dismissed.
    if (error->code == SECRET_ERROR_NO_SUCH_OBJECT) return Trouble::NotThere;
    if (error->code == SECRET_ERROR_IS_LOCKED) return Trouble::Locked;
  }
  return Trouble::Refused;
}

// A failed call: the client's connection to the keychain is dropped, so
// that the next call starts afresh with whatever keychain is there then.
// The client keeps the objects it knew by the name of the service that
// answered then, and a keychain started again answers none of them.
// Calls are made from one thread at a time, so nothing of it is in use.
fw::Error failed(const GError* error) {
  secret_service_disconnect();
  return fw::fail(describe_failure(error));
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

// The items of one account, locked or not, without unlocking any.
fw::Result<GList*> items_of(SecretService* keychain, const std::string& service, const std::string& account,
                            GCancellable* cancellable) {
  g_autoptr(GError) error = nullptr;
  GHashTable* attributes =
      secret_attributes_build(token_schema(), "service", service.c_str(), "account", account.c_str(), nullptr);
  GList* items =
      secret_service_search_sync(keychain, token_schema(), attributes, SECRET_SEARCH_ALL, cancellable, &error);
  g_hash_table_unref(attributes);
  if (error) {
    g_list_free_full(items, g_object_unref);
    return failed(error);
  }
  return items;
}

}  // namespace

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

std::string describe_failure(const GError* error) {
  const std::string text =
      error && error->message ? std::string(error->message) : std::string("unknown keychain error");
  return failure_text(trouble_of_error(error), text);
}

fw::Result<Read> OsKeychain::get(const std::string& id) {
  const std::string account = account_of(id);
  Deadline deadline;
  g_autoptr(GError) error = nullptr;
  g_autoptr(SecretService) keychain = secret_service_get_sync(SECRET_SERVICE_NONE, deadline.get(), &error);
  if (!keychain) return failed(error);
  // A read never unlocks: the lookup would start an unlock prompt, or answer
  // as if a locked entry were missing. A locked entry is read again once
  // the keychain is unlocked.
  auto items = items_of(keychain, service_, account, deadline.get());
  if (!items) return fw::fail(items.error());
  bool locked = false, unlocked = false;
  for (GList* it = *items; it; it = it->next)
    (secret_item_get_locked(SECRET_ITEM(it->data)) ? locked : unlocked) = true;
  g_list_free_full(*items, g_object_unref);
  if (locked && !unlocked) return fw::fail(failure_text(Trouble::Locked, "the entry is locked"));
  if (!locked && !unlocked) return Read{ReadKind::Missing, {}};
  gchar* secret = secret_password_lookup_sync(token_schema(), deadline.get(), &error, "service", service_.c_str(),
                                              "account", account.c_str(), nullptr);
  if (error) {
    if (secret) secret_password_free(secret);
    return failed(error);
  }
  if (!secret) return Read{ReadKind::Missing, {}};
  auto entry = from_secret(secret);
  secret_password_free(secret);
  if (!entry) return Read{ReadKind::Unreadable, {}};
  return Read{ReadKind::Found, std::move(*entry)};
}

fw::Result<void> OsKeychain::set(const std::string& id, const Entry& entry, Unlock unlock) {
  const std::string account = account_of(id);
  const std::string label = "Tarnivelle Desktop session (" + account + ")";
  const std::string secret = to_secret(entry, id);
  Deadline deadline;
  g_autoptr(GError) error = nullptr;
  if (unlock == Unlock::DoNot) {
    // Writing into a locked collection starts an unlock prompt: only where
    // it is open already.
    g_autoptr(SecretService) keychain = secret_service_get_sync(SECRET_SERVICE_NONE, deadline.get(), &error);
    if (!keychain) return failed(error);
    g_autoptr(SecretCollection) collection = secret_collection_for_alias_sync(
        keychain, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.get(), &error);
    if (error) return failed(error);
    if (!collection || secret_collection_get_locked(collection))
      return fw::fail(failure_text(Trouble::Locked, "not unlocked"));
  }
  const gboolean done = secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                   secret.c_str(), deadline.get(), &error, "service", service_.c_str(),
                                                   "account", account.c_str(), nullptr);
  if (error) return failed(error);
  if (!done) return fw::fail("the keychain did not store the entry");
  return fw::ok();
}

// The client's own removal passes over locked items and answers as if there
// were none: each item of the account is found, locked or not, unlocked
// where that may be asked, and deleted, and the removal is done only when
// none is left.
fw::Result<void> OsKeychain::delete_entry(const std::string& id, Unlock unlock) {
  const std::string account = account_of(id);
  Deadline deadline;
  g_autoptr(GError) error = nullptr;
  g_autoptr(SecretService) keychain = secret_service_get_sync(SECRET_SERVICE_NONE, deadline.get(), &error);
  if (!keychain) return failed(error);
  auto found = items_of(keychain, service_, account, deadline.get());
  if (!found) return fw::fail(found.error());
  std::unique_ptr<GList, void (*)(GList*)> items(*found, [](GList* list) { g_list_free_full(list, g_object_unref); });
  GList* locked = nullptr;
  for (GList* it = items.get(); it; it = it->next)
    if (secret_item_get_locked(SECRET_ITEM(it->data))) locked = g_list_append(locked, it->data);
  if (locked) {
    gint opened = 0;
    if (unlock == Unlock::Ask) opened = secret_service_unlock_sync(keychain, locked, deadline.get(), nullptr, &error);
    const guint count = g_list_length(locked);
    g_list_free(locked);
    if (error) return failed(error);
    if (opened < 0 || static_cast<guint>(opened) < count)
      return fw::fail(failure_text(Trouble::Locked, "the entry is locked"));
  }
  for (GList* it = items.get(); it; it = it->next) {
    if (!secret_item_delete_sync(SECRET_ITEM(it->data), deadline.get(), &error) || error) return failed(error);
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
                if (reads.failure.empty()) reads.failure = describe_failure(error);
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
  if (!reads.failure.empty()) {
    secret_service_disconnect();
    return fw::fail(reads.failure);
  }
  return reads.accounts;
}

std::string id_of_account(const std::string& account) {
  return account.rfind("ws:", 0) == 0 ? account.substr(3) : std::string();
}

}  // namespace

// Three calls to the keychain service however long the list: the items'
// paths, the unlocked ones' secrets in one go, and the attributes of the
// items whose secret does not name its workspace (locked ones, and those
// written before the secret did), asked for at once. The attributes cost
// the keychain most: with a thousand entries some three times what their
// secrets do.
fw::Result<Vault::Bulk> OsKeychain::get_all() {
  g_autoptr(GError) error = nullptr;
  Deadline deadline;
  g_autoptr(SecretService) keychain = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.get(), &error);
  if (!keychain) return failed(error);
  GHashTable* attributes = secret_attributes_build(token_schema(), "service", service_.c_str(), nullptr);
  g_auto(GStrv) unlocked = nullptr;
  g_auto(GStrv) locked = nullptr;
  const gboolean searched = secret_service_search_for_dbus_paths_sync(keychain, token_schema(), attributes,
                                                                      deadline.get(), &unlocked, &locked, &error);
  g_hash_table_unref(attributes);
  if (!searched || error) return failed(error);
  std::vector<const char*> open_paths;
  std::vector<const char*> all_paths;
  for (GStrv p = unlocked; p && *p; ++p) open_paths.push_back(*p), all_paths.push_back(*p);
  for (GStrv p = locked; p && *p; ++p) all_paths.push_back(*p);
  if (all_paths.empty()) return Bulk{};

  std::unique_ptr<GHashTable, void (*)(GHashTable*)> secrets(nullptr, g_hash_table_unref);
  if (!open_paths.empty()) {
    std::vector<const char*> paths = open_paths;
    paths.push_back(nullptr);
    secrets.reset(secret_service_get_secrets_for_dbus_paths_sync(keychain, paths.data(), deadline.get(), &error));
    if (!secrets) return failed(error);
  }
  struct Item {
    const char* path;
    std::optional<Entry> entry;
    bool has_secret = false;
    std::string id;
  };
  std::vector<Item> items;
  std::vector<const char*> unnamed;
  items.reserve(all_paths.size());
  for (const char* path : all_paths) {
    Item item{path, std::nullopt, false, {}};
    if (auto* value = secrets ? static_cast<SecretValue*>(g_hash_table_lookup(secrets.get(), path)) : nullptr) {
      gsize length = 0;
      const gchar* text = secret_value_get(value, &length);
      item.has_secret = true;
      item.entry = from_secret(std::string_view(text ? text : "", text ? length : 0), &item.id);
    }
    if (item.id.empty()) unnamed.push_back(path);
    items.push_back(std::move(item));
  }
  auto accounts = accounts_of(keychain, unnamed, deadline.get());
  if (!accounts) return fw::fail(accounts.error());

  Bulk out;
  for (auto& item : items) {
    if (item.id.empty()) item.id = id_of_account((*accounts)[item.path]);
    if (item.id.empty()) continue;
    // A locked entry is reported, never unlocked here: the read of that
    // one entry says so.
    if (!item.has_secret || out.entries.count(item.id)) {
      out.unsure.insert(item.id);
      continue;
    }
    out.entries[item.id] = item.entry ? Read{ReadKind::Found, std::move(*item.entry)} : Read{ReadKind::Unreadable, {}};
  }
  for (const auto& id : out.unsure) out.entries.erase(id);
  return out;
}

}  // namespace secure_tokens
