// Test rig helper for the tray, on the private session bus.
//
//   sni_watcher               serve org.kde.StatusNotifierWatcher: tray items
//                             register here; prints "ready" once the name is
//                             owned and "registered <bus name> <object path>"
//                             for each item.
//   sni_watcher layout        print the registered item's menu (dbusmenu
//                             GetLayout) as one JSON line.
//   sni_watcher click <label> send the dbusmenu "clicked" event to the entry
//                             with that label (searched depth first).
//   sni_watcher prop <name>   print one property of the item (as JSON).
#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// kWatcherName is used both as the well-known bus name and as the interface name: item() reads the
// property under this name and interface, and on_method emits its signal with it as the interface.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// serve() registers interfaces[0], so the watcher interface must stay the first one in this node.
// Its methods have no out arguments, which is why on_method always answers with an empty reply.
constexpr const char* kWatcherXml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Each entry is the bus name followed directly by the object path, with no separator. item()
// splits at the first '/', which works because bus names never contain '/'. Entries are only
// appended, never removed, and a repeated registration is stored again.
std::vector<std::string> g_items;  // "<bus name><object path>"

// Every method, RegisterStatusNotifierHost included, gets an empty reply. Only
// RegisterStatusNotifierItem records anything or prints.
void on_method(GDBusConnection* bus, const char* sender, const char*, const char*, const char* method, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const char* service = nullptr;
    // "&s" borrows the string from params instead of copying it, so service is valid only during
    // this call.
    g_variant_get(params, "(&s)", &service);
    // Items pass either their object path (then the caller's name is the
    // bus name) or a bus name (then the path is the usual one).
    std::string name = service[0] == '/' ? sender : service;
    std::string path = service[0] == '/' ? service : "/StatusNotifierItem";
    g_items.push_back(name + path);
    std::printf("registered %s %s\n", name.c_str(), path.c_str());
    // stdout is block-buffered when it is a pipe, so without the flush a test reading it would not
    // see the line until much later.
    std::fflush(stdout);
    // The signal is broadcast (no destination) and carries the same joined name-and-path string
    // that is stored in g_items.
    g_dbus_connection_emit_signal(bus, nullptr, kWatcherPath, kWatcherName, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", (name + path).c_str()), nullptr);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// The interface declares only three properties, so anything that is not one of the first two is
// RegisteredStatusNotifierItems. Reporting a host as always registered lets items believe a tray
// is present.
GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
                          gpointer) {
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  for (const auto& item : g_items) g_variant_builder_add(&builder, "s", item.c_str());
  // The builder result is a floating reference, which GDBus takes over.
  return g_variant_builder_end(&builder);
}

// Returns only after the main loop quits, which happens when the name is lost, so its result is
// always 1.
int serve() {
  GError* error = nullptr;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, &error);
  if (!info) {
    std::fprintf(stderr, "sni_watcher: %s\n", error->message);
    return 1;
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "sni_watcher: %s\n", error->message);
    return 1;
  }
  // Static because GDBus keeps this pointer for as long as the object stays registered.
  static const GDBusInterfaceVTable vtable = {on_method, on_get_property, nullptr, {}};
  if (!g_dbus_connection_register_object(bus, kWatcherPath, info->interfaces[0], &vtable, nullptr, nullptr, &error)) {
    std::fprintf(stderr, "sni_watcher: %s\n", error->message);
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // With DO_NOT_QUEUE, a name already owned by someone else makes the lost handler run at once, so
  // the process exits instead of waiting in the queue. "ready" appears only once the name is
  // owned, so a test can wait for it before starting items. The loop is passed as user data so the
  // lost handler can stop it.
  g_bus_own_name_on_connection(
      bus, kWatcherName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const char*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const char*, gpointer l) {
        std::fprintf(stderr, "sni_watcher: lost the watcher name\n");
        g_main_loop_quit(static_cast<GMainLoop*>(l));
      },
      loop, nullptr);
  g_main_loop_run(loop);
  return 1;
}

// ---- Client side ----------------------------------------------------------------------------

GDBusConnection* session() {
  // Exits on failure, so callers never receive a null connection.
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "sni_watcher: %s\n", error->message);
    std::exit(1);
  }
  return bus;
}

// Waits at most 5000 ms. On any error it prints interface.method and the message, then exits 1.
// The caller owns the returned reply, and a floating params is consumed by the call.
GVariant* call(GDBusConnection* bus, const std::string& name, const std::string& path, const char* iface,
               const char* method, GVariant* params) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), iface, method, params, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    std::fprintf(stderr, "sni_watcher: %s.%s: %s\n", iface, method, error->message);
    std::exit(1);
  }
  return reply;
}

// Unwraps the "(v)" reply of Properties.Get and returns the inner value as a new reference, with
// the reply itself released.
GVariant* get_property(GDBusConnection* bus, const std::string& name, const std::string& path, const char* iface,
                       const char* property) {
  GVariant* reply =
      call(bus, name, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, property));
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

// The first registered item, as bus name and object path.
std::pair<std::string, std::string> item(GDBusConnection* bus) {
  GVariant* items = get_property(bus, kWatcherName, kWatcherPath, kWatcherName, "RegisteredStatusNotifierItems");
  if (g_variant_n_children(items) == 0) {
    std::fprintf(stderr, "sni_watcher: no item registered\n");
    std::exit(2);
  }
  const char* first = nullptr;
  g_variant_get_child(items, 0, "&s", &first);
  std::string text(first);
  const auto slash = text.find('/');
  return {text.substr(0, slash), text.substr(slash)};
}

// Variants are unwrapped recursively. Strings and object paths become JSON strings; booleans and
// 32-bit integers become JSON values. Every container, dictionaries included, becomes a JSON
// array, so an a{sv} turns into an array of [key, value] pairs. Any other type, such as a double
// or int64, becomes its GVariant text as a string.
nlohmann::json to_json(GVariant* value) {
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    auto out = to_json(inner);
    g_variant_unref(inner);
    return out;
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
    return g_variant_get_string(value, nullptr);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) return static_cast<bool>(g_variant_get_boolean(value));
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(value);
  if (g_variant_is_container(value)) {
    nlohmann::json out = nlohmann::json::array();
    for (gsize i = 0; i < g_variant_n_children(value); ++i) {
      GVariant* child = g_variant_get_child_value(value, i);
      out.push_back(to_json(child));
      g_variant_unref(child);
    }
    return out;
  }
  gchar* text = g_variant_print(value, FALSE);
  nlohmann::json out = text;
  g_free(text);
  return out;
}

// One dbusmenu node (ia{sv}av) as {"id":…,"props":{…},"children":[…]}.
nlohmann::json node(GVariant* layout) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(layout, "(i@a{sv}@av)", &id, &props, &children);
  nlohmann::json out{{"id", id}, {"props", nlohmann::json::object()}, {"children", nlohmann::json::array()}};
  GVariantIter iter;
  g_variant_iter_init(&iter, props);
  const char* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    out["props"][key] = to_json(value);
    g_variant_unref(value);
  }
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    out["children"].push_back(node(child));
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return out;
}

// A non-empty name overrides the item's bus name as the menu's owner; main always passes "".
// menu_path is filled in from the item's Menu property, so that click can send its event to the
// same object.
nlohmann::json layout(GDBusConnection* bus, const std::string& name, std::string& menu_path) {
  auto [item_name, item_path] = item(bus);
  GVariant* menu = get_property(bus, item_name, item_path, "org.kde.StatusNotifierItem", "Menu");
  menu_path = g_variant_get_string(menu, nullptr);
  g_variant_unref(menu);
  const char* no_props[] = {nullptr};
  // Asks for the layout from parent 0 with depth -1 and an empty property list, that is, the whole
  // tree with all properties. The returned revision is read but not used.
  GVariant* reply = call(bus, name.empty() ? item_name : name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii^as)", 0, -1, no_props));
  guint32 revision = 0;
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  auto out = node(root);
  g_variant_unref(root);
  g_variant_unref(reply);
  return out;
}

// Searches in pre-order, starting with n itself, and returns the first match. The pointer points
// into n, so it is valid only while that tree lives.
const nlohmann::json* find_label(const nlohmann::json& n, const std::string& label) {
  if (n["props"].contains("label") && n["props"]["label"] == label) return &n;
  for (const auto& child : n["children"])
    if (const auto* found = find_label(child, label)) return found;
  return nullptr;
}

}  // namespace

// Exit codes: 1 for a bus or call failure, 2 when no item or no entry is found, and 64 for bad
// usage.
int main(int argc, char** argv) {
  if (argc == 1) return serve();
  const std::string mode = argv[1];
  GDBusConnection* bus = session();
  if (mode == "layout") {
    std::string menu_path;
    std::printf("%s\n", layout(bus, "", menu_path).dump().c_str());
    return 0;
  }
  if (mode == "click" && argc == 3) {
    std::string menu_path;
    // tree must outlive entry, which points into it.
    const auto tree = layout(bus, "", menu_path);
    const auto* entry = find_label(tree, argv[2]);
    if (!entry) {
      std::fprintf(stderr, "sni_watcher: no entry labelled %s\n", argv[2]);
      return 2;
    }
    // The event goes to the item's bus name, at the menu path that layout() found.
    auto [item_name, item_path] = item(bus);
    // The Event arguments are the entry id, "clicked", an int32 0 as data, and the wall-clock time
    // in milliseconds truncated to 32 bits.
    g_variant_unref(call(bus, item_name, menu_path, "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", (*entry)["id"].get<int>(), "clicked", g_variant_new_int32(0),
                                       static_cast<guint32>(g_get_real_time() / 1000))));
    std::printf("clicked %d\n", (*entry)["id"].get<int>());
    return 0;
  }
  if (mode == "prop" && argc == 3) {
    auto [item_name, item_path] = item(bus);
    // The name is passed unchecked; an unknown property makes call() print the bus error and exit
    // 1.
    GVariant* value = get_property(bus, item_name, item_path, "org.kde.StatusNotifierItem", argv[2]);
    std::printf("%s\n", to_json(value).dump().c_str());
    return 0;
  }
  std::fprintf(stderr, "usage: sni_watcher [layout | click <label> | prop <name>]\n");
  return 64;
}
