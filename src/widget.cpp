#include "widget.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "popout.hpp"
#include "window_labels.hpp"

namespace widget {

namespace {

// Moves and resizes arrive in quick bursts while the user drags; each only
// updates the store in memory, and one write follows 100 ms after the last.
constexpr guint kWriteDelayMs = 100;
constexpr const char* kPendingWriteKey = "tv-widget-pending-write";
constexpr const char* kPendingSaveKey = "tv-widget-pending-save";

// The pending write is remembered on the window's own object, so a burst
// of moves keeps one timer alive and a destroyed window takes its marker
// along.
gboolean on_write_due(gpointer data) {
  try {
    auto* app = static_cast<fw::App*>(data);
    if (auto* window = app->get_window(tv::labels::kWidget))
      if (auto* native = window->native_window()) g_object_set_data(G_OBJECT(native), kPendingWriteKey, nullptr);
    persist(*app);
  } catch (...) {
    // Nothing may cross back into GLib; the next change schedules again.
  }
  return G_SOURCE_REMOVE;
}

void schedule_write(fw::Window& window) {
  auto* native = window.native_window();
  if (!native) {
    persist(window.app());
    return;
  }
  if (auto previous = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(native), kPendingWriteKey)))
    g_source_remove(previous);
  const guint id = g_timeout_add(kWriteDelayMs, on_write_due, &window.app());
  g_object_set_data(G_OBJECT(native), kPendingWriteKey, GUINT_TO_POINTER(id));
}

// A configure event is read once the main loop is idle again, when GTK has
// taken the event's new size in.
gboolean on_configured(gpointer data) {
  try {
    auto* app = static_cast<fw::App*>(data);
    if (auto* window = app->get_window(tv::labels::kWidget)) {
      if (auto* native = window->native_window()) g_object_set_data(G_OBJECT(native), kPendingSaveKey, nullptr);
      save_bounds(*window);
    }
  } catch (...) {
    // Nothing may cross back into GLib; the next configure event reads again.
    std::fprintf(stderr, "[widget] reading the bounds failed\n");
  }
  return G_SOURCE_REMOVE;
}

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  if (g_object_get_data(G_OBJECT(widget), kPendingSaveKey)) return FALSE;
  g_object_set_data(G_OBJECT(widget), kPendingSaveKey, GINT_TO_POINTER(1));
  g_idle_add(on_configured, data);
  return FALSE;
}

double clamp_size(std::optional<double> stored, double fallback, double least, double greatest) {
  if (!stored || !std::isfinite(*stored)) return fallback;
  return std::clamp(*stored, least, greatest);
}

void hide_keeping_bounds(fw::Window& window) {
  save_bounds(window);
  persist(window.app());
}

fw::Result<void> build(fw::App& app) {
  nlohmann::json bounds;
  if (auto store = app.store(kStoreFile))
    if (auto value = (*store)->get("bounds")) bounds = std::move(*value);
  const auto geometry = geometry_from(bounds);
  const bool placed = geometry.x && geometry.y;

  fw::WindowConfig config;
  config.label = tv::labels::kWidget;
  config.page = "widget.html";
  config.title = "Tarnivelle mini";
  config.width = popout::size_for_window(geometry.w);
  config.height = popout::size_for_window(geometry.h);
  config.min_width = kMinWidth;
  config.min_height = kMinHeight;
  config.resizable = true;
  config.decorations = false;
  config.always_on_top = true;
  config.visible = false;
  if (placed) {
    config.x = popout::position_for_window(*geometry.x, 1);
    config.y = popout::position_for_window(*geometry.y, 1);
  }

  auto created = app.create_window(config);
  if (!created) return fw::fail(created.error());
  fw::Window& window = **created;

  popout::paint_backdrop(window);
  if (placed) {
    const double scale = window.scale_factor();
    (void)window.set_position(
        {popout::position_for_window(*geometry.x, scale), popout::position_for_window(*geometry.y, scale)});
    (void)window.set_size({popout::size_for_window(geometry.w), popout::size_for_window(geometry.h)});
  }

  // The mini window is never closed: a close request (the desktop's close
  // key, say) hides it and keeps its page and chat alive for the next toggle.
  window.on_close_requested = [](fw::Window& closing) {
    hide_keeping_bounds(closing);
    (void)closing.hide();
    return true;
  };
  if (auto* native = window.native_window())
    g_signal_connect(native, "configure-event", G_CALLBACK(on_configure), &app);

  if (auto shown = window.show(); !shown) return shown;
  (void)window.set_focus();
  return fw::ok();
}

}  // namespace

Geometry geometry_from(const nlohmann::json& bounds) {
  Geometry geometry;
  geometry.x = popout::number_member(bounds, "x");
  geometry.y = popout::number_member(bounds, "y");
  geometry.w = clamp_size(popout::number_member(bounds, "w"), kDefaultWidth, kMinWidth, kMaxWidth);
  geometry.h = clamp_size(popout::number_member(bounds, "h"), kDefaultHeight, kMinHeight, kMaxHeight);
  return geometry;
}

fw::Result<bool> toggle(fw::App& app) {
  auto* window = app.get_window(tv::labels::kWidget);
  if (!window) {
    if (auto built = build(app); !built) return fw::fail(built.error());
    return true;
  }
  // Only visibility decides: a minimized mini window is still shown, so a
  // toggle hides it.
  if (window->is_visible()) {
    hide_keeping_bounds(*window);
    if (auto hidden = window->hide(); !hidden) return fw::fail(hidden.error());
    return false;
  }
  if (auto shown = window->show(); !shown) return fw::fail(shown.error());
  (void)window->set_focus();
  return true;
}

fw::Result<void> widget_hide(fw::App& app) {
  auto* window = app.get_window(tv::labels::kWidget);
  if (!window) return fw::ok();
  hide_keeping_bounds(*window);
  return window->hide();
}

fw::Result<void> widget_minimize(fw::App& app) {
  auto* window = app.get_window(tv::labels::kWidget);
  if (!window) return fw::ok();
  return window->minimize();
}

fw::Result<void> widget_open_full(fw::App& app) {
  if (auto* main = app.get_window(tv::labels::kMain)) {
    (void)main->show();
    (void)main->unminimize();
    (void)main->set_focus();
  }
  return widget_hide(app);
}

void close_with_main(fw::App& app) {
  app.run_on_main([&app] {
    auto* window = app.get_window(tv::labels::kWidget);
    if (!window) return;
    // A hidden window's bounds were kept when it was hidden.
    if (window->is_visible()) save_bounds(*window);
    persist(app);
    (void)window->destroy();
  });
}

void save_bounds(fw::Window& window) {
  // The window layer reports logical pixels (physical divided by the scale
  // factor), which is what the store keeps.
  auto position = window.outer_position();
  auto size = window.inner_size();
  if (!position || !size) return;
  auto store = window.app().store(kStoreFile);
  if (!store) return;
  (*store)->set("bounds", popout::bounds_value(*position, *size));
  schedule_write(window);
}

void persist(fw::App& app) {
  if (auto store = app.store(kStoreFile)) (void)(*store)->save();
}

}  // namespace widget
