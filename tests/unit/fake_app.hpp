// The one stand-in for fw::App in unit tests, benchmarks and the fuzz target:
// no display, no bus. It keeps its data directory in a fresh temporary folder
// (or a given one, to simulate a restart), records every emitted event in
// order, holds fake windows by label and runs main-loop work and background
// tasks the way a test asks for (see FakeApp::Options).
//
// The log directory is one folder per test process (not per FakeApp), because
// the session log is initialised once per process.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fw/app.hpp"
#include "fw/invoke.hpp"
#include "fw/store.hpp"
#include "fw/window.hpp"

namespace fake {

namespace fs = std::filesystem;

inline fs::path make_temp_dir(const std::string& stem) {
  std::string pattern = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
  char* made = ::mkdtemp(pattern.data());
  return made ? fs::path(made) : fs::path();
}

// A fresh temporary directory, removed with the object even where a test
// took the owner's permissions away.
class TempDir {
 public:
  explicit TempDir(const std::string& stem = "tv-unit") : path_(make_temp_dir(stem)) {}
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Removed when the test process ends.
inline const fs::path& process_log_dir() {
  static const TempDir root("tv-unit-log");
  static const fs::path logs = root.path() / "logs";
  return logs;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class FakeWindow final : public fw::Window {
 public:
  FakeWindow(fw::App& app, std::string label) : app_(app), label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  fw::App& app() const override { return app_; }
  GtkWindow* native_window() const override { return nullptr; }
  WebKitWebView* webview() const override { return nullptr; }

  fw::Result<void> show() override { return set(visible, true); }
  fw::Result<void> hide() override { return set(visible, false); }
  fw::Result<void> minimize() override { return set(minimized, true); }
  fw::Result<void> unminimize() override { return set(minimized, false); }
  fw::Result<void> maximize() override { return set(maximized, true); }
  fw::Result<void> unmaximize() override { return set(maximized, false); }
  fw::Result<void> set_focus() override { return set(focused, true); }
  fw::Result<void> close() override {
    ++close_requests;
    if (on_close_requested && on_close_requested(*this)) return fw::ok();
    closed = true;
    return fw::ok();
  }
  fw::Result<void> destroy() override {
    closed = true;
    return fw::ok();
  }

  bool is_visible() const override { return visible; }
  bool is_minimized() const override { return minimized; }
  bool is_maximized() const override { return maximized; }
  bool is_focused() const override { return focused; }

  fw::Result<void> set_title(const std::string& t) override {
    title = t;
    return fw::ok();
  }
  fw::Result<void> set_background_color(fw::Rgba) override { return fw::ok(); }
  fw::Result<void> set_webview_background_color(fw::Rgba) override { return fw::ok(); }
  fw::Result<fw::Theme> theme() const override { return fw::Theme::Light; }
  fw::Result<void> set_theme(std::optional<fw::Theme>) override { return fw::ok(); }
  fw::Result<void> set_always_on_top(bool) override { return fw::ok(); }
  fw::Result<void> set_content_protected(bool) override { return fw::ok(); }
  fw::Result<fw::Position> outer_position() const override { return fw::Position{}; }
  fw::Result<fw::Size> inner_size() const override { return fw::Size{800, 600}; }
  fw::Result<void> set_position(fw::Position) override { return fw::ok(); }
  fw::Result<void> set_size(fw::Size) override { return fw::ok(); }
  double scale_factor() const override { return 1.0; }
  void eval(const std::string& script) override { scripts.push_back(script); }
  fw::Result<void> load_page(const std::string& page) override {
    pages.push_back(page);
    return fw::ok();
  }

  bool visible = true, minimized = false, maximized = false, focused = false, closed = false;
  int close_requests = 0;
  std::string title;
  std::string created_page;         // the page of its configuration, for a window made by create_window()
  std::optional<double> created_x;  // where its configuration placed it, for a window made by create_window()
  bool created_focused = false;     // whether its configuration had it take the focus when shown
  std::vector<std::string> scripts, pages;

 private:
  static fw::Result<void> set(bool& flag, bool value) {
    flag = value;
    return fw::ok();
  }
  fw::App& app_;
  std::string label_;
};

struct Emitted {
  std::string target;  // a window label, or "*" for every window
  std::string event;
  nlohmann::json payload;
};

// How the fake runs work that the program hands to run_on_main() or spawn()
// (and spawn_ordered()).
enum class Run {
  Now,      // at once, on the calling thread
  Queued,   // kept until the test runs it (run_pending() / run_tasks())
  Threads,  // on a thread of its own each, joined by join_threads() (spawn only)
};

struct AppOptions {
  Run main_loop = Run::Queued;  // run_on_main()
  Run tasks = Run::Now;         // spawn()
  // Without them, create_window() and store() fail with "no windows in this
  // test" and "no stores in this test": the failure paths of the commands.
  bool windows = true;
  bool stores = true;
};

class FakeApp final : public fw::App {
 public:
  using Options = AppOptions;

  // A fresh temporary data directory, removed with the app.
  FakeApp() : FakeApp(Options{}) {}
  explicit FakeApp(Options options) : FakeApp(std::nullopt, options) {}
  // An existing data directory (for example to simulate a restart); kept.
  explicit FakeApp(fs::path root, Options options = {}) : FakeApp(std::optional<fs::path>(std::move(root)), options) {}

  ~FakeApp() override { join_threads(); }

  const fw::Context& context() const override { return context_; }

  fw::Window* get_window(std::string_view label) override {
    for (auto& w : windows_)
      if (!w->closed && w->label() == label) return w.get();
    return nullptr;
  }
  std::vector<fw::Window*> windows() override {
    std::vector<fw::Window*> out;
    for (auto& w : windows_)
      if (!w->closed) out.push_back(w.get());
    return out;
  }
  fw::Result<fw::Window*> create_window(const fw::WindowConfig& config) override {
    if (!options_.windows) return fw::fail("no windows in this test");
    if (get_window(config.label)) return fw::fail("a window labelled " + config.label + " exists");
    windows_.push_back(std::make_unique<FakeWindow>(*this, config.label));
    windows_.back()->created_page = config.page;
    windows_.back()->created_x = config.x;
    windows_.back()->created_focused = config.focused;
    return static_cast<fw::Window*>(windows_.back().get());
  }
  FakeWindow& add_window(const std::string& label) {
    windows_.push_back(std::make_unique<FakeWindow>(*this, label));
    return *windows_.back();
  }

  void emit(const std::string& event, nlohmann::json payload) override { emit_to("*", event, std::move(payload)); }
  void emit_to(const std::string& label, const std::string& event, nlohmann::json payload) override {
    std::lock_guard lock(mutex_);
    emitted.push_back({label, event, std::move(payload)});
  }
  int count_emitted(const std::string& target, const std::string& event) const {
    return static_cast<int>(std::count_if(emitted.begin(), emitted.end(),
                                          [&](const Emitted& e) { return e.target == target && e.event == event; }));
  }

  void run_on_main(std::function<void()> fn) override { hand_over(options_.main_loop, pending_, std::move(fn)); }
  void spawn(std::function<void()> fn) override { hand_over(options_.tasks, tasks_, std::move(fn)); }
  // Ordered work goes with the tasks: queued or run at once, that keeps its
  // order (one thread each does not).
  void spawn_ordered(std::function<void()> fn) override { spawn(std::move(fn)); }
  // Runs the queued main-loop work, including work queued meanwhile.
  void run_pending() {
    while (auto fn = take(pending_)) (*fn)();
  }
  std::size_t pending() {
    std::lock_guard lock(mutex_);
    return pending_.size();
  }
  // Runs the tasks queued so far (not those they queue); returns how many ran.
  std::size_t run_tasks() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(tasks_);
    }
    for (auto& task : batch) task();
    return batch.size();
  }
  void join_threads() {
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

  std::vector<fw::Plugin*> plugins() override { return {}; }
  const std::vector<std::string>& args() const override { return args_; }

  fs::path data_dir() const override { return root_ / "data"; }
  fs::path log_dir() const override { return process_log_dir(); }

  fw::Result<std::shared_ptr<fw::Store>> store(const std::string& file_name) override {
    if (!options_.stores) return fw::fail("no stores in this test");
    if (store_failures > 0) {
      --store_failures;
      return fw::fail("the store is out of order");
    }
    return stores_.open(file_name);
  }

  void exit(int code, bool relaunch = false) override {
    exit_code = code;
    exit_relaunch = relaunch;
  }

  const fs::path& root() const { return root_; }

  std::vector<Emitted> emitted;
  int store_failures = 0;  // how many of the next store() calls fail
  std::optional<int> exit_code;
  bool exit_relaunch = false;

 protected:
  void manage_any(std::type_index type, std::shared_ptr<void> value) override { state_[type] = std::move(value); }
  std::shared_ptr<void> state_any(std::type_index type) override {
    auto it = state_.find(type);
    return it == state_.end() ? nullptr : it->second;
  }

 private:
  FakeApp(std::optional<fs::path> root, Options options)
      : options_(options),
        owned_(root ? nullptr : std::make_unique<TempDir>("tv-unit-app")),
        root_(root ? std::move(*root) : owned_->path()),
        stores_(root_ / "data") {
    context_.product_name = "Tarnivelle";
    context_.version = "1.2.0";
    context_.identifier = "com.tarnivelle.desktop";
  }

  void hand_over(Run how, std::deque<std::function<void()>>& queue, std::function<void()> fn) {
    if (how == Run::Now) return fn();
    std::lock_guard lock(mutex_);
    if (how == Run::Threads) threads_.emplace_back(std::move(fn));
    else queue.push_back(std::move(fn));
  }
  std::optional<std::function<void()>> take(std::deque<std::function<void()>>& queue) {
    std::lock_guard lock(mutex_);
    if (queue.empty()) return std::nullopt;
    auto fn = std::move(queue.front());
    queue.pop_front();
    return fn;
  }

  Options options_;
  std::unique_ptr<TempDir> owned_;  // declared before root_, which may point into it
  fs::path root_;
  fw::Context context_;
  fw::StoreRegistry stores_;
  std::vector<std::unique_ptr<FakeWindow>> windows_;
  std::mutex mutex_;  // the queues, the threads and the emitted events: tasks may run on other threads
  std::deque<std::function<void()>> pending_, tasks_;
  std::vector<std::thread> threads_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
  std::vector<std::string> args_;
};

// Collects the replies sent through one Responder.
struct Replies {
  struct Reply {
    bool ok;
    nlohmann::ordered_json value;
  };
  std::mutex mutex;
  std::vector<Reply> sent;

  fw::Responder responder() {
    return fw::Responder([this](bool ok, nlohmann::ordered_json value) {
      std::lock_guard lock(mutex);
      sent.push_back({ok, std::move(value)});
    });
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return sent.size();
  }
};

inline fw::Invoke make_call(std::string command, nlohmann::json args, fw::App* app, fw::Responder responder,
                            std::string window = "main", bool raw_body = false) {
  fw::Invoke call;
  call.command = std::move(command);
  call.args = std::move(args);
  call.raw_body = raw_body;
  call.window_label = window;
  call.webview_label = std::move(window);
  call.app = app;
  call.responder = std::move(responder);
  return call;
}

}  // namespace fake
