// Desktop notifications through org.freedesktop.Notifications.
//
// Every bus call is asynchronous so that a slow or missing notification
// server never stalls the main loop. The chain runs on the main context:
// get the session bus, ask once for the server's capabilities, then Notify.
#include <exception>
#include <iostream>
#include <memory>

#include <gio/gio.h>

#include "fw/gobject_ptr.hpp"
#include "fw/limits.hpp"
#include "fw/plugin_rules.hpp"
#include "fw/plugins/plugins.hpp"
#include "fw/rate_limit.hpp"

namespace fw {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// What the plugin remembers between notifications: whether the server reads
// the body as markup (asked once, on the first notification).
struct Shared {
  std::mutex mutex;
  std::optional<bool> body_markup;
};

struct Operation {
  std::shared_ptr<Shared> shared;
  std::string title;
  std::string body;
  std::function<void(Result<void>)> done;
  GObjectPtr<GDBusConnection> connection;

  ~Operation() {
    // Every caller gets exactly one answer, even when the chain is dropped
    // (for instance when the run loop ends first).
    finish(fail("Notification error: cancelled"));
  }

  void finish(Result<void> outcome) {
    if (!done) return;
    auto callback = std::move(done);
    done = nullptr;
    try {
      callback(std::move(outcome));
    } catch (const std::exception& e) {
      std::cerr << "[notification] completion failed: " << e.what() << '\n';
    } catch (...) {
      std::cerr << "[notification] completion failed\n";
    }
  }
};

void send_notify(std::unique_ptr<Operation> op);

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Operation> op(static_cast<Operation*>(data));
  try {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
      op->finish(fail(std::string("Notification error: ") + error->message));
      return;
    }
    op->finish(ok());
  } catch (...) {
    op->finish(fail("Notification error: unexpected failure"));
  }
}

void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Operation> op(static_cast<Operation*>(data));
  try {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    bool markup = false;
    if (reply) {
      g_autoptr(GVariantIter) iter = nullptr;
      g_variant_get(reply, "(as)", &iter);
      const gchar* cap = nullptr;
      while (g_variant_iter_next(iter, "&s", &cap))
        if (g_strcmp0(cap, "body-markup") == 0) markup = true;
      std::lock_guard lock(op->shared->mutex);
      op->shared->body_markup = markup;
    }
    // Without an answer the body goes as plain text and the question is asked
    // again next time; Notify itself reports a missing server.
    send_notify(std::move(op));
  } catch (...) {
    op->finish(fail("Notification error: unexpected failure"));
  }
}

void send_notify(std::unique_ptr<Operation> op) {
  bool markup = false;
  {
    std::lock_guard lock(op->shared->mutex);
    markup = op->shared->body_markup.value_or(false);
  }
  // A server that reads markup would show "<b>" as bold and drop what it does
  // not understand; the user should see the text exactly as written.
  std::string body = op->body;
  if (markup) {
    g_autofree gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
    body = escaped;
  }
  const gchar* app_name = g_get_application_name();
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", app_name ? app_name : "", 0u, "", op->title.c_str(),
                                       body.c_str(), &actions, &hints, -1);
  // The operation travels with the call; take the pointer out first so that
  // nothing above reads through a released handle.
  Operation* raw = op.release();
  g_dbus_connection_call(raw->connection.get(), kName, kPath, kName, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_notified, raw);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Operation> op(static_cast<Operation*>(data));
  try {
    g_autoptr(GError) error = nullptr;
    op->connection.reset(g_bus_get_finish(result, &error));
    if (!op->connection) {
      op->finish(fail(std::string("Notification error: no session bus: ") + error->message));
      return;
    }
    bool known;
    {
      std::lock_guard lock(op->shared->mutex);
      known = op->shared->body_markup.has_value();
    }
    if (known) {
      send_notify(std::move(op));
      return;
    }
    Operation* raw = op.release();
    g_dbus_connection_call(raw->connection.get(), kName, kPath, kName, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_capabilities, raw);
  } catch (...) {
    op->finish(fail("Notification error: unexpected failure"));
  }
}

gboolean start_on_main(gpointer data) {
  // Ownership passes to the bus callbacks; the idle source's destroy notify
  // only frees the operation when the callback never ran.
  auto** slot = static_cast<Operation**>(data);
  Operation* op = *slot;
  *slot = nullptr;
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, op);
  return G_SOURCE_REMOVE;
}

void free_slot(gpointer data) {
  auto** slot = static_cast<Operation**>(data);
  delete *slot;
  delete slot;
}

}  // namespace

struct NotificationPlugin::Impl {
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  RateLimit rate{limits::kNotifications.burst, limits::kNotifications.interval_ms};
};

NotificationPlugin::NotificationPlugin() : impl_(std::make_unique<Impl>()) {}
NotificationPlugin::~NotificationPlugin() = default;

void NotificationPlugin::notify(const std::string& title, const std::string& body,
                                std::function<void(Result<void>)> done) {
  // A page that raises notifications by the hundred is not heard beyond the
  // bound; the caller is answered as for a notification shown.
  const auto allowed = impl_->rate.take(monotonic_ms());
  if (!allowed.allowed) {
    if (allowed.first_refusal) {
      std::cerr << "[notification] more than " << limits::kNotifications.burst
                << " notifications at once: dropping them until the pace falls\n";
    }
    if (done) done(ok());
    return;
  }
  // Desktop notification services show a line or two; megabytes of text only
  // slow them and the bus down.
  auto* op = new Operation{impl_->shared, limits::cut_utf8(title, limits::kNotificationTitle),
                           limits::cut_utf8(body, limits::kNotificationBody), std::move(done), nullptr};
  // Callers may be on any thread; the bus calls start from the main context
  // so that their callbacks (and `done`) run there.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, start_on_main, new Operation*(op), free_slot);
}

bool NotificationPlugin::handle(App&, const std::string& command, Invoke& call) {
  if (command == "is_permission_granted") {
    call.responder.resolve(true);
    return true;
  }
  if (command == "request_permission") {
    call.responder.resolve("granted");
    return true;
  }
  if (command == "notify") {
    auto request = rules::parse_notify_args(call.args);
    if (!request) {
      call.responder.reject(request.error());
      return true;
    }
    Responder responder = call.responder;
    notify(request->title, request->body, [responder](Result<void> outcome) {
      if (outcome) responder.resolve(nullptr);
      else responder.reject(outcome.error());
    });
    return true;
  }
  return false;
}

}  // namespace fw
