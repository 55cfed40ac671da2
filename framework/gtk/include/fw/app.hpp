// The application: run loop, windows by label, events, managed state, the
// async task pool and the plugins. Built by fw::Builder.
//
// Threads: the main thread runs the GTK main loop and owns every window. The
// members marked "any thread" may be called from elsewhere; they queue their
// work to the main loop in call order.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "fw/acl.hpp"
#include "fw/assets.hpp"
#include "fw/context.hpp"
#include "fw/downloads.hpp"
#include "fw/invoke.hpp"
#include "fw/rendering.hpp"
#include "fw/result.hpp"
#include "fw/store.hpp"
#include "fw/window.hpp"

namespace fw {

class App;

enum class WindowEvent { CloseRequested, Destroyed, Focused, Unfocused, Moved, Resized };
enum class PageLoadEvent { Started, Finished };
enum class RunEvent { Ready, ExitRequested, Exit };

// A download that a page of any window started, once it has ended. Every
// download goes into the user's download folder under a name of its own
// (see fw/downloads.hpp); `file` is where it is, or was to be.
struct DownloadEnded {
  std::filesystem::path file;
  bool finished = false;  // false: failed or cancelled, nothing is kept
  std::string error;      // why it failed, as the system said it
  // Why it failed, for the user (fw::downloads::failure_text). NoRoom: it was
  // stopped because it would have left too little free space on the disk
  // (fw::downloads::margin).
  downloads::Failure failure = downloads::Failure::Other;
};

// A plugin: set up in registration order while the application is built;
// serves the commands "plugin:<name>|<command>".
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // `config` is the plugin's entry in Context::plugin_config (null if none).
  virtual Result<void> setup(App& app, const nlohmann::json& config) {
    (void)app;
    (void)config;
    return ok();
  }
  // Handles "<command>" of "plugin:<name>|<command>"; false when unknown.
  virtual bool handle(App& app, const std::string& command, Invoke& call) {
    (void)app;
    (void)command;
    (void)call;
    return false;
  }
  // Called on the main thread for every new web view, before its first load.
  virtual void on_webview_created(App& app, Window& window) {
    (void)app;
    (void)window;
  }
  // Runs on the main thread when the run loop exits.
  virtual void on_exit(App& app) { (void)app; }
};

class App {
 public:
  virtual ~App() = default;

  virtual const Context& context() const = 0;
  const std::string& version() const { return context().version; }

  // Windows (main thread).
  virtual Window* get_window(std::string_view label) = 0;
  virtual std::vector<Window*> windows() = 0;
  virtual Result<Window*> create_window(const WindowConfig& config) = 0;
  // How every web view of this process draws, chosen once at build time.
  virtual rendering::Choice rendering() const { return {}; }

  // Events: "area://name" with a JSON payload. Queued per window until that
  // window's page listens for the name. Any thread.
  virtual void emit(const std::string& event, nlohmann::json payload) = 0;
  virtual void emit_to(const std::string& label, const std::string& event, nlohmann::json payload) = 0;

  // Runs `fn` on the main loop, in call order. Any thread.
  virtual void run_on_main(std::function<void()> fn) = 0;
  // Runs `fn` on the worker pool. Any thread.
  virtual void spawn(std::function<void()> fn) = 0;
  // Runs `fn` on the one ordered worker: after everything handed to it
  // before, and never beside another of its items. Any thread.
  virtual void spawn_ordered(std::function<void()> fn) = 0;

  // Managed state by type.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    manage_any(typeid(T), std::static_pointer_cast<void>(std::move(value)));
  }
  template <class T>
  std::shared_ptr<T> state() {
    return std::static_pointer_cast<T>(state_any(typeid(T)));
  }

  // Plugins by type (registered ones only).
  template <class P>
  P* plugin() {
    for (auto* p : plugins())
      if (auto* cast = dynamic_cast<P*>(p)) return cast;
    return nullptr;
  }
  virtual std::vector<Plugin*> plugins() = 0;

  // The program's own command line, program path first.
  virtual const std::vector<std::string>& args() const = 0;

  // Directories derived from the identifier.
  virtual std::filesystem::path data_dir() const = 0;  // $XDG_DATA_HOME/<id>
  virtual std::filesystem::path log_dir() const = 0;   // data_dir()/logs

  // The key-value store of a file in data_dir().
  virtual Result<std::shared_ptr<Store>> store(const std::string& file_name) = 0;

  // Ends the run loop with `code`; `relaunch` starts the program again after.
  virtual void exit(int code, bool relaunch = false) = 0;

 protected:
  virtual void manage_any(std::type_index type, std::shared_ptr<void> value) = 0;
  virtual std::shared_ptr<void> state_any(std::type_index type) = 0;
};

struct Handlers {
  std::function<Result<void>(App&)> setup;
  std::function<void(Window&, WindowEvent)> window_event;
  std::function<void(Window&, PageLoadEvent)> page_load;
  std::function<void(App&, RunEvent)> run_event;
  std::function<void(App&, const DownloadEnded&)> download_ended;
  CommandHandler commands;
};

class Builder {
 public:
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    managed_.emplace_back(typeid(T), std::static_pointer_cast<void>(std::move(value)));
    return *this;
  }
  Builder& invoke_handler(CommandHandler handler);
  Builder& on_window_event(std::function<void(Window&, WindowEvent)> handler);
  Builder& setup(std::function<Result<void>(App&)> handler);
  Builder& on_page_load(std::function<void(Window&, PageLoadEvent)> handler);
  // Told of every download when it ends (main thread), so that the user
  // learns where it went.
  Builder& on_download_ended(std::function<void(App&, const DownloadEnded&)> handler);
  // The program's command line (program path first), for App::args().
  Builder& args(std::vector<std::string> argv);

  // Opens the display, sets up the plugins in order (a failing one fails the
  // build) and returns the application, ready to run. Must be called on the
  // thread that will run the loop.
  Result<std::unique_ptr<App>> build(Context context);

 private:
  friend class AppImpl;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> managed_;
  Handlers handlers_;
  std::vector<std::string> args_;
};

// Runs the main loop until exit; creates the configured windows and calls the
// setup handler once the loop is up. Returns the exit code. A setup error is
// fatal: "Failed to setup app: <error>" on standard error, status 101.
int run(std::unique_ptr<App> app, std::function<void(App&, RunEvent)> run_event);

}  // namespace fw
