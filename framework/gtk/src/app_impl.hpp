// Internal: the GTK/WebKit implementation of fw::App and fw::Window.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <typeindex>
#include <unordered_map>

#include "fw/app.hpp"
#include "fw/event_queue.hpp"
#include "fw/font_families.hpp"
#include "fw/gobject_ptr.hpp"
#include "fw/window.hpp"
#include "fw/window_rules.hpp"
#include "fw/work_queue.hpp"

namespace fw {

class AppImpl;

class WindowImpl final : public Window {
 public:
  WindowImpl(AppImpl& app, const WindowConfig& config);
  ~WindowImpl() override;

  const std::string& label() const override { return label_; }
  App& app() const override;
  GtkWindow* native_window() const override { return window_; }
  WebKitWebView* webview() const override { return webview_; }

  Result<void> show() override;
  Result<void> hide() override;
  Result<void> minimize() override;
  Result<void> unminimize() override;
  Result<void> maximize() override;
  Result<void> unmaximize() override;
  Result<void> set_focus() override;
  Result<void> close() override;
  Result<void> destroy() override;

  bool is_visible() const override;
  bool is_minimized() const override;
  bool is_maximized() const override;
  bool is_focused() const override;

  Result<void> set_title(const std::string& title) override;
  Result<void> set_background_color(Rgba color) override;
  Result<void> set_webview_background_color(Rgba color) override;
  Result<Theme> theme() const override;
  Result<void> set_theme(std::optional<Theme> theme) override;
  Result<void> set_always_on_top(bool on) override;
  Result<void> set_content_protected(bool on) override;

  Result<Position> outer_position() const override;
  Result<Size> inner_size() const override;
  Result<void> set_position(Position p) override;
  Result<void> set_size(Size s) override;
  double scale_factor() const override;

  void eval(const std::string& script) override;
  Result<void> load_page(const std::string& page) override;

  // Events: delivered at once when the page listens for the name, queued
  // (bounded) until it does otherwise.
  void deliver(const std::string& event, const nlohmann::json& payload);
  void listen(const std::string& event);
  void unlisten(const std::string& event);

  bool alive() const { return window_ != nullptr; }
  void start_dragging();
  void toggle_maximize();

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static void on_webview_close(WebKitWebView*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean reload_after_crash(gpointer self);
  static gboolean on_view_press(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_view_motion(GtkWidget*, GdkEventMotion*, gpointer self);
  static gboolean on_view_leave(GtkWidget*, GdkEventCrossing*, gpointer self);
  // The resize border of a frameless, resizable window in its normal state.
  std::optional<rules::ResizeEdge> resize_edge_at(double x, double y) const;
  void show_resize_cursor(std::optional<rules::ResizeEdge> edge);
  static bool is_own_page(const char* uri);
  void open_on_desktop(const std::string& uri);

  void dispatch_now(const std::string& event, const nlohmann::json& payload);

  AppImpl& app_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* webview_ = nullptr;
  GObjectPtr<GtkCssProvider> background_css_;
  GdkWindowState state_ = GdkWindowState(0);
  bool focused_ = false;
  std::optional<Theme> forced_theme_;
  // While the pointer is over the resize border: its edge, and the page's
  // own cursor to give back when it leaves.
  std::optional<rules::ResizeEdge> cursor_edge_;
  GObjectPtr<GdkCursor> page_cursor_;
  EventQueue events_;
  std::string page_uri_;       // the page the window was asked to show
  std::string followed_link_;  // the last web address the user followed
  guint reload_source_ = 0;    // pending reload after a crash
  unsigned crash_streak_ = 0;
  gint64 last_crash_us_ = 0;
};

class AppImpl final : public App {
 public:
  AppImpl(Context context, Builder& builder);
  ~AppImpl() override;

  Result<void> init();  // web context, schemes, plugin set-ups

  const Context& context() const override { return context_; }
  Window* get_window(std::string_view label) override;
  std::vector<Window*> windows() override;
  Result<Window*> create_window(const WindowConfig& config) override;
  rendering::Choice rendering() const override { return rendering_; }
  void emit(const std::string& event, nlohmann::json payload) override;
  void emit_to(const std::string& label, const std::string& event, nlohmann::json payload) override;
  void run_on_main(std::function<void()> fn) override;
  void spawn(std::function<void()> fn) override;
  void spawn_ordered(std::function<void()> fn) override;
  std::vector<Plugin*> plugins() override;
  const std::vector<std::string>& args() const override { return args_; }
  std::filesystem::path data_dir() const override { return data_dir_; }
  std::filesystem::path log_dir() const override { return data_dir_ / "logs"; }
  Result<std::shared_ptr<Store>> store(const std::string& file_name) override;
  void exit(int code, bool relaunch) override;

  int run(std::function<void(App&, RunEvent)> run_event);

  WebKitWebContext* web_context() const { return web_context_; }
  // The theme the pages last forced on a window (kWindowStore); main thread.
  std::optional<Theme> chosen_theme() const { return chosen_theme_; }
  void choose_theme(std::optional<Theme> theme);
  WindowImpl* window_for_view(WebKitWebView* view);
  const Handlers& handlers() const { return handlers_; }
  void window_destroyed(WindowImpl* window);

  // Routes one admitted command call (framework, plugin or application).
  void route(Invoke& call);

  // A stylesheet as the page scheme serves it: its font stacks narrowed to
  // the families this computer can show (Context::font_stack_properties),
  // or as it is while those are not known yet.
  // `key` names the asset; `css` is what is served when nothing narrowed is
  // at hand.
  std::string served_stylesheet(std::string_view key, std::string css) const;

 protected:
  void manage_any(std::type_index type, std::shared_ptr<void> value) override;
  std::shared_ptr<void> state_any(std::type_index type) override;

 private:
  static gboolean drain_main_queue(gpointer self);

  Context context_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  Handlers handlers_;
  std::vector<std::string> args_;
  std::filesystem::path data_dir_;
  StoreRegistry stores_;

  std::mutex managed_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> managed_;

  std::map<std::string, std::unique_ptr<WindowImpl>, std::less<>> windows_;
  std::vector<std::unique_ptr<WindowImpl>> graveyard_;  // destroyed, freed on idle

  WebKitWebContext* web_context_ = nullptr;
  rendering::Choice rendering_;
  // The stylesheets with their font stacks narrowed to the families that
  // can be shown here, made once on a thread of its own at start-up.
  std::shared_future<Stylesheets> stylesheets_;
  std::optional<Theme> chosen_theme_;

  std::mutex main_mutex_;
  std::deque<std::function<void()>> main_queue_;
  bool main_scheduled_ = false;

  WorkQueue pool_;
  WorkQueue ordered_{1, "ordered"};

  int exit_code_ = 0;
  bool relaunch_ = false;
  bool running_ = false;
  bool exiting_ = false;
  std::function<void(App&, RunEvent)> run_event_;
};

// Page scheme and command channel (scheme_handlers.cpp).
void register_schemes(AppImpl& app, WebKitWebContext* context);
// Takes over every download of the context's web views (downloads.cpp); the
// engine writes each into a folder of its own under `private_root`.
void watch_downloads(AppImpl& app, WebKitWebContext* context, std::filesystem::path private_root);

#ifdef FW_TEST_HOOKS
// Script hook for end-to-end tests (test_hook.cpp).
void start_test_hook(AppImpl& app);
#endif

}  // namespace fw
