#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app_impl.hpp"
#include "fw/plugin_rules.hpp"
#include "fw/plugins/plugins.hpp"

namespace fw {

namespace {

guint32 event_time(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk && GDK_IS_X11_WINDOW(gdk)) return gdk_x11_get_server_time(gdk);
  return GDK_CURRENT_TIME;
}

// The engine's own reader of a request body crashes the program on a body
// that refers to a blob (a Blob, a File, a FormData holding one), so such a
// body must never reach the command channel. This script runs before any page
// script in every frame and reads such bodies into plain bytes first (a
// stream the engine refuses by itself); the channel then reads the bytes, or
// refuses them with a 400 when they are not the JSON it expects.
constexpr const char* kChannelBodyScript = R"JS((() => {
  const channel = (u) => {
    try { return new URL(String(u), location.href).protocol === 'ipc:'; } catch { return false; }
  };
  const plain = (b) => b === undefined || b === null || typeof b === 'string' || b instanceof ArrayBuffer ||
    ArrayBuffer.isView(b) || b instanceof URLSearchParams;
  const bytes = (b) => new Response(b).arrayBuffer();
  const unreadable = 'the request body could not be read';
  const withType = (headers, body) => {
    const h = new Headers(headers || {});
    if (body instanceof Blob && body.type && !h.has('Content-Type')) h.set('Content-Type', body.type);
    return h;
  };
  const fetch0 = window.fetch;
  window.fetch = async function (input, init) {
    if (input instanceof Request && channel(input.url) && input.body !== null) {
      input = new Request(input, { body: await input.clone().arrayBuffer() });
    }
    if (init && !plain(init.body) && channel(input instanceof Request ? input.url : input)) {
      let body;
      try {
        body = await bytes(init.body);
      } catch {
        // The engine cannot read every body (a form holding a file): the
        // call is refused as the channel refuses unreadable bodies.
        return new Response(JSON.stringify(unreadable), { status: 400, headers: { 'Content-Type': 'application/json' } });
      }
      init = { ...init, headers: withType(init.headers, init.body), body };
    }
    return fetch0.call(this, input, init);
  };
  const open0 = XMLHttpRequest.prototype.open;
  const send0 = XMLHttpRequest.prototype.send;
  const targets = new WeakMap();
  XMLHttpRequest.prototype.open = function (method, url, async) {
    targets.set(this, { channel: channel(url), sync: async === false });
    return open0.apply(this, arguments);
  };
  XMLHttpRequest.prototype.send = function (body) {
    const target = targets.get(this);
    if (!target || !target.channel || plain(body)) return send0.apply(this, arguments);
    if (target.sync) throw new DOMException('a command body must be text or bytes', 'NotSupportedError');
    bytes(body).then((b) => send0.call(this, b), () => {
      this.setRequestHeader('Content-Type', 'application/json');
      send0.call(this, unreadable);   // not JSON: the channel answers 400
    });
  };
  const beacon0 = navigator.sendBeacon && navigator.sendBeacon.bind(navigator);
  if (beacon0) navigator.sendBeacon = (url, data) => (channel(url) && !plain(data) ? false : beacon0(url, data));
})();)JS";

#ifdef FW_TEST_HOOKS
// Start-up benchmark (TV_BENCH_FIRST_PAINT=1): prints the monotonic time of
// the first frame painted after the first page finished loading.
void on_bench_after_paint(GdkFrameClock* clock, gpointer tag) {
  std::fprintf(stderr, "first-paint %.3f\n", static_cast<double>(g_get_monotonic_time()) / 1000.0);
  std::fflush(stderr);
  g_signal_handlers_disconnect_by_data(clock, tag);
}

gboolean on_bench_tick(GtkWidget* view, GdkFrameClock* clock, gpointer) {
  static char tag;
  g_signal_connect(clock, "after-paint", G_CALLBACK(&on_bench_after_paint), &tag);
  gtk_widget_queue_draw(view);
  return G_SOURCE_REMOVE;
}

// Whether the start-up benchmark runs this process.
bool bench_run(const Context& context) {
  const std::string& variable = context.first_paint_bench_variable;
  const char* bench = variable.empty() ? nullptr : std::getenv(variable.c_str());
  return bench && std::string_view(bench) == "1";
}
#endif

}  // namespace

WindowImpl::WindowImpl(AppImpl& app, const WindowConfig& config)
    : app_(app), label_(config.label), forced_theme_(app.chosen_theme()) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, config.title.c_str());
  // The role carries the label, so that the desktop (and tests) can tell the
  // windows apart.
  gtk_window_set_role(window_, config.label.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(config.width), static_cast<int>(config.height));
  if (config.min_width || config.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(config.min_width.value_or(0));
    hints.min_height = static_cast<int>(config.min_height.value_or(0));
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window_, config.resizable);
  gtk_window_set_decorated(window_, config.decorations);
  gtk_window_set_keep_above(window_, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, config.skip_taskbar);
  gtk_window_set_accept_focus(window_, TRUE);
  gtk_window_set_focus_on_map(window_, config.focused);
  if (config.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (config.x && config.y) gtk_window_move(window_, static_cast<int>(*config.x), static_cast<int>(*config.y));
  if (config.maximized) gtk_window_maximize(window_);

  const auto& icon = app.context().default_icon_rgba;
  if (icon.size() == 32 * 32 * 4) {
    g_autoptr(GdkPixbuf) pixbuf =
        gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr);
    gtk_window_set_icon(window_, pixbuf);
  }

  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  WebKitUserScript* body_script = webkit_user_script_new(kChannelBodyScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, body_script);
  webkit_user_script_unref(body_script);
  webview_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(), "user-content-manager", content, nullptr));
  g_object_ref_sink(webview_);
  WebKitSettings* settings = webkit_web_view_get_settings(webview_);
  webkit_settings_set_enable_javascript(settings, TRUE);
  // Scripts get no clipboard of their own: a page's "copy" and "paste"
  // commands and clipboard reads work only with the user's own gesture
  // (the engine's default), so no page in a frame reads or replaces what
  // the user copied. The program copies through its native command.
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  // Decided once for the process (see fw/rendering.hpp); "always" is left to
  // the engine's default, which picks its GL path itself.
  if (!app.rendering().gl_compositing)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifdef FW_TEST_HOOKS
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // The tests' pages capture from the engine's mock devices. A benchmark
  // run keeps the machine's own, as a user's build has them: the mock camera
  // and microphone make their frames and samples in the web process itself,
  // a cost no user's build has.
  if (!bench_run(app.context())) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
#endif
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(webview_));
  gtk_widget_show(GTK_WIDGET(webview_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(&WindowImpl::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&WindowImpl::on_destroy), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&WindowImpl::on_state), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&WindowImpl::on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&WindowImpl::on_focus_out), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&WindowImpl::on_configure), this);
  g_signal_connect(webview_, "load-changed", G_CALLBACK(&WindowImpl::on_load_changed), this);
  g_signal_connect(webview_, "close", G_CALLBACK(&WindowImpl::on_webview_close), this);
  g_signal_connect(webview_, "decide-policy", G_CALLBACK(&WindowImpl::on_decide_policy), this);
  g_signal_connect(webview_, "web-process-terminated", G_CALLBACK(&WindowImpl::on_web_process_terminated), this);
  // Ahead of the web view's own handlers: a frameless window has no frame to
  // resize it by, so the page's outer edge serves as one.
  g_signal_connect(webview_, "button-press-event", G_CALLBACK(&WindowImpl::on_view_press), this);
  g_signal_connect(webview_, "motion-notify-event", G_CALLBACK(&WindowImpl::on_view_motion), this);
  g_signal_connect(webview_, "leave-notify-event", G_CALLBACK(&WindowImpl::on_view_leave), this);

  if (config.visible) gtk_widget_show(GTK_WIDGET(window_));
}

WindowImpl::~WindowImpl() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(webview_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
  }
  if (reload_source_) g_source_remove(reload_source_);
  if (webview_) g_object_unref(webview_);
}

App& WindowImpl::app() const { return app_; }

// ---- Signals ---------------------------------------------------------------

gboolean WindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  try {
    if (w->app_.handlers().window_event) w->app_.handlers().window_event(*w, WindowEvent::CloseRequested);
    if (w->on_close_requested && w->on_close_requested(*w)) return TRUE;  // kept open
  } catch (...) {
    std::fprintf(stderr, "[fw] close handler of %s failed\n", w->label_.c_str());
  }
  return FALSE;  // GTK destroys the window
}

void WindowImpl::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  if (!w->window_) return;
  if (w->reload_source_) g_source_remove(w->reload_source_);
  w->reload_source_ = 0;
  g_signal_handlers_disconnect_by_data(w->window_, w);
  g_signal_handlers_disconnect_by_data(w->webview_, w);
  GtkWindow* window = w->window_;
  w->window_ = nullptr;
  try {
    w->app_.window_destroyed(w);
  } catch (...) {
    std::fprintf(stderr, "[fw] destroy handler failed\n");
  }
  g_object_unref(window);
}

gboolean WindowImpl::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  w->state_ = event->new_window_state;
  // The window's own page draws its maximize button from this, whoever
  // changed the state (a title-bar double press, the window manager, a key).
  if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)
    w->deliver(kMaximizedEvent, (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
  return FALSE;
}

gboolean WindowImpl::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  w->focused_ = true;
  if (w->app_.handlers().window_event) w->app_.handlers().window_event(*w, WindowEvent::Focused);
  return FALSE;
}

gboolean WindowImpl::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  w->focused_ = false;
  if (w->app_.handlers().window_event) w->app_.handlers().window_event(*w, WindowEvent::Unfocused);
  return FALSE;
}

gboolean WindowImpl::on_configure(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  if (w->app_.handlers().window_event) w->app_.handlers().window_event(*w, WindowEvent::Moved);
  return FALSE;
}

void WindowImpl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  if (event == WEBKIT_LOAD_COMMITTED && !is_own_page(webkit_web_view_get_uri(w->webview_))) {
    // Nothing but our own pages may stand in a window (there is no address
    // bar and no way back): whatever got past the policy check is replaced
    // by the window's own page.
    std::fprintf(stderr, "[fw] %s left the application's pages; loading its own page again\n", w->label_.c_str());
    webkit_web_view_load_uri(w->webview_, w->page_uri_.c_str());
    return;
  }
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new page: it has to ask for its events again.
    w->events_.page_changed();
    if (w->app_.handlers().page_load) w->app_.handlers().page_load(*w, PageLoadEvent::Started);
  } else if (event == WEBKIT_LOAD_FINISHED) {
#ifdef FW_TEST_HOOKS
    static bool bench_armed = false;
    if (!bench_armed && bench_run(w->app_.context())) {
      bench_armed = true;
      gtk_widget_add_tick_callback(GTK_WIDGET(w->webview_), &on_bench_tick, nullptr, nullptr);
    }
#endif
    if (w->app_.handlers().page_load) w->app_.handlers().page_load(*w, PageLoadEvent::Finished);
  }
}

void WindowImpl::on_webview_close(WebKitWebView*, gpointer self) { (void)static_cast<WindowImpl*>(self)->destroy(); }

bool WindowImpl::is_own_page(const char* uri) { return uri && std::string_view(uri).starts_with("app://localhost/"); }

gboolean WindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // Frames may show the web; only schemes a frame can show are let through
    // here. The main frame is held to our own pages once its response is
    // known (below), the only point where WebKit says which frame loads.
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view target = uri ? uri : "";
    const bool user = webkit_navigation_action_is_user_gesture(action);
    for (std::string_view scheme : {"http:", "https:", "about:", "data:", "blob:"}) {
      if (target.starts_with(scheme)) {
        w->followed_link_ = user ? std::string(target) : std::string();
        return FALSE;
      }
    }
    if (is_own_page(uri)) return FALSE;
    // Any other scheme (mailto:, tel:, file:, another program's scheme) is
    // not ours to show; a link the user followed goes to the desktop.
    if (user) w->open_on_desktop(std::string(target));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (is_own_page(uri)) return FALSE;
    std::fprintf(stderr, "[fw] refused to show a page other than the application's in %s\n", w->label_.c_str());
    // A link the user clicked opens in the browser, as link clicks do.
    if (uri && w->followed_link_ == uri) w->open_on_desktop(w->followed_link_);
    w->followed_link_.clear();
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Pages never open windows of their own: the default answer (no web
  // view) refuses them.
  return FALSE;
}

void WindowImpl::open_on_desktop(const std::string& uri) {
  auto* opener = app_.plugin<OpenerPlugin>();
  if (!opener) return;
  const auto& scopes = app_.context().acl.global_scopes;
  auto scope = scopes.find("opener");
  if (!rules::opener_allows(scope == scopes.end() ? nullptr : &scope->second, uri)) {
    std::fprintf(stderr, "[fw] a followed link was not opened: the opener scope refuses it\n");
    return;
  }
  if (auto r = opener->open_detached(uri); !r) std::fprintf(stderr, "[fw] %s\n", r.error().c_str());
}

void WindowImpl::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  const char* cause = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                           : "was ended by the program";
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !w->window_) {
    std::fprintf(stderr, "[fw] the web process of %s %s\n", w->label_.c_str(), cause);
    return;
  }
  // One reload per crash. Crashes in quick succession wait longer each time
  // (0.5 s doubling up to 30 s), so a page that crashes at once cannot spin.
  const gint64 now = g_get_monotonic_time();
  w->crash_streak_ = now - w->last_crash_us_ < 60 * G_USEC_PER_SEC ? w->crash_streak_ + 1 : 0;
  w->last_crash_us_ = now;
  const guint delay_ms = std::min<guint>(500u << std::min(w->crash_streak_, 6u), 30000u);
  std::fprintf(stderr, "[fw] the web process of %s %s; reloading its page in %u ms\n", w->label_.c_str(), cause,
               delay_ms);
  if (w->reload_source_) g_source_remove(w->reload_source_);
  w->reload_source_ = g_timeout_add(delay_ms, &WindowImpl::reload_after_crash, w);
}

gboolean WindowImpl::reload_after_crash(gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  w->reload_source_ = 0;
  if (w->window_) webkit_web_view_load_uri(w->webview_, w->page_uri_.c_str());
  return G_SOURCE_REMOVE;
}

// ---- Resize border ---------------------------------------------------------

std::optional<rules::ResizeEdge> WindowImpl::resize_edge_at(double x, double y) const {
  if (!window_ || gtk_window_get_decorated(window_) || !gtk_window_get_resizable(window_)) return std::nullopt;
  constexpr auto kFixed = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED;
  if (state_ & kFixed) return std::nullopt;
  GtkWidget* view = GTK_WIDGET(webview_);
  return rules::resize_edge(x, y, gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view));
}

void WindowImpl::show_resize_cursor(std::optional<rules::ResizeEdge> edge) {
  if (edge == cursor_edge_) return;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(webview_));
  if (!gdk) return;
  if (!cursor_edge_)
    page_cursor_.reset(gdk_window_get_cursor(gdk) ? GDK_CURSOR(g_object_ref(gdk_window_get_cursor(gdk))) : nullptr);
  cursor_edge_ = edge;
  if (!edge) {
    gdk_window_set_cursor(gdk, page_cursor_.get());
    page_cursor_.reset();
    return;
  }
  g_autoptr(GdkCursor) cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdk), rules::resize_cursor_name(*edge));
  gdk_window_set_cursor(gdk, cursor);
}

gboolean WindowImpl::on_view_motion(GtkWidget*, GdkEventMotion* event, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  const auto edge = w->resize_edge_at(event->x, event->y);
  w->show_resize_cursor(edge);
  // Over the border the page sees no motion, so it cannot set a cursor of its
  // own there.
  return edge ? TRUE : FALSE;
}

gboolean WindowImpl::on_view_leave(GtkWidget*, GdkEventCrossing*, gpointer self) {
  static_cast<WindowImpl*>(self)->show_resize_cursor(std::nullopt);
  return FALSE;
}

gboolean WindowImpl::on_view_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  const auto edge = w->resize_edge_at(event->x, event->y);
  if (!edge) return FALSE;
  if (event->type == GDK_BUTTON_PRESS) {
    static constexpr GdkWindowEdge kEdges[] = {
        GDK_WINDOW_EDGE_NORTH_WEST, GDK_WINDOW_EDGE_NORTH,      GDK_WINDOW_EDGE_NORTH_EAST, GDK_WINDOW_EDGE_WEST,
        GDK_WINDOW_EDGE_EAST,       GDK_WINDOW_EDGE_SOUTH_WEST, GDK_WINDOW_EDGE_SOUTH,      GDK_WINDOW_EDGE_SOUTH_EAST};
    gtk_window_begin_resize_drag(w->window_, kEdges[static_cast<int>(*edge)], static_cast<gint>(event->button),
                                 static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
  }
  // The page never sees a press on the border, not even a double press.
  return TRUE;
}

// ---- Requests --------------------------------------------------------------

#define FW_REQUIRE_WINDOW() \
  if (!window_) return fail("the window is closed")

Result<void> WindowImpl::show() {
  FW_REQUIRE_WINDOW();
  gtk_widget_show(GTK_WIDGET(window_));
  return ok();
}

Result<void> WindowImpl::hide() {
  FW_REQUIRE_WINDOW();
  gtk_widget_hide(GTK_WIDGET(window_));
  return ok();
}

Result<void> WindowImpl::minimize() {
  FW_REQUIRE_WINDOW();
  gtk_window_iconify(window_);
  return ok();
}

Result<void> WindowImpl::unminimize() {
  FW_REQUIRE_WINDOW();
  gtk_window_deiconify(window_);
  return ok();
}

Result<void> WindowImpl::maximize() {
  FW_REQUIRE_WINDOW();
  gtk_window_maximize(window_);
  return ok();
}

Result<void> WindowImpl::unmaximize() {
  FW_REQUIRE_WINDOW();
  gtk_window_unmaximize(window_);
  return ok();
}

Result<void> WindowImpl::set_focus() {
  FW_REQUIRE_WINDOW();
  gtk_window_present_with_time(window_, event_time(window_));
  return ok();
}

Result<void> WindowImpl::close() {
  FW_REQUIRE_WINDOW();
  // Goes through "delete-event" exactly like the close button, so the
  // window's close handler runs first, even for a window never shown.
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  event->any.window = gdk ? GDK_WINDOW(g_object_ref(gdk)) : nullptr;
  event->any.send_event = TRUE;
  gboolean handled = FALSE;
  g_object_ref(window_);
  GtkWindow* window = window_;
  g_signal_emit_by_name(window, "delete-event", event, &handled);
  gdk_event_free(event);
  if (!handled && window_) gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(window);
  return ok();
}

Result<void> WindowImpl::destroy() {
  FW_REQUIRE_WINDOW();
  gtk_widget_destroy(GTK_WIDGET(window_));
  return ok();
}

bool WindowImpl::is_visible() const { return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)); }
bool WindowImpl::is_minimized() const { return window_ && (state_ & GDK_WINDOW_STATE_ICONIFIED); }
bool WindowImpl::is_maximized() const {
  return window_ && (gtk_window_is_maximized(window_) || (state_ & GDK_WINDOW_STATE_MAXIMIZED));
}
bool WindowImpl::is_focused() const { return window_ && (focused_ || gtk_window_is_active(window_)); }

Result<void> WindowImpl::set_title(const std::string& title) {
  FW_REQUIRE_WINDOW();
  gtk_window_set_title(window_, title.c_str());
  return ok();
}

Result<void> WindowImpl::set_background_color(Rgba c) {
  FW_REQUIRE_WINDOW();
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window_));
  if (!background_css_) {
    background_css_.reset(gtk_css_provider_new());
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(background_css_.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  char css[128];
  std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.4f); }", c.r, c.g, c.b, c.a / 255.0);
  g_autoptr(GError) error = nullptr;
  if (!gtk_css_provider_load_from_data(background_css_.get(), css, -1, &error))
    return fail(error ? error->message : "bad colour");
  return ok();
}

Result<void> WindowImpl::set_webview_background_color(Rgba c) {
  FW_REQUIRE_WINDOW();
  GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
  webkit_web_view_set_background_color(webview_, &rgba);
  return ok();
}

Result<Theme> WindowImpl::theme() const {
  if (forced_theme_) return *forced_theme_;
  GtkSettings* settings = window_ ? gtk_widget_get_settings(GTK_WIDGET(window_)) : gtk_settings_get_default();
  if (!settings) return fail("no desktop settings");
  gboolean prefer_dark = FALSE;
  g_autofree gchar* theme_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name, nullptr);
  // As the engine reads the desktop for the page's colour-scheme query: a
  // page that follows the desktop paints in this theme too.
  const char* forced = g_getenv("GTK_THEME");
  const bool dark = rules::desktop_prefers_dark(prefer_dark, theme_name ? theme_name : "", forced ? forced : "");
  return dark ? Theme::Dark : Theme::Light;
}

Result<void> WindowImpl::set_theme(std::optional<Theme> theme) {
  FW_REQUIRE_WINDOW();
  forced_theme_ = theme;
  app_.choose_theme(theme);
  return ok();
}

Result<void> WindowImpl::set_always_on_top(bool on) {
  FW_REQUIRE_WINDOW();
  gtk_window_set_keep_above(window_, on);
  return ok();
}

Result<void> WindowImpl::set_content_protected(bool) {
  // X11 offers no way to keep a window out of screen captures; the request
  // succeeds and changes nothing, as on any desktop without the feature.
  FW_REQUIRE_WINDOW();
  return ok();
}

Result<Position> WindowImpl::outer_position() const {
  if (!window_) return fail("the window is closed");
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  return Position{x, y};
}

Result<Size> WindowImpl::inner_size() const {
  if (!window_) return fail("the window is closed");
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  return Size{w, h};
}

Result<void> WindowImpl::set_position(Position p) {
  FW_REQUIRE_WINDOW();
  gtk_window_move(window_, p.x, p.y);
  return ok();
}

Result<void> WindowImpl::set_size(Size s) {
  FW_REQUIRE_WINDOW();
  gtk_window_resize(window_, std::max(1, s.width), std::max(1, s.height));
  return ok();
}

double WindowImpl::scale_factor() const { return window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1.0; }

void WindowImpl::eval(const std::string& script) {
  if (!window_) return;
  webkit_web_view_evaluate_javascript(webview_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

Result<void> WindowImpl::load_page(const std::string& page) {
  FW_REQUIRE_WINDOW();
  std::string path = page;
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  page_uri_ = "app://localhost/" + path;
  webkit_web_view_load_uri(webview_, page_uri_.c_str());
  return ok();
}

void WindowImpl::start_dragging() {
  if (!window_) return;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window_, GDK_BUTTON_PRIMARY, x, y, event_time(window_));
}

void WindowImpl::toggle_maximize() {
  if (!window_ || !gtk_window_get_resizable(window_)) return;
  if (is_maximized()) gtk_window_unmaximize(window_);
  else gtk_window_maximize(window_);
}

// ---- Events ----------------------------------------------------------------

void WindowImpl::dispatch_now(const std::string& event, const nlohmann::json& payload) {
  const nlohmann::json detail = {{"event", event}, {"payload", payload}};
  eval("window.dispatchEvent(new CustomEvent(\"fw:event\",{detail:" + detail.dump() + "}));");
}

void WindowImpl::deliver(const std::string& event, const nlohmann::json& payload) {
  if (events_.offer(event, payload)) dispatch_now(event, payload);
}

void WindowImpl::listen(const std::string& event) {
  for (const auto& [name, payload] : events_.listen(event)) dispatch_now(name, payload);
}

void WindowImpl::unlisten(const std::string& event) { events_.unlisten(event); }

}  // namespace fw
