// Single instance over the session bus.
//
// The first instance registers the hand-over object and then asks the bus for
// the name with DO_NOT_QUEUE; the bus grants a name to exactly one caller, so
// two simultaneous starts give exactly one primary. The request is made
// synchronously during set-up (before the run loop exists) because a later
// launch must hand over and end before it opens any window.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>

#include <gio/gio.h>

#include "fw/limits.hpp"
#include "fw/plugin_rules.hpp"
#include "fw/plugins/plugins.hpp"

namespace fw {

namespace {

constexpr const char* kInterface = "org.SingleInstance.DBus";

constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.SingleInstance.DBus">
    <method name="ExecuteCallback">
      <arg direction="in" type="as" name="argv"/>
      <arg direction="in" type="s" name="cwd"/>
    </method>
  </interface>
</node>)XML";

// Reply codes of org.freedesktop.DBus.RequestName.
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;
constexpr guint32 kDoNotQueue = 4;

std::string own_cwd() {
  g_autofree char* cwd = getcwd(nullptr, 0);
  return cwd ? std::string(cwd) : std::string();
}

}  // namespace

struct SingleInstancePlugin::Impl {
  Callback callback;
  App* app = nullptr;
  GDBusConnection* connection = nullptr;  // owned reference
  guint registration = 0;
  std::string bus_name;
  bool owns_name = false;

  ~Impl() {
    release();
    if (connection) g_object_unref(connection);
  }

  void release() {
    if (!connection) return;
    if (owns_name) {
      g_autoptr(GError) error = nullptr;
      g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
          g_variant_new("(s)", bus_name.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      if (!reply) std::cerr << "[single-instance] could not release " << bus_name << ": " << error->message << '\n';
      owns_name = false;
    }
    if (registration) {
      g_dbus_connection_unregister_object(connection, registration);
      registration = 0;
    }
    // Make sure the release reached the bus before a relaunched program asks.
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
  }

  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user_data) {
    auto* self = static_cast<Impl*>(user_data);
    if (g_strcmp0(method, "ExecuteCallback") != 0) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "Unknown method %s",
                                            method);
      return;
    }
    std::vector<std::string> argv;
    std::string cwd;
    try {
      g_autoptr(GVariantIter) iter = nullptr;
      const gchar* dir = nullptr;
      g_variant_get(parameters, "(as&s)", &iter, &dir);
      const gchar* arg = nullptr;
      std::size_t total = dir ? std::strlen(dir) : 0;
      while (g_variant_iter_next(iter, "&s", &arg)) {
        const std::size_t size = std::strlen(arg);
        total += size;
        // A launch's command line is a few links and options; far more is
        // not a launch, and handing it on would stall the program.
        if (size > limits::kForwardedArgument || total > limits::kForwardedTotal) {
          std::cerr << "[single-instance] refused a forwarded command line longer than the limit\n";
          g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_LIMITS_EXCEEDED,
                                                "Refused: an argument is longer than %zu bytes or all are longer "
                                                "than %zu bytes",
                                                limits::kForwardedArgument, limits::kForwardedTotal);
          return;
        }
        argv.emplace_back(arg);
      }
      cwd = dir ? dir : "";
    } catch (const std::exception& e) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "%s", e.what());
      return;
    }
    // Answer first: the later launch waits for the reply and should end at
    // once; the handler's work is queued to the run loop anyway.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    try {
      if (self->callback && self->app) self->callback(*self->app, std::move(argv), std::move(cwd));
    } catch (const std::exception& e) {
      std::cerr << "[single-instance] second-launch handler failed: " << e.what() << '\n';
    } catch (...) {
      std::cerr << "[single-instance] second-launch handler failed\n";
    }
  }

  // A later launch: hand the command line over and end with status 0.
  [[noreturn]] void hand_over(const std::string& object_path) {
    const std::vector<std::string>& argv = app->args();
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
    for (const auto& a : argv) g_variant_builder_add(&args, "s", a.c_str());
    std::string cwd = own_cwd();
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection, bus_name.c_str(), object_path.c_str(), kInterface, "ExecuteCallback",
        g_variant_new("(ass)", &args, cwd.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) std::cerr << "[single-instance] hand-over failed: " << error->message << '\n';
    std::fflush(nullptr);
    // Nothing of this process is worth tearing down (no window, no file
    // written); leaving without destructors also keeps toolkit clean-up
    // from running on a half-built application.
    _exit(0);
  }
};

SingleInstancePlugin::SingleInstancePlugin(Callback callback) : impl_(std::make_unique<Impl>()) {
  impl_->callback = std::move(callback);
}

SingleInstancePlugin::~SingleInstancePlugin() = default;

Result<void> SingleInstancePlugin::setup(App& app, const nlohmann::json&) {
  impl_->app = &app;
  impl_->bus_name = rules::single_instance_bus_name(app.context().identifier);
  const std::string object_path = rules::object_path_for(impl_->bus_name);

  g_autoptr(GError) error = nullptr;
  impl_->connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!impl_->connection) {
    // Without a session bus there is nobody to hand over to, and nobody can
    // reach us: run on alone.
    std::cerr << "[single-instance] no session bus (" << error->message << "); running without hand-over\n";
    return ok();
  }

  g_autoptr(GDBusNodeInfo) info = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  if (!info) return fail(std::string("single-instance interface: ") + error->message);
  static const GDBusInterfaceVTable vtable = {Impl::on_method_call, nullptr, nullptr, {}};
  // The object is in place before the name is, so a caller that finds the
  // name always finds the method.
  impl_->registration = g_dbus_connection_register_object(impl_->connection, object_path.c_str(), info->interfaces[0],
                                                          &vtable, impl_.get(), nullptr, &error);
  if (!impl_->registration) {
    std::cerr << "[single-instance] cannot register " << object_path << " (" << error->message
              << "); running without hand-over\n";
    return ok();
  }

  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      impl_->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", impl_->bus_name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000,
      nullptr, &error);
  if (!reply) {
    std::cerr << "[single-instance] cannot request " << impl_->bus_name << " (" << error->message
              << "); running without hand-over\n";
    g_dbus_connection_unregister_object(impl_->connection, impl_->registration);
    impl_->registration = 0;
    return ok();
  }
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  if (result == kPrimaryOwner || result == kAlreadyOwner) {
    impl_->owns_name = true;
    return ok();
  }
  // The name is taken: this is a later launch.
  g_dbus_connection_unregister_object(impl_->connection, impl_->registration);
  impl_->registration = 0;
  impl_->hand_over(object_path);
}

void SingleInstancePlugin::release() { impl_->release(); }

}  // namespace fw
