// A minimal application for driving command code without a display: no
// windows, no plugins, managed state by type, and tasks kept until the test
// runs them (or run on a thread of their own).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "fw/app.hpp"
#include "fw/invoke.hpp"

namespace tv::testing {

class FakeApp : public fw::App {
 public:
  enum class Tasks { Queued, Threads };
  explicit FakeApp(Tasks tasks = Tasks::Queued) : tasks_mode_(tasks) {}
  ~FakeApp() override {
    for (auto& thread : threads_) thread.join();
  }

  const fw::Context& context() const override { return context_; }
  fw::Window* get_window(std::string_view) override { return nullptr; }
  std::vector<fw::Window*> windows() override { return {}; }
  fw::Result<fw::Window*> create_window(const fw::WindowConfig&) override {
    return fw::fail("no windows in this test");
  }
  void emit(const std::string&, nlohmann::json) override {}
  void emit_to(const std::string&, const std::string&, nlohmann::json) override {}
  void run_on_main(std::function<void()> fn) override { fn(); }
  void spawn(std::function<void()> fn) override {
    if (tasks_mode_ == Tasks::Threads) {
      threads_.emplace_back(std::move(fn));
    } else {
      std::lock_guard lock(mutex_);
      queued_.push_back(std::move(fn));
    }
  }
  std::vector<fw::Plugin*> plugins() override { return {}; }
  const std::vector<std::string>& args() const override { return args_; }
  std::filesystem::path data_dir() const override { return "/nonexistent/tarnivelle-test"; }
  std::filesystem::path log_dir() const override { return "/nonexistent/tarnivelle-test/logs"; }
  fw::Result<std::shared_ptr<fw::Store>> store(const std::string&) override {
    return fw::fail("no stores in this test");
  }
  void exit(int, bool) override {}

  // Runs the queued tasks; returns how many ran.
  std::size_t run_tasks() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(queued_);
    }
    for (auto& task : tasks) task();
    return tasks.size();
  }
  void join_threads() {
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

 protected:
  void manage_any(std::type_index type, std::shared_ptr<void> value) override {
    managed_[type] = std::move(value);
  }
  std::shared_ptr<void> state_any(std::type_index type) override {
    auto it = managed_.find(type);
    return it == managed_.end() ? nullptr : it->second;
  }

 private:
  Tasks tasks_mode_;
  fw::Context context_;
  std::vector<std::string> args_;
  std::map<std::type_index, std::shared_ptr<void>> managed_;
  std::mutex mutex_;
  std::vector<std::function<void()>> queued_;
  std::vector<std::thread> threads_;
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

}  // namespace tv::testing
