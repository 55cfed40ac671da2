#include "popout.hpp"

#include "lib.hpp"
#include "session_log.hpp"
#include "shell_notes.hpp"
#include "workspace.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "fw/text.hpp"

namespace popout {

namespace {

bool is_link_char(char c) { return fw::text::is_ascii_alnum(c) || c == '_' || c == '-'; }

double dimension(std::optional<double> stored, std::optional<double> requested, double fallback, double least,
                 double greatest) {
  auto source = stored ? stored : requested;
  if (!source || !std::isfinite(*source)) return fallback;
  return std::min(std::max(*source, least), greatest);
}

// The position and size of a pop-out follow its window: every configure
// event (a move or a resize that the display server confirmed) rewrites the
// stored bounds. The reading waits for the main loop's next idle moment, when
// GTK has taken the event's new size in; events arriving before then share
// that one reading. The closure finds the window again by label, so a window
// that is already gone is simply skipped.
constexpr const char* kPendingSaveKey = "tv-popout-pending-save";

struct BoundsWatch {
  fw::App* app;
  std::string label;
};

gboolean on_save_due(gpointer data) {
  try {
    auto* watch = static_cast<BoundsWatch*>(data);
    if (auto* window = watch->app->get_window(watch->label)) {
      if (auto* native = window->native_window()) g_object_set_data(G_OBJECT(native), kPendingSaveKey, nullptr);
      save_bounds(*window);
    }
  } catch (...) {
    // Nothing may cross back into GLib; a lost bounds update is harmless.
  }
  return G_SOURCE_REMOVE;
}

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  try {
    if (g_object_get_data(G_OBJECT(widget), kPendingSaveKey)) return FALSE;
    g_object_set_data(G_OBJECT(widget), kPendingSaveKey, GINT_TO_POINTER(1));
    auto* watch = static_cast<BoundsWatch*>(data);
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, on_save_due, new BoundsWatch{*watch},
                    [](gpointer done) { delete static_cast<BoundsWatch*>(done); });
  } catch (...) {
    // Nothing may cross back into GLib; the next configure event tries again.
    std::fprintf(stderr, "[popout] could not schedule saving the bounds\n");
  }
  return FALSE;
}

void watch_bounds(fw::App& app, fw::Window& window) {
  auto* native = window.native_window();
  if (!native) return;
  auto* watch = new BoundsWatch{&app, window.label()};
  g_signal_connect_data(
      native, "configure-event", G_CALLBACK(on_configure), watch,
      [](gpointer data, GClosure*) { delete static_cast<BoundsWatch*>(data); }, GConnectFlags(0));
}

// The work area of the screen showing the main window (else the primary or
// first screen), in logical pixels.
std::optional<std::pair<double, double>> work_area(fw::App& app) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = nullptr;
  if (auto* main = app.get_window(std::string(tv::labels::kMain)))
    if (auto* native = main->native_window())
      if (auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(native)))
        monitor = gdk_display_get_monitor_at_window(display, gdk_window);
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
  return std::pair<double, double>{area.width, area.height};
}

// The window manager shows the pop-out page's own title ("{name} — …").
void on_title(WebKitWebView* view, GParamSpec*, gpointer window) {
  const char* title = webkit_web_view_get_title(view);
  if (title && *title) gtk_window_set_title(GTK_WINDOW(window), title);
}

void follow_page_title(fw::Window& window) {
  auto* view = window.webview();
  auto* native = window.native_window();
  if (!view || !native) return;
  g_signal_connect_object(view, "notify::title", G_CALLBACK(on_title), native, GConnectFlags(0));
}

void bring_forward(fw::Window& window) {
  (void)window.unminimize();
  (void)window.show();
  (void)window.set_focus();
}

// A pop-out takes the focus only from the window that asked for it: one that
// a chat asks for while the user works in another program, or in another of
// this program's windows, opens without taking it from them. A request with
// no asking window (the program's own) counts as the main window's.
bool may_take_focus(fw::App& app, std::string_view caller_label) {
  auto* caller = app.get_window(std::string(caller_label.empty() ? tv::labels::kMain : caller_label));
  return caller && caller->is_focused();
}

}  // namespace

bool valid_link_code(std::string_view text) {
  return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), is_link_char);
}

std::string label_for(std::string_view workspace_id, std::string_view conversation_id) {
  std::string label(tv::labels::kPopoutPrefix);
  label += workspace_id;
  label += '-';
  label += fw::text::ascii_lower(conversation_id);
  return label;
}

std::string page_url(std::string_view link_code, std::string_view conversation_id,
                     std::optional<std::string_view> thread_id, std::optional<std::string_view> workspace_id) {
  std::string url = "popout.html?link=";
  url += link_code;
  url += "&conv=";
  url += fw::text::ascii_lower(conversation_id);
  if (thread_id) {
    url += "&thread=";
    url += fw::text::ascii_lower(*thread_id);
  }
  if (workspace_id) {
    url += "&ws=";
    url += *workspace_id;
  }
  return url;
}

Bounds bounds_from(const nlohmann::json& stored, std::optional<double> width, std::optional<double> height) {
  Bounds bounds;
  bounds.x = number_member(stored, "x");
  bounds.y = number_member(stored, "y");
  bounds.w = dimension(number_member(stored, "w"), width, kDefaultWidth, kMinWidth, kMaxWidth);
  bounds.h = dimension(number_member(stored, "h"), height, kDefaultHeight, kMinHeight, kMaxHeight);
  return bounds;
}

Bounds fit_for_desktop(Bounds bounds, std::optional<std::pair<double, double>> work_area) {
  if ((bounds.x && bounds.y) || !work_area) return bounds;
  const auto [width, height] = *work_area;
  if (std::isfinite(width)) bounds.w = std::max(kMinWidth, std::min(bounds.w, width - kFrameRoomWidth));
  if (std::isfinite(height)) bounds.h = std::max(kMinHeight, std::min(bounds.h, height - kFrameRoomHeight));
  return bounds;
}

int position_for_window(double logical, double scale) {
  if (!std::isfinite(scale) || scale <= 0) scale = 1;
  // X11 coordinates are signed 16-bit physical pixels.
  const double least = std::numeric_limits<std::int16_t>::min() / scale;
  const double greatest = std::numeric_limits<std::int16_t>::max() / scale;
  if (std::isnan(logical)) return 0;
  return static_cast<int>(std::lround(std::clamp(logical, least, greatest)));
}

int size_for_window(double logical) {
  if (!std::isfinite(logical)) return 0;
  return static_cast<int>(std::lround(std::clamp(logical, 0.0, 1.0e6)));
}

nlohmann::json bounds_value(fw::Position outer_position, fw::Size inner_size) {
  return nlohmann::json{{"x", static_cast<double>(outer_position.x)},
                        {"y", static_cast<double>(outer_position.y)},
                        {"w", static_cast<double>(inner_size.width)},
                        {"h", static_cast<double>(inner_size.height)}};
}

void put_bounds(fw::Store& store, const std::string& label, nlohmann::json value) {
  if (!store.has(label) && store.length() >= kMaxStoredLabels) store.clear();
  store.set(label, std::move(value));
}

fw::Result<void> check_request(const OpenRequest& request) {
  if (!valid_link_code(request.link_code) || !is_object_id(request.conversation_id))
    return fw::fail(std::string(kRefusedConversation));
  if (request.thread_id && !is_object_id(*request.thread_id)) return fw::fail(std::string(kRefusedThread));
  if (request.workspace_id && !valid_link_code(*request.workspace_id)) return fw::fail(std::string(kRefusedWorkspace));
  return fw::ok();
}

std::vector<std::string> open_labels(fw::App& app) {
  std::vector<std::string> labels;
  // Every window of the framework carries exactly one web view, so every
  // window counts.
  for (auto* window : app.windows())
    if (window && window->label().starts_with(tv::labels::kPopoutPrefix)) labels.push_back(window->label());
  return labels;
}

void save_bounds(fw::Window& window) {
  // The window layer reports logical pixels already (physical divided by the
  // scale factor), which is what the store keeps.
  auto position = window.outer_position();
  auto size = window.inner_size();
  if (!position || !size) return;
  auto store = window.app().store(std::string(kStoreFile));
  if (!store) return;
  put_bounds(**store, window.label(), bounds_value(*position, *size));
  (void)(*store)->save();
}

fw::Result<void> open_popout_window(fw::App& app, const OpenRequest& request) {
  if (auto checked = check_request(request); !checked) return checked;
  // One window per workspace and conversation: two saved links with one code
  // that pop out the same conversation get a window each.
  const auto label = label_for(request.workspace_id.value_or(""), request.conversation_id);

  const bool take_focus = may_take_focus(app, request.caller_label);
  if (auto* open = app.get_window(label)) {
    // Without the focus to take, the window stays where it is (a window
    // that failed to show is shown).
    if (take_focus) bring_forward(*open);
    else if (!open->is_visible()) (void)open->show();
    return fw::ok();
  }
  if (open_labels(app).size() >= kMaxOpen) return fw::fail(std::string(kTooMany));

  nlohmann::json stored;
  if (auto store = app.store(std::string(kStoreFile))) {
    // Bounds kept before windows were named by their workspace are under the
    // link code's name: read them for the first window of that conversation.
    if (auto value = (*store)->get(label)) stored = std::move(*value);
    else if (auto kept = (*store)->get(label_for(request.link_code, request.conversation_id)))
      stored = std::move(*kept);
  }
  const auto bounds = fit_for_desktop(bounds_from(stored, request.width, request.height), work_area(app));
  const bool placed = bounds.x && bounds.y;

  fw::WindowConfig config;
  config.label = label;
  config.page = page_url(request.link_code, request.conversation_id,
                         request.thread_id ? std::optional<std::string_view>(*request.thread_id) : std::nullopt,
                         request.workspace_id ? std::optional<std::string_view>(*request.workspace_id) : std::nullopt);
  config.title = "Tarnivelle";
  config.width = size_for_window(bounds.w);
  config.height = size_for_window(bounds.h);
  config.min_width = kMinWidth;
  config.min_height = kMinHeight;
  config.resizable = true;
  config.visible = false;
  config.focused = take_focus;
  if (placed) {
    config.x = position_for_window(*bounds.x, 1);
    config.y = position_for_window(*bounds.y, 1);
  }

  auto created = app.create_window(config);
  if (!created) return fw::fail(created.error());
  fw::Window& window = **created;
  paint_backdrop(window);
  follow_page_title(window);
  if (placed) {
    const double scale = window.scale_factor();
    (void)window.set_position({position_for_window(*bounds.x, scale), position_for_window(*bounds.y, scale)});
    (void)window.set_size({size_for_window(bounds.w), size_for_window(bounds.h)});
  }
  window.on_close_requested = [](fw::Window& closing) {
    save_bounds(closing);
    return false;
  };
  watch_bounds(app, window);

  if (auto shown = window.show(); !shown) return shown;
  if (take_focus) (void)window.set_focus();
  return fw::ok();
}

fw::Result<void> open_popout(fw::App& app, std::string_view caller_label, std::string link_code,
                             std::string conversation_id, std::optional<std::string> thread_id,
                             std::optional<double> width, std::optional<double> height,
                             std::optional<std::string> workspace_id) {
  OpenRequest request{.link_code = std::move(link_code),
                      .conversation_id = std::move(conversation_id),
                      .thread_id = std::move(thread_id),
                      .width = width,
                      .height = height,
                      .workspace_id = std::move(workspace_id),
                      .caller_label = std::string(caller_label)};
  if (auto checked = check_request(request); !checked) return checked;
  // The window shows the workspace the caller names, when it may show it;
  // nothing picks one by its link code. Unnamed (the main window only), the
  // window is of no saved workspace, and its page finds none.
  if (!request.workspace_id) {
    if (!workspace::may_leave_workspace_unnamed(caller_label))
      return fw::fail(std::string(workspace::kUnnamedWorkspace));
  } else if (!workspace::may_show(app, caller_label, *request.workspace_id, request.link_code)) {
    session_log::window_note(std::string(caller_label), "open_popout_window refused window=" + log_name(caller_label) +
                                                            " link=" + request.link_code);
    return fw::fail(std::string(kNotItsWorkspace));
  }
  return open_popout_window(app, request);
}

void close_all(fw::App& app) {
  // Queued, so that the caller (often the main window's destruction) is done
  // before the pop-outs go; each one still gets a close request and saves its
  // bounds on the way.
  for (auto& label : open_labels(app)) {
    app.run_on_main([&app, label] {
      if (auto* window = app.get_window(label)) (void)window->close();
    });
  }
}

fw::Result<void> popout_request_signout(fw::App& app, std::string_view caller_label, const std::string& workspace_id) {
  // The main page performs the sign-out; its sign-out then closes this
  // workspace's pop-outs, this one included. A window speaks only for the
  // workspace it was opened for, whatever its page names.
  auto own = workspace_of_label(caller_label);
  if (!own) return fw::fail(std::string(kRefusedSignout));
  if (*own != workspace_id) {
    session_log::window_note(std::string(caller_label), "signout_request refused window=" + log_name(caller_label));
    return fw::fail(std::string(kNotItsWorkspace));
  }
  auto link_code = workspace::link_code_of(app, workspace_id);
  if (!link_code) return fw::fail("Workspace not found");
  shell_notes::post(app, shell_notes::Note::sign_out_requested(workspace_id, std::move(*link_code)));
  return fw::ok();
}

void paint_backdrop(fw::Window& window) {
  const auto colour = tv::theme_backdrop(window);
  if (window.set_background_color(colour).ok()) (void)window.set_webview_background_color(colour);
}

}  // namespace popout
