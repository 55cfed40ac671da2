#include "notifications.hpp"

#include <gio/gio.h>

#include <memory>

#include "fw/plugins/plugins.hpp"
#include "tray.hpp"

namespace notifications {
namespace {

// One notification on its way: the server's capabilities are asked first, so
// that a server which reads markup in the body gets the chat's text escaped.
struct Pending {
  fw::NotificationPlugin* plugin;
  std::string title;
  std::string body;
};

void hand_over(Pending& pending, bool body_markup) {
  // The outcome arrives after the page has its answer; a desktop without a
  // notification service loses the notification, as any desktop would.
  pending.plugin->notify(pending.title, body_markup ? escape_markup(pending.body) : pending.body,
                         [](fw::Result<void>) {});
}

void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  try {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    bool body_markup = false;
    if (reply) {
      g_autoptr(GVariantIter) iter = nullptr;
      const char* capability = nullptr;
      g_variant_get(reply, "(as)", &iter);
      while (g_variant_iter_loop(iter, "&s", &capability))
        if (g_strcmp0(capability, "body-markup") == 0) body_markup = true;
    }
    hand_over(*pending, body_markup);
  } catch (...) {
  }
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  try {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) bus = g_bus_get_finish(result, &error);
    if (!bus) {
      hand_over(*pending, false);
      return;
    }
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_capabilities,
                           pending.release());
  } catch (...) {
  }
}

}  // namespace

bool held_back(std::uint64_t until, std::uint64_t now_ms) {
  if (until == tray::kDndForever) return true;
  return until != 0 && now_ms < until;
}

std::string escape_markup(const std::string& body) {
  std::string out;
  out.reserve(body.size());
  for (char c : body) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

fw::Result<void> notify(fw::App& app, const std::string& title, const std::string& body) {
  const std::uint64_t until = tray::DND_UNTIL.load();
  if (until == tray::kDndForever) return fw::ok();
  if (until != 0 && held_back(until, tray::now_ms())) return fw::ok();
  auto* plugin = app.plugin<fw::NotificationPlugin>();
  if (!plugin) return fw::fail("Notification error: the notification plugin is not registered");
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new Pending{plugin, title, body});
  return fw::ok();
}

}  // namespace notifications
