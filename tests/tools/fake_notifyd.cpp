// A stand-in desktop notification server for the end-to-end tests. It owns
// org.freedesktop.Notifications on the session bus, answers GetCapabilities
// and GetServerInformation, and writes every Notify and CloseNotification call
// as one JSON line to the --log file. A test can make it report a click on an
// action through the extra method
// org.tarnivelle.Test.FakeNotifications.InvokeAction(u id, s action_key).
//
// Usage: fake_notifyd --log FILE [--capabilities body,body-markup,actions]
//                     [--notify-delay MS]   (answer Notify only after MS ms)
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

// Parsed in on_bus_acquired, and each interface in it is registered at the same object path.
// Declaring the signals here lets NotificationClosed and ActionInvoked be emitted on that path,
// and the test interface sits beside the standard one.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="Notify">
      <arg direction="in" type="s" name="app_name"/>
      <arg direction="in" type="u" name="replaces_id"/>
      <arg direction="in" type="s" name="app_icon"/>
      <arg direction="in" type="s" name="summary"/>
      <arg direction="in" type="s" name="body"/>
      <arg direction="in" type="as" name="actions"/>
      <arg direction="in" type="a{sv}" name="hints"/>
      <arg direction="in" type="i" name="expire_timeout"/>
      <arg direction="out" type="u" name="id"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u" name="id"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="org.tarnivelle.Test.FakeNotifications">
    <method name="InvokeAction">
      <arg direction="in" type="u" name="id"/>
      <arg direction="in" type="s" name="action_key"/>
    </method>
  </interface>
</node>)XML";

// Passed as user_data to every bus callback. next_id starts at 1 because a replaces_id of 0 asks
// for a new id. A notify_delay_ms of 0 answers Notify at once. capabilities holds this default
// until --capabilities replaces the whole list.
struct Server {
  std::string log_path;
  std::vector<std::string> capabilities{"body", "actions"};
  guint32 next_id = 1;
  guint notify_delay_ms = 0;
  GDBusConnection* connection = nullptr;
  GMainLoop* loop = nullptr;
};

// Hint values as JSON: plain values as themselves, anything bulky (image
// data) only by its type so that the log stays small.
nlohmann::json hint_value(GVariant* value) {
  // Types are tried in this order, and any other type is logged only as its type string. An image
  // hint therefore appears as something like "<(iiibiiay)>", and a double or an array is treated
  // the same way.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return g_variant_get_string(value, nullptr);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) return static_cast<bool>(g_variant_get_boolean(value));
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BYTE)) return g_variant_get_byte(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT64)) return g_variant_get_int64(value);
  return std::string("<") + g_variant_get_type_string(value) + ">";
}

// The file is opened in append mode for each line and closed when the function returns, so a line
// is on disk before the caller answers the bus.
void append(const Server& server, const nlohmann::json& line) {
  std::ofstream out(server.log_path, std::ios::app);
  out << line.dump() << '\n';
}

void on_method_call(GDBusConnection* connection, const gchar* sender, const gchar* object_path,
                    const gchar* interface_name, const gchar* method_name, GVariant* parameters,
                    GDBusMethodInvocation* invocation, gpointer user_data) {
  auto* server = static_cast<Server*>(user_data);
  // nlohmann::json can throw, for example when dump() meets a string that is not valid UTF-8. The
  // catch turns that into a D-Bus error so that no exception crosses the C callback.
  try {
    std::string method = method_name;
    if (method == "GetCapabilities") {
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
      for (const auto& cap : server->capabilities) g_variant_builder_add(&builder, "s", cap.c_str());
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &builder));
      return;
    }
    if (method == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake_notifyd", "tests", "1.0", "1.2"));
      return;
    }
    if (method == "Notify") {
      const gchar *app_name, *app_icon, *summary, *body;
      guint32 replaces_id;
      gint32 expire_timeout;
      GVariantIter* actions_iter;
      GVariantIter* hints_iter;
      // The & formats borrow the strings from parameters, so they stay valid only during this
      // call. The as and a{sv} parts yield new iterators, which must be freed.
      g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app_name, &replaces_id, &app_icon, &summary, &body,
                    &actions_iter, &hints_iter, &expire_timeout);
      nlohmann::json actions = nlohmann::json::array();
      const gchar* action;
      while (g_variant_iter_next(actions_iter, "&s", &action)) actions.push_back(action);
      g_variant_iter_free(actions_iter);
      nlohmann::json hints = nlohmann::json::object();
      const gchar* key;
      GVariant* value;
      // With "v", g_variant_iter_next hands back a new reference to each value, so it is released
      // after conversion.
      while (g_variant_iter_next(hints_iter, "{&sv}", &key, &value)) {
        hints[key] = hint_value(value);
        g_variant_unref(value);
      }
      g_variant_iter_free(hints_iter);
      // A nonzero replaces_id is reused as the id even if it was never issued. Otherwise next_id
      // is post-incremented. For example, two new notifications get 1 and 2, and then replacing 1
      // returns 1 and leaves next_id at 3.
      guint32 id = replaces_id != 0 ? replaces_id : server->next_id++;
      // The line is logged here, before any reply, so with --notify-delay the log already holds
      // the call while the caller is still waiting.
      append(*server, {{"method", "Notify"},
                       {"id", id},
                       {"app_name", app_name},
                       {"replaces_id", replaces_id},
                       {"app_icon", app_icon},
                       {"summary", summary},
                       {"body", body},
                       {"actions", actions},
                       {"hints", hints},
                       {"expire_timeout", expire_timeout}});
      if (server->notify_delay_ms == 0) {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
        return;
      }
      // A slow server: the caller must not wait for this answer on its UI
      // thread. The invocation is kept until the timer answers it.
      struct Late {
        GDBusMethodInvocation* invocation;
        guint32 id;
      };
      // The timer fires once because it returns G_SOURCE_REMOVE. The Late record holds its own
      // reference to the invocation, and the destroy callback frees the record whether or not the
      // timer ever fired.
      g_timeout_add_full(
          G_PRIORITY_DEFAULT, server->notify_delay_ms,
          [](gpointer data) -> gboolean {
            auto* late = static_cast<Late*>(data);
            g_dbus_method_invocation_return_value(late->invocation, g_variant_new("(u)", late->id));
            // Returning a value takes over the invocation's reference. Clearing the pointer stops
            // the destroy callback from releasing that reference a second time.
            late->invocation = nullptr;
            return G_SOURCE_REMOVE;
          },
          new Late{static_cast<GDBusMethodInvocation*>(g_object_ref(invocation)), id},
          [](gpointer data) {
            auto* late = static_cast<Late*>(data);
            // This path is reached only if the source is destroyed before the timer answered.
            if (late->invocation) g_object_unref(late->invocation);
            delete late;
          });
      return;
    }
    if (method == "CloseNotification") {
      guint32 id;
      g_variant_get(parameters, "(u)", &id);
      append(*server, {{"method", "CloseNotification"}, {"id", id}});
      // The signal is broadcast (no destination) with reason 3, which the notification spec
      // defines as closed by a CloseNotification call. It is emitted before the method reply.
      g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/Notifications",
                                    "org.freedesktop.Notifications", "NotificationClosed",
                                    g_variant_new("(uu)", id, 3u), nullptr);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    // The id and key are not checked against anything that was issued, and nothing is logged. The
    // test drives the ActionInvoked signal directly.
    if (method == "InvokeAction") {
      guint32 id;
      const gchar* key;
      g_variant_get(parameters, "(u&s)", &id, &key);
      g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/Notifications",
                                    "org.freedesktop.Notifications", "ActionInvoked", g_variant_new("(us)", id, key),
                                    nullptr);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    // Answers any other method name. method_name alone selects the branch, and interface_name is
    // not consulted.
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method %s",
                                          method_name);
  } catch (const std::exception& e) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "%s", e.what());
  }
}

// Only method calls are handled, which matches the introspection data, where neither interface
// declares properties.
const GDBusInterfaceVTable kVTable = {on_method_call, nullptr, nullptr, {}};

void on_bus_acquired(GDBusConnection* connection, const gchar*, gpointer user_data) {
  auto* server = static_cast<Server*>(user_data);
  // Runs before the name is acquired, which is the order main relies on.
  server->connection = connection;
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusNodeInfo) info = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  // Any failure here quits the loop, and main then exits with 1.
  if (!info) {
    std::cerr << "fake_notifyd: bad introspection: " << error->message << '\n';
    g_main_loop_quit(server->loop);
    return;
  }
  // The interfaces array is null-terminated.
  for (GDBusInterfaceInfo** iface = info->interfaces; *iface; ++iface) {
    if (!g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", *iface, &kVTable, server,
                                           nullptr, &error)) {
      std::cerr << "fake_notifyd: cannot register object: " << error->message << '\n';
      g_main_loop_quit(server->loop);
      return;
    }
  }
}

// Because of G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, a name that another process already owns is
// reported as lost at once rather than being waited for.
void on_name_lost(GDBusConnection*, const gchar* name, gpointer user_data) {
  std::cerr << "fake_notifyd: could not own " << name << '\n';
  g_main_loop_quit(static_cast<Server*>(user_data)->loop);
}

}  // namespace

int main(int argc, char** argv) {
  Server server;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--log" && i + 1 < argc) {
      server.log_path = argv[++i];
    } else if (arg == "--notify-delay" && i + 1 < argc) {
      server.notify_delay_ms = static_cast<guint>(std::stoul(argv[++i]));
    } else if (arg == "--capabilities" && i + 1 < argc) {
      server.capabilities.clear();
      std::string list = argv[++i];
      size_t start = 0;
      // Empty items are skipped. "body,,actions" gives two capabilities, "a,b" ends with start at
      // 4, which is past size 3, and an empty list leaves no capabilities at all.
      while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        if (comma > start) server.capabilities.push_back(list.substr(start, comma - start));
        start = comma + 1;
      }
    } else {
      std::cerr << "usage: fake_notifyd --log FILE [--capabilities a,b,c] [--notify-delay MS]\n";
      return 2;
    }
  }
  if (server.log_path.empty()) {
    std::cerr << "fake_notifyd: --log is required\n";
    return 2;
  }
  server.loop = g_main_loop_new(nullptr, FALSE);
  // Acquire the name only after the object is registered (on_bus_acquired
  // runs first), so a client that waits for the name finds the methods.
  guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                               on_bus_acquired, nullptr, on_name_lost, &server, nullptr);
  // Every call to g_main_loop_quit is on a failure path. A normal run therefore ends only when the
  // process is killed, and returning from the loop means failure.
  g_main_loop_run(server.loop);
  g_bus_unown_name(owner);
  g_main_loop_unref(server.loop);
  return 1;
}
