/*
 * Builds and runs the application. Builder collects plugins, handlers and argv, and build() opens
 * the display before handing them to AppImpl, whose init() prepares the private data and cache
 * folders, the web context, the rendering choice, schemes, downloads, the saved theme and then
 * each plugin. Other threads reach the main loop only through run_on_main, a locked queue drained
 * by one idle source. Windows are kept by label, and destroyed ones wait in a graveyard until a
 * later drain. run() queues the startup work, runs gtk_main until exit() quits it, then shuts down
 * and may relaunch; route() sends each command to the core table, a plugin or the program's
 * handler.
 */
#include <gdk/gdkx.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app_impl.hpp"
#include "fw/command_row.hpp"
#include "fw/text.hpp"

namespace fw {

// ---- Builder ---------------------------------------------------------------

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  // Plugins keep registration order: init() sets them up in it and route() asks the first one
  // whose name matches.
  plugins_.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  // A second call replaces the first; only one command handler is kept.
  handlers_.commands = std::move(handler);
  return *this;
}
Builder& Builder::on_window_event(std::function<void(Window&, WindowEvent)> handler) {
  handlers_.window_event = std::move(handler);
  return *this;
}
Builder& Builder::setup(std::function<Result<void>(App&)> handler) {
  handlers_.setup = std::move(handler);
  return *this;
}
Builder& Builder::on_page_load(std::function<void(Window&, PageLoadEvent)> handler) {
  handlers_.page_load = std::move(handler);
  return *this;
}
Builder& Builder::on_download_ended(std::function<void(App&, const DownloadEnded&)> handler) {
  handlers_.download_ended = std::move(handler);
  return *this;
}

// Kept for a relaunch, where run() spawns it as given with its first element as the program to
// start.
Builder& Builder::args(std::vector<std::string> argv) {
  args_ = std::move(argv);
  return *this;
}

Result<std::unique_ptr<App>> Builder::build(Context context) {
  // Docks and task bars group windows under a desktop entry by their WM_CLASS.
  // GTK would take it from the name the executable was started by, so a
  // renamed or symlinked program would fall out of its entry: fix it to the
  // product name (class) and its lower-case form (instance) instead.
  if (!context.product_name.empty()) {
    // A product name "My App" gives the instance "my app" and the class "My App".
    const std::string instance = text::ascii_lower(context.product_name);
    g_set_prgname(instance.c_str());
    gdk_set_program_class(context.product_name.c_str());
  }
  // Fails instead of aborting when no display can be opened, before anything of the application
  // exists.
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  auto app = std::make_unique<AppImpl>(std::move(context), *this);
  // On failure the half-initialised AppImpl is destroyed here and only the error text is returned.
  if (auto r = app->init(); !r) return fail(r.error());
  return std::unique_ptr<App>(std::move(app));
}

// ---- AppImpl ---------------------------------------------------------------

AppImpl::AppImpl(Context context, Builder& builder)
    : context_(std::move(context)),
      plugins_(std::move(builder.plugins_)),
      handlers_(std::move(builder.handlers_)),
      args_(std::move(builder.args_)),
      data_dir_(std::filesystem::path(g_get_user_data_dir()) / context_.identifier),
      stores_(data_dir_),
      pool_(std::clamp(std::thread::hardware_concurrency(), 2u, 4u), "task") {
  // Managed state given to the builder is copied in; the task pool above gets between 2 and 4
  // threads (8 cores give 4, an unknown count of 0 gives 2).
  for (auto& [type, value] : builder.managed_) managed_[type] = value;
}

AppImpl::~AppImpl() {
  // The task queues stop first, so no queued task runs while windows and plugins are torn down.
  ordered_.stop();
  pool_.stop();
  // Destroy the windows before the plugins, which they may still call.
  windows_.clear();
  graveyard_.clear();
  // Null when init() never got as far as creating the web context.
  if (web_context_) g_object_unref(web_context_);
}

namespace {

// The program's data and cache folders hold chat sessions (the engine's
// local storage, databases and cookies) and the user's lists: they are the
// user's alone. The engine sets no modes of its own on what it writes there,
// so the folders' modes are what keeps it private; folders made by an older
// version with wider modes are narrowed.
void make_private_directory(const std::filesystem::path& dir) {
  // The mode only applies to folders that are newly made, so chmod narrows one that already
  // exists; either failure is only logged and init() goes on.
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
    std::fprintf(stderr, "[fw] cannot create %s: %s\n", dir.c_str(), std::strerror(errno));
  else if (::chmod(dir.c_str(), 0700) != 0)
    std::fprintf(stderr, "[fw] cannot make %s private: %s\n", dir.c_str(), std::strerror(errno));
}

}  // namespace

Result<void> AppImpl::init() {
  // The font configuration is asked on a thread of its own: the answers are
  // needed only when the first page asks for its stylesheet, after the web
  // process has started. The thread works on its own copies and outlives
  // nothing it does not own.
  if (context_.assets && !context_.font_stack_properties.empty()) {
    // The promise is shared with the detached thread so it outlives init(); the shared future lets
    // served_stylesheet wait on it more than once.
    auto found = std::make_shared<std::promise<Stylesheets>>();
    stylesheets_ = found->get_future().share();
    std::thread([found, sheets = stylesheets_of(*context_.assets),
                 properties = context_.font_stack_properties]() mutable {
      found->set_value(narrowed_stylesheets(std::move(sheets), properties));
    }).detach();
  }
  const auto cache_dir = std::filesystem::path(g_get_user_cache_dir()) / context_.identifier;
  make_private_directory(data_dir_);
  make_private_directory(cache_dir);

  const std::string webdata = (data_dir_ / "webview").string();
  const std::string cache = (cache_dir / "webview").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", webdata.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  // The context keeps its own reference to the manager, so this one is dropped.
  g_object_unref(manager);
  const std::string& override_env = context_.rendering_override_env;
  // An empty variable name means no override is read and probe gets null.
  rendering_ = rendering::choose(rendering::probe(override_env.empty() ? nullptr : std::getenv(override_env.c_str())));
  register_schemes(*this, web_context_);
  watch_downloads(*this, web_context_, cache_dir / "downloads");
  // A saved "dark" or "light" becomes the starting theme; any other value, or no store, leaves the
  // theme unforced.
  if (auto store = stores_.open(kWindowStore)) {
    const auto theme = (*store)->get("theme");
    if (theme == "dark") chosen_theme_ = Theme::Dark;
    else if (theme == "light") chosen_theme_ = Theme::Light;
  }

  for (auto& plugin : plugins_) {
    const nlohmann::json& all = context_.plugin_config;
    // A plugin without its own section of the configuration gets null.
    nlohmann::json config = nullptr;
    if (auto it = all.find(plugin->name()); it != all.end()) config = *it;
    // The first failing plugin ends init(), and plugins after it are never set up.
    if (auto r = plugin->setup(*this, config); !r) {
      return fail("plugin " + plugin->name() + " failed to set up: " + r.error());
    }
  }
  return ok();
}

void AppImpl::choose_theme(std::optional<Theme> theme) {
  // An unchanged choice is not written again; a failed save is only logged and the choice stays in
  // memory.
  if (theme == chosen_theme_) return;
  chosen_theme_ = theme;
  auto store = stores_.open(kWindowStore);
  if (!store) return;
  if (theme) (*store)->set("theme", *theme == Theme::Dark ? "dark" : "light");
  else (*store)->remove("theme");
  if (auto saved = (*store)->save(); !saved) std::fprintf(stderr, "[fw] %s\n", saved.error().c_str());
}

std::string AppImpl::served_stylesheet(std::string_view key, std::string css) const {
  // No future means no narrowing thread was started (no assets or no font stack properties), so
  // the stylesheet is served as given.
  if (!stylesheets_.valid()) return css;
  // The thread is done long before the first stylesheet is asked for; one
  // that is not (a font configuration on a hung network share) does not
  // hold the page up.
  if (stylesheets_.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready) return css;
  const Stylesheets& narrowed = stylesheets_.get();
  auto it = narrowed.find(key);
  // A key the thread did not narrow is served unchanged.
  return it == narrowed.end() ? css : it->second;
}

Window* AppImpl::get_window(std::string_view label) {
  auto it = windows_.find(label);
  // A window that is no longer alive counts as absent, which lets its label be reused.
  if (it == windows_.end() || !it->second->alive()) return nullptr;
  return it->second.get();
}

std::vector<Window*> AppImpl::windows() {
  std::vector<Window*> out;
  for (auto& [label, w] : windows_)
    if (w->alive()) out.push_back(w.get());
  return out;
}

Result<Window*> AppImpl::create_window(const WindowConfig& config) {
  if (config.label.empty()) return fail("a window needs a label");
  if (get_window(config.label)) return fail("a window labelled " + config.label + " already exists");
  auto window = std::make_unique<WindowImpl>(*this, config);
  Window* raw = window.get();
  // emplace never overwrites, so a dead window still held under the same label is dropped first.
  windows_.erase(config.label);
  windows_.emplace(config.label, std::move(window));
  // Plugins see the new web view before its first page loads.
  for (auto& plugin : plugins_) plugin->on_webview_created(*this, *raw);
  // A load failure is reported, yet the window stays registered under its label.
  if (auto r = raw->load_page(config.page); !r) return fail(r.error());
  return raw;
}

WindowImpl* AppImpl::window_for_view(WebKitWebView* view) {
  for (auto& [label, w] : windows_)
    if (w->alive() && w->webview() == view) return w.get();
  return nullptr;
}

void AppImpl::window_destroyed(WindowImpl* window) {
  // The handler runs while the window is still in the map.
  if (handlers_.window_event) handlers_.window_event(*window, WindowEvent::Destroyed);
  auto it = windows_.find(window->label());
  if (it != windows_.end() && it->second.get() == window) {
    // The window is not freed inside this call; the queued task below clears the graveyard on a
    // later main-loop turn.
    graveyard_.push_back(std::move(it->second));
    windows_.erase(it);
  }
  run_on_main([this] { graveyard_.clear(); });
  // The process lives as long as it has windows (the tray keeps none).
  if (windows_.empty() && running_) exit(0, relaunch_);
}

void AppImpl::emit(const std::string& event, nlohmann::json payload) {
  // Delivery happens on the main thread whatever thread emits, and windows that died before the
  // task runs are skipped.
  run_on_main([this, event, payload = std::move(payload)] {
    for (auto& [label, w] : windows_)
      if (w->alive()) w->deliver(event, payload);
  });
}

void AppImpl::emit_to(const std::string& label, const std::string& event, nlohmann::json payload) {
  run_on_main([this, label, event, payload = std::move(payload)] {
    if (auto it = windows_.find(label); it != windows_.end() && it->second->alive())
      it->second->deliver(event, payload);
  });
}

// Only the first push of a batch adds an idle source; pushes before it runs join the same batch.
void AppImpl::run_on_main(std::function<void()> fn) {
  std::lock_guard lock(main_mutex_);
  main_queue_.push_back(std::move(fn));
  if (!main_scheduled_) {
    main_scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &AppImpl::drain_main_queue, this, nullptr);
  }
}

gboolean AppImpl::drain_main_queue(gpointer self) {
  auto* app = static_cast<AppImpl*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(app->main_mutex_);
    // Swapping under the lock lets tasks call run_on_main without deadlock; what they queue goes
    // to a new batch with a new idle source.
    batch.swap(app->main_queue_);
    app->main_scheduled_ = false;
  }
  for (auto& fn : batch) {
    try {
      // A throwing task is logged and the rest of the batch still runs.
      fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[fw] main-loop task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "[fw] main-loop task failed\n");
    }
  }
  return G_SOURCE_REMOVE;
}

void AppImpl::spawn(std::function<void()> fn) { pool_.push(std::move(fn)); }

void AppImpl::spawn_ordered(std::function<void()> fn) { ordered_.push(std::move(fn)); }

std::vector<Plugin*> AppImpl::plugins() {
  std::vector<Plugin*> out;
  for (auto& p : plugins_) out.push_back(p.get());
  return out;
}

Result<std::shared_ptr<Store>> AppImpl::store(const std::string& file_name) { return stores_.open(file_name); }

void AppImpl::manage_any(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(managed_mutex_);
  // Managing the same type again replaces the earlier value.
  managed_[type] = std::move(value);
}

std::shared_ptr<void> AppImpl::state_any(std::type_index type) {
  std::lock_guard lock(managed_mutex_);
  auto it = managed_.find(type);
  return it == managed_.end() ? nullptr : it->second;
}

void AppImpl::exit(int code, bool relaunch) {
  run_on_main([this, code, relaunch] {
    // Only the first request counts; ExitRequested is sent before the code and relaunch flag are
    // recorded.
    if (exiting_) return;
    if (run_event_) run_event_(*this, RunEvent::ExitRequested);
    exiting_ = true;
    exit_code_ = code;
    relaunch_ = relaunch;
    if (running_) gtk_main_quit();
  });
}

int AppImpl::run(std::function<void(App&, RunEvent)> run_event) {
  run_event_ = std::move(run_event);
  running_ = true;
  // Queued so that it runs inside gtk_main: Ready, then the configured windows, then the setup
  // handler.
  run_on_main([this] {
    if (run_event_) run_event_(*this, RunEvent::Ready);
    for (const auto& config : context_.windows) {
      if (auto r = create_window(config); !r)
        std::fprintf(stderr, "[fw] could not create the window %s: %s\n", config.label.c_str(), r.error().c_str());
    }
#ifdef FW_TEST_HOOKS
    start_test_hook(*this);
#endif
    if (handlers_.setup) {
      auto r = handlers_.setup(*this);
      if (!r) {
        std::fprintf(stderr, "Failed to setup app: %s\n", r.error().c_str());
        std::fflush(stderr);
        // A failed setup ends the process at once with 101, without Exit, on_exit or relaunch.
        _exit(101);
      }
    }
  });
  gtk_main();
  running_ = false;
  if (run_event_) run_event_(*this, RunEvent::Exit);
  // After the loop: the Exit event, each plugin's on_exit, then the remaining windows are
  // destroyed.
  for (auto& plugin : plugins_) plugin->on_exit(*this);
  for (Window* w : windows()) (void)w->destroy();
  if (relaunch_) {
    std::vector<char*> argv;
    // The pointers point into args_, which outlives the spawn call.
    for (auto& a : args_) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    GError* error = nullptr;
    // argv always holds the terminating null, so an empty args_ leaves argv[0] null and nothing is
    // spawned.
    if (!argv.empty() && argv[0] &&
        !g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
      std::fprintf(stderr, "[fw] relaunch failed: %s\n", error->message);
      g_error_free(error);
    }
  }
  return exit_code_;
}

int run(std::unique_ptr<App> app, std::function<void(App&, RunEvent)> run_event) {
  auto* impl = dynamic_cast<AppImpl*>(app.get());
  // An App not made by Builder::build gives 101.
  if (!impl) return 101;
  return impl->run(std::move(run_event));
}

// ---- Command routing -------------------------------------------------------

void AppImpl::route(Invoke& call) {
  const std::string& key = call.command;
  auto not_found = [&] { call.responder.reject("Command " + key + " not found"); };
  try {
    if (key.rfind("plugin:", 0) == 0) {
      const auto bar = key.find('|');
      if (bar == std::string::npos) return not_found();
      // "plugin:app|version" gives the owner "app" and the command "version".
      const std::string owner = key.substr(7, bar - 7);
      const std::string command = key.substr(bar + 1);
      // The core table is asked with the full name before any plugin.
      if (core_commands().dispatch(call)) return;
      for (auto& plugin : plugins_) {
        if (plugin->name() == owner) {
          if (plugin->handle(*this, command, call)) return;
          // Only the first plugin with that name is asked; if it declines, the command is not
          // found.
          break;
        }
      }
      return not_found();
    }
    // Other names go to the program's handler; no handler, or one that returns false, means not
    // found.
    if (!handlers_.commands || !handlers_.commands(call)) not_found();
  } catch (const std::exception& e) {
    // A throw from any handler or plugin rejects the call instead of leaving route().
    call.responder.reject(std::string("internal error: ") + e.what());
  } catch (...) {
    call.responder.reject("internal error");
  }
}

}  // namespace fw
