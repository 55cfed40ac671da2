// Desktop notifications through org.freedesktop.Notifications.
//
// Every bus call is asynchronous so that a slow or missing notification
// server never stalls the main loop. The chain runs on the main context:
// get the session bus, ask once for the server's capabilities, then Notify.
// A click on a notification comes back as the server's ActionInvoked signal
// for its default action; only the ids this plugin was given count.
#include <algorithm>
#include <deque>
#include <exception>
#include <iostream>
#include <memory>
#include <utility>

#include <gio/gio.h>

#include "fw/gobject_ptr.hpp"
#include "fw/limits.hpp"
#include "fw/plugin_rules.hpp"
#include "fw/plugins/plugins.hpp"
#include "fw/rate_limit.hpp"
#include "fw/text.hpp"

namespace fw {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// The notifications whose clicks still count: the latest ones shown.
constexpr std::size_t kTrackedIds = 64;

// A notification shown, and what a click on it does when that is its own.
struct Shown {
  guint32 id = 0;
  std::function<void()> clicked;
};

// What the plugin remembers between notifications: the server's
// capabilities (asked once, on the first notification), the ids of the
// notifications shown, and the subscription to the click signal (the
// connection it was made on and its id, ended at exit).
struct Shared {
  std::mutex mutex;
  std::optional<bool> body_markup;
  bool actions = false;
  std::deque<Shown> shown;
  bool subscribed = false;
  bool ended = false;  // the application has exited: no click runs
  GObjectPtr<GDBusConnection> click_connection;
  guint click_subscription = 0;
  std::string icon;
  std::string desktop_entry;
  std::function<void()> on_activated;  // set at set-up, dropped at exit
};

struct Operation {
  std::shared_ptr<Shared> shared;
  std::string title;
  std::string body;
  std::function<void(Result<void>)> done;
  GObjectPtr<GDBusConnection> connection;
  std::function<void()> clicked;
  bool offers_open = true;  // NotificationPlugin::Action::Nothing: no action at all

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
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    {
      std::lock_guard lock(op->shared->mutex);
      auto& shown = op->shared->shown;
      std::erase_if(shown, [id](const Shown& s) { return s.id == id; });
      // One that offers no action does nothing when clicked.
      if (op->offers_open) {
        shown.push_back({id, op->shared->ended ? std::function<void()>() : std::move(op->clicked)});
        if (shown.size() > kTrackedIds) shown.pop_front();
      }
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
    bool markup = false, actions = false;
    if (reply) {
      g_autoptr(GVariantIter) iter = nullptr;
      g_variant_get(reply, "(as)", &iter);
      const gchar* cap = nullptr;
      while (g_variant_iter_next(iter, "&s", &cap)) {
        if (g_strcmp0(cap, "body-markup") == 0) markup = true;
        if (g_strcmp0(cap, "actions") == 0) actions = true;
      }
      std::lock_guard lock(op->shared->mutex);
      op->shared->body_markup = markup;
      op->shared->actions = actions;
    }
    // Without an answer the body goes as plain text and the question is asked
    // again next time; Notify itself reports a missing server.
    send_notify(std::move(op));
  } catch (...) {
    op->finish(fail("Notification error: unexpected failure"));
  }
}

// A click on one of our notifications: its default action.
void on_action_invoked(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       gpointer data) {
  auto& shared = *static_cast<std::shared_ptr<Shared>*>(data);
  try {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    std::function<void()> activated;
    {
      std::lock_guard lock(shared->mutex);
      const auto shown =
          std::find_if(shared->shown.begin(), shared->shown.end(), [id](const Shown& s) { return s.id == id; });
      if (shown == shared->shown.end() || g_strcmp0(action, "default") != 0) return;
      activated = shown->clicked ? shown->clicked : shared->on_activated;
    }
    if (activated) activated();
  } catch (...) {
    std::cerr << "[notification] the click handler failed\n";
  }
}

// Subscribes once per process to the server's click signal. The sender is
// the server's well-known name, so a signal from any other peer is not seen.
void subscribe_clicks(Operation& op) {
  {
    std::lock_guard lock(op.shared->mutex);
    if (op.shared->subscribed || (!op.shared->on_activated && !op.clicked)) return;
    op.shared->subscribed = true;
  }
  const guint id = g_dbus_connection_signal_subscribe(
      op.connection.get(), kName, kName, "ActionInvoked", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_action_invoked,
      new std::shared_ptr<Shared>(op.shared),
      [](gpointer data) { delete static_cast<std::shared_ptr<Shared>*>(data); });
  std::lock_guard lock(op.shared->mutex);
  op.shared->click_connection.reset(G_DBUS_CONNECTION(g_object_ref(op.connection.get())));
  op.shared->click_subscription = id;
}

// Ends the click subscription, if there is one. Main thread.
void unsubscribe_clicks(Shared& shared) {
  GObjectPtr<GDBusConnection> connection;
  guint id = 0;
  {
    std::lock_guard lock(shared.mutex);
    connection = std::move(shared.click_connection);
    id = std::exchange(shared.click_subscription, 0u);
  }
  // Outside the lock: ending it drops the callback's hold on `shared`.
  if (connection && id != 0) g_dbus_connection_signal_unsubscribe(connection.get(), id);
}

void send_notify(std::unique_ptr<Operation> op) {
  bool markup = false, actions = false;
  std::string icon, desktop_entry;
  {
    std::lock_guard lock(op->shared->mutex);
    markup = op->shared->body_markup.value_or(false);
    actions = op->offers_open && op->shared->actions && (op->shared->on_activated || op->clicked);
    icon = op->shared->icon;
    desktop_entry = op->shared->desktop_entry;
  }
  // A server that reads markup would show "<b>" as bold and drop what it does
  // not understand; the user should see the text exactly as written.
  std::string body = op->body;
  if (markup) {
    g_autofree gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
    body = escaped;
  }
  const gchar* app_name = g_get_application_name();
  // The default action is what a click on the notification does; its label
  // is shown only by servers that draw a button for it.
  GVariantBuilder action_list;
  g_variant_builder_init(&action_list, G_VARIANT_TYPE("as"));
  if (actions) {
    subscribe_clicks(*op);
    g_variant_builder_add(&action_list, "s", "default");
    g_variant_builder_add(&action_list, "s", "Open");
  }
  // The desktop entry ties the notification to the installed program: its
  // name and icon, and its own notification settings.
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (!desktop_entry.empty())
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktop_entry.c_str()));
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", app_name ? app_name : "", 0u, icon.c_str(), op->title.c_str(),
                                       body.c_str(), &action_list, &hints, -1);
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
  std::function<void(App&)> on_activated;
};

NotificationPlugin::NotificationPlugin() : NotificationPlugin(Options{}) {}
NotificationPlugin::NotificationPlugin(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->shared->icon = std::move(options.icon);
  impl_->shared->desktop_entry = std::move(options.desktop_entry);
  impl_->on_activated = std::move(options.on_activated);
}
NotificationPlugin::~NotificationPlugin() = default;

Result<void> NotificationPlugin::setup(App& app, const nlohmann::json&) {
  if (impl_->on_activated) {
    // The signal arrives on the main context, where windows may be touched.
    std::lock_guard lock(impl_->shared->mutex);
    impl_->shared->on_activated = [&app, fn = impl_->on_activated] { fn(app); };
  }
  return ok();
}

void NotificationPlugin::on_exit(App&) {
  // A click that arrives after the run loop ended finds no application, and
  // the bus no longer hands the plugin the server's clicks.
  {
    std::lock_guard lock(impl_->shared->mutex);
    impl_->shared->on_activated = nullptr;
    impl_->shared->ended = true;
    for (auto& shown : impl_->shared->shown) shown.clicked = nullptr;
  }
  unsubscribe_clicks(*impl_->shared);
}

void NotificationPlugin::notify(const std::string& title, const std::string& body,
                                std::function<void(Result<void>)> done, Pace pace, std::function<void()> clicked,
                                Action action) {
  // A page that raises notifications by the hundred is not heard beyond the
  // bound; the caller is answered as for a notification shown.
  const auto allowed = pace == Pace::Pages ? impl_->rate.take(monotonic_ms()) : RateLimit::Outcome{true, false};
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
  auto* op = new Operation{impl_->shared,
                           text::cut_utf8(title, limits::kNotificationTitle, text::Ellipsis::Yes),
                           text::cut_utf8(body, limits::kNotificationBody, text::Ellipsis::Yes),
                           std::move(done),
                           nullptr,
                           std::move(clicked),
                           action == Action::Open};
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
