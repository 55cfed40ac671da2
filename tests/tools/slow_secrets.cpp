// A slow Secret Service for the end-to-end tests: it owns
// org.freedesktop.secrets on the session bus and hands every method call on,
// unchanged, to the real keyring daemon on a second bus, relaying each reply
// (or error) back to its caller and the daemon's signals to everyone. Calls
// whose member is one of --slow are held for the number of milliseconds the
// --delay-file holds at the time they arrive (none when the file is missing
// or empty), so a test can store secrets at full speed and then make reading
// them slow. When the file holds the word "hold", such calls wait until it
// holds anything else, so a test can release them when it has seen enough.
// When it holds the word "refuse", such calls are answered at once with the
// error a keychain gives when it says no (org.freedesktop.DBus.Error.AccessDenied),
// and the daemon never sees them.
//
// Each held call is written to standard error when it arrives and when it is
// answered, with the wall-clock time in milliseconds:
//   held org.freedesktop.Secret.Service.GetSecrets 3000 ms at 1765650000123
//   held org.freedesktop.Secret.Service.GetSecrets until released at 1765650000123
//   answered org.freedesktop.Secret.Service.GetSecrets at 1765650003125
//   refused org.freedesktop.Secret.Item.Delete at 1765650000123
//
// With --silent it stands for a Secret Service that is registered but never
// answers: there is no backend, it owns the name and takes every method call
// without ever answering it, writing each to standard error:
//   unanswered org.freedesktop.Secret.Service.OpenSession at 1765650000123
//
// Usage: slow_secrets --backend BUS_ADDRESS --delay-file FILE
//                     [--slow GetSecrets,GetSecret]
//        slow_secrets --silent
#include <gio/gio.h>

#include <algorithm>
#include <fstream>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr const char* kName = "org.freedesktop.secrets";

struct Call;

struct Proxy {
  GDBusConnection* front = nullptr;    // the bus the clients use
  GDBusConnection* backend = nullptr;  // the bus the keyring daemon is on
  std::string delay_file;
  std::set<std::string> slow{"GetSecrets", "GetSecret"};
  std::vector<Call*> on_hold;  // waiting for "hold" to leave the file
  bool silent = false;
  std::vector<GDBusMessage*> unanswered;  // --silent: every call taken
  guint hold_watch = 0;
  GMainLoop* loop = nullptr;
};

// One call on its way: the caller's message, and whether its answer is
// logged (a held call).
struct Call {
  Proxy* proxy;
  GDBusMessage* message;
  bool held;
};

gint64 now_ms() { return g_get_real_time() / 1000; }

std::string member_of(GDBusMessage* message) {
  const char* iface = g_dbus_message_get_interface(message);
  const char* member = g_dbus_message_get_member(message);
  return std::string(iface ? iface : "") + "." + (member ? member : "");
}

// The word in the delay file.
std::string delay_word(const Proxy& proxy) {
  std::ifstream in(proxy.delay_file);
  std::string word;
  in >> word;
  return word;
}

// What the delay file asks for the next held call: a number of
// milliseconds, or nullopt for "hold until released".
std::optional<guint> delay_ms(const Proxy& proxy) {
  const std::string word = delay_word(proxy);
  if (word.empty() || word == "refuse") return 0;
  if (word == "hold") return std::nullopt;
  char* end = nullptr;
  long long ms = std::strtoll(word.c_str(), &end, 10);
  if (*end != '\0' || ms < 0) return 0;
  return static_cast<guint>(std::min<long long>(ms, G_MAXUINT));
}

void send_front(Proxy* proxy, GDBusMessage* message) {
  g_autoptr(GError) error = nullptr;
  if (!g_dbus_connection_send_message(proxy->front, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, &error))
    std::cerr << "slow_secrets: could not answer: " << error->message << '\n';
}

void finish(Call* call) {
  g_object_unref(call->message);
  delete call;
}

void on_backend_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<Call*>(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusMessage) reply =
      g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, &error);
  g_autoptr(GDBusMessage) answer = nullptr;
  if (reply) {
    // The daemon's answer as the caller's: same body and type, addressed to
    // the caller and pointing at its serial.
    answer = g_dbus_message_copy(reply, &error);
    if (answer) {
      g_dbus_message_set_sender(answer, nullptr);
      g_dbus_message_set_destination(answer, g_dbus_message_get_sender(call->message));
      g_dbus_message_set_reply_serial(answer, g_dbus_message_get_serial(call->message));
    }
  }
  if (!answer) {
    answer = g_dbus_message_new_method_error_literal(call->message, "org.freedesktop.DBus.Error.Failed",
                                                     error ? error->message : "no answer from the keyring");
  }
  send_front(call->proxy, answer);
  if (call->held) std::cerr << "answered " << member_of(call->message) << " at " << now_ms() << std::endl;
  finish(call);
}

gboolean forward(gpointer data) {
  auto* call = static_cast<Call*>(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusMessage) copy = g_dbus_message_copy(call->message, &error);
  if (!copy) {
    g_autoptr(GDBusMessage) answer =
        g_dbus_message_new_method_error_literal(call->message, "org.freedesktop.DBus.Error.Failed", error->message);
    send_front(call->proxy, answer);
    finish(call);
    return G_SOURCE_REMOVE;
  }
  // The caller may have named this process by its unique name; the daemon
  // owns the well-known one on its bus. The bus sets the sender.
  g_dbus_message_set_destination(copy, kName);
  g_dbus_message_set_sender(copy, nullptr);
  if (g_dbus_message_get_flags(copy) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) {
    g_dbus_connection_send_message(call->proxy->backend, copy, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    finish(call);
    return G_SOURCE_REMOVE;
  }
  // Unlock and the like may wait for a person; the daemon's own answer time
  // is the only limit.
  g_dbus_connection_send_message_with_reply(call->proxy->backend, copy, G_DBUS_SEND_MESSAGE_FLAGS_NONE, G_MAXINT,
                                            nullptr, nullptr, on_backend_reply, call);
  return G_SOURCE_REMOVE;
}

// Looks at the delay file every 20 ms while calls are on hold and hands them
// all on, in arrival order, once it no longer says "hold".
gboolean check_hold(gpointer data) {
  auto* proxy = static_cast<Proxy*>(data);
  if (!delay_ms(*proxy)) return G_SOURCE_CONTINUE;
  std::vector<Call*> released;
  released.swap(proxy->on_hold);
  for (Call* call : released) forward(call);
  proxy->hold_watch = 0;
  return G_SOURCE_REMOVE;
}

// Runs on the main thread for each incoming method call.
gboolean accept_call(gpointer data) {
  auto* call = static_cast<Call*>(data);
  Proxy* proxy = call->proxy;
  if (proxy->silent) {
    std::cerr << "unanswered " << member_of(call->message) << " at " << now_ms() << std::endl;
    proxy->unanswered.push_back(call->message);
    delete call;
    return G_SOURCE_REMOVE;
  }
  const char* member = g_dbus_message_get_member(call->message);
  const bool slow = member && proxy->slow.count(member);
  if (slow && delay_word(*proxy) == "refuse") {
    std::cerr << "refused " << member_of(call->message) << " at " << now_ms() << std::endl;
    g_autoptr(GDBusMessage) answer = g_dbus_message_new_method_error_literal(
        call->message, "org.freedesktop.DBus.Error.AccessDenied", "refused by the test");
    send_front(proxy, answer);
    finish(call);
    return G_SOURCE_REMOVE;
  }
  std::optional<guint> delay = slow ? delay_ms(*proxy) : 0;
  if (delay == 0u) return forward(call);
  call->held = true;
  if (!delay) {
    std::cerr << "held " << member_of(call->message) << " until released at " << now_ms() << std::endl;
    proxy->on_hold.push_back(call);
    if (proxy->hold_watch == 0) proxy->hold_watch = g_timeout_add(20, check_hold, proxy);
    return G_SOURCE_REMOVE;
  }
  std::cerr << "held " << member_of(call->message) << ' ' << *delay << " ms at " << now_ms() << std::endl;
  g_timeout_add(*delay, forward, call);
  return G_SOURCE_REMOVE;
}

// Sees every message of the client bus on the connection's own thread: method
// calls are taken over (the connection must not answer them itself) and
// handed to the main thread; everything else passes.
GDBusMessage* on_front_message(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  g_main_context_invoke(nullptr, accept_call, new Call{static_cast<Proxy*>(data), message, false});
  return nullptr;
}

void on_backend_signal(GDBusConnection*, const gchar*, const gchar* path, const gchar* iface, const gchar* member,
                       GVariant* parameters, gpointer data) {
  auto* proxy = static_cast<Proxy*>(data);
  g_dbus_connection_emit_signal(proxy->front, nullptr, path, iface, member, parameters, nullptr);
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer) { std::cerr << "slow_secrets: ready" << std::endl; }

void on_name_lost(GDBusConnection*, const gchar* name, gpointer data) {
  std::cerr << "slow_secrets: does not own " << name << " (taken, or the bus is gone)\n";
  g_main_loop_quit(static_cast<Proxy*>(data)->loop);
}

GDBusConnection* open_bus(const char* address) {
  g_autoptr(GError) error = nullptr;
  GDBusConnection* connection =
      address ? g_dbus_connection_new_for_address_sync(
                    address,
                    static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                    nullptr, nullptr, &error)
              : g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!connection) std::cerr << "slow_secrets: cannot connect: " << error->message << '\n';
  return connection;
}

}  // namespace

int main(int argc, char** argv) {
  Proxy proxy;
  const char* backend = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--silent") {
      proxy.silent = true;
    } else if (arg == "--backend" && i + 1 < argc) {
      backend = argv[++i];
    } else if (arg == "--delay-file" && i + 1 < argc) {
      proxy.delay_file = argv[++i];
    } else if (arg == "--slow" && i + 1 < argc) {
      proxy.slow.clear();
      std::string list = argv[++i];
      for (std::size_t start = 0; start <= list.size();) {
        std::size_t comma = std::min(list.find(',', start), list.size());
        if (comma > start) proxy.slow.insert(list.substr(start, comma - start));
        start = comma + 1;
      }
    } else {
      std::cerr << "usage: slow_secrets --backend BUS_ADDRESS --delay-file FILE [--slow Member,Member] | --silent\n";
      return 2;
    }
  }
  if (!proxy.silent && (!backend || proxy.delay_file.empty())) {
    std::cerr << "slow_secrets: --backend and --delay-file are required\n";
    return 2;
  }
  proxy.loop = g_main_loop_new(nullptr, FALSE);
  proxy.front = open_bus(nullptr);
  if (!proxy.front) return 1;
  if (!proxy.silent) {
    proxy.backend = open_bus(backend);
    if (!proxy.backend) return 1;
    // A gone daemon or bus ends the stand-in too, as a dead service would.
    g_dbus_connection_set_exit_on_close(proxy.backend, TRUE);
    g_dbus_connection_signal_subscribe(proxy.backend, kName, nullptr, nullptr, nullptr, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_backend_signal, &proxy, nullptr);
  }
  g_dbus_connection_add_filter(proxy.front, on_front_message, &proxy, nullptr);
  guint owner = g_bus_own_name_on_connection(proxy.front, kName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_name_acquired,
                                             on_name_lost, &proxy, nullptr);
  g_main_loop_run(proxy.loop);
  g_bus_unown_name(owner);
  g_main_loop_unref(proxy.loop);
  return 1;
}
