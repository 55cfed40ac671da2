// The end-to-end rig's network monitor: a GIO module whose monitor reports
// the network as the rig says, not as the machine's routes are. The engine
// takes navigator.onLine and its online and offline events from the default
// network monitor, so without this a machine whose only network device is
// loopback (a container, a locked-down runner, an offline laptop) shows
// every page offline, and one with a route shows every page online.
//
// The rig selects it for every process it starts with
//   GIO_EXTRA_MODULES=<build>/tests/gio  GIO_USE_NETWORK_MONITOR=tv-rig
// and names a file in TV_RIG_NETWORK that holds "online" or "offline". The
// monitor watches that file, so a test can take the network away and give it
// back while the program runs; a missing file, or no TV_RIG_NETWORK at all,
// reads as online.
#include <gio/gio.h>

#include <cstring>

namespace {

struct RigNetworkMonitor {
  GObject parent;
  GFile* file;
  GFileMonitor* watch;
  bool online;
};

struct RigNetworkMonitorClass {
  GObjectClass parent_class;
};

enum { kPropAvailable = 1, kPropMetered, kPropConnectivity };

GType rig_network_monitor_type = 0;
GObjectClass* parent_class = nullptr;

bool reads_online(GFile* file) {
  if (file == nullptr) return true;
  char* text = nullptr;
  gsize length = 0;
  if (!g_file_load_contents(file, nullptr, &text, &length, nullptr, nullptr)) return true;
  const bool offline = std::strncmp(text, "offline", 7) == 0;
  g_free(text);
  return !offline;
}

// Reads the file again and tells the listeners when the answer changed.
void update(RigNetworkMonitor* self) {
  const bool online = reads_online(self->file);
  if (online == self->online) return;
  self->online = online;
  g_object_notify(G_OBJECT(self), "network-available");
  g_object_notify(G_OBJECT(self), "connectivity");
  g_signal_emit_by_name(self, "network-changed", static_cast<gboolean>(online));
}

void on_file_changed(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer self) {
  update(static_cast<RigNetworkMonitor*>(self));
}

gboolean can_reach(GNetworkMonitor* monitor, GSocketConnectable*, GCancellable*, GError** error) {
  if (reinterpret_cast<RigNetworkMonitor*>(monitor)->online) return TRUE;
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, "The rig has taken the network away");
  return FALSE;
}

gboolean initable_init(GInitable*, GCancellable*, GError**) { return TRUE; }

void initable_iface_init(gpointer iface, gpointer) { static_cast<GInitableIface*>(iface)->init = initable_init; }

void monitor_iface_init(gpointer iface, gpointer) {
  static_cast<GNetworkMonitorInterface*>(iface)->can_reach = can_reach;
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  auto* self = reinterpret_cast<RigNetworkMonitor*>(object);
  switch (id) {
    case kPropAvailable:
      g_value_set_boolean(value, self->online);
      break;
    case kPropMetered:
      g_value_set_boolean(value, FALSE);
      break;
    case kPropConnectivity:
      g_value_set_enum(value, self->online ? G_NETWORK_CONNECTIVITY_FULL : G_NETWORK_CONNECTIVITY_LOCAL);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

void rig_network_monitor_constructed(GObject* object) {
  parent_class->constructed(object);
  auto* self = reinterpret_cast<RigNetworkMonitor*>(object);
  const char* path = g_getenv("TV_RIG_NETWORK");
  if (path != nullptr && *path != '\0') {
    self->file = g_file_new_for_path(path);
    // Watched in the thread-default context of the thread that asked for
    // the default monitor first: the main loop of every process here.
    self->watch = g_file_monitor_file(self->file, G_FILE_MONITOR_NONE, nullptr, nullptr);
    if (self->watch != nullptr) g_signal_connect(self->watch, "changed", G_CALLBACK(on_file_changed), self);
  }
  self->online = reads_online(self->file);
}

void rig_network_monitor_finalize(GObject* object) {
  auto* self = reinterpret_cast<RigNetworkMonitor*>(object);
  if (self->watch != nullptr) {
    g_file_monitor_cancel(self->watch);
    g_object_unref(self->watch);
  }
  if (self->file != nullptr) g_object_unref(self->file);
  parent_class->finalize(object);
}

void rig_network_monitor_class_init(gpointer klass, gpointer) {
  parent_class = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->constructed = rig_network_monitor_constructed;
  object_class->finalize = rig_network_monitor_finalize;
  object_class->get_property = get_property;
  g_object_class_override_property(object_class, kPropAvailable, "network-available");
  g_object_class_override_property(object_class, kPropMetered, "network-metered");
  g_object_class_override_property(object_class, kPropConnectivity, "connectivity");
}

void rig_network_monitor_init(GTypeInstance* instance, gpointer) {
  auto* self = reinterpret_cast<RigNetworkMonitor*>(instance);
  self->file = nullptr;
  self->watch = nullptr;
  self->online = true;
}

}  // namespace

extern "C" {

G_MODULE_EXPORT void g_io_module_load(GIOModule* module) {
  // The module stays loaded: a network monitor lives as long as its process.
  g_type_module_use(G_TYPE_MODULE(module));
  GTypeInfo info{};
  info.class_size = sizeof(RigNetworkMonitorClass);
  info.class_init = rig_network_monitor_class_init;
  info.instance_size = sizeof(RigNetworkMonitor);
  info.instance_init = rig_network_monitor_init;
  rig_network_monitor_type =
      g_type_module_register_type(G_TYPE_MODULE(module), G_TYPE_OBJECT, "TvRigNetworkMonitor", &info, GTypeFlags(0));
  const GInterfaceInfo initable = {initable_iface_init, nullptr, nullptr};
  g_type_module_add_interface(G_TYPE_MODULE(module), rig_network_monitor_type, G_TYPE_INITABLE, &initable);
  const GInterfaceInfo monitor = {monitor_iface_init, nullptr, nullptr};
  g_type_module_add_interface(G_TYPE_MODULE(module), rig_network_monitor_type, G_TYPE_NETWORK_MONITOR, &monitor);
  // Priority 0: used only where GIO_USE_NETWORK_MONITOR names it.
  g_io_extension_point_implement(G_NETWORK_MONITOR_EXTENSION_POINT_NAME, rig_network_monitor_type, "tv-rig", 0);
}

G_MODULE_EXPORT void g_io_module_unload(GIOModule*) {}

G_MODULE_EXPORT char** g_io_module_query() {
  char** points = g_new0(char*, 2);
  points[0] = g_strdup(G_NETWORK_MONITOR_EXTENSION_POINT_NAME);
  return points;
}

}  // extern "C"
