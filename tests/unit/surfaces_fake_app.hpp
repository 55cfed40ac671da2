// A stand-in application for unit tests of the desktop surfaces: no display,
// no windows, stores in a temporary directory, events recorded in order.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fw/app.hpp"
#include "fw/store.hpp"

namespace surfaces_test {

// Stands in for fw::App with no windows or plugins. Events go into `events` and `exit` only
// records the code, so a test can read both afterwards. Stores and managed state are real, backed
// by the given directory and an in-memory map.
class FakeApp : public fw::App {
 public:
  // `stores_` is built from `data_`, which works only because `data_` is declared above `stores_`.
  // Members initialise in declaration order, so swapping the two declarations would hand the
  // registry an empty path.
  explicit FakeApp(std::filesystem::path data) : data_(std::move(data)), stores_(data_) {}

  const fw::Context& context() const override { return context_; }
  fw::Window* get_window(std::string_view) override { return nullptr; }
  std::vector<fw::Window*> windows() override { return {}; }
  fw::Result<fw::Window*> create_window(const fw::WindowConfig&) override { return fw::fail("no windows here"); }
  void emit(const std::string& event, nlohmann::json payload) override {
    events.emplace_back(event, std::move(payload));
  }
  // The target window name is dropped, so a test sees `emit` and `emit_to` as the same kind of
  // entry in `events`.
  void emit_to(const std::string&, const std::string& event, nlohmann::json payload) override {
    events.emplace_back(event, std::move(payload));
  }
  // Both run the function at once on the calling thread, so work the code under test hands off has
  // finished before the call returns.
  void run_on_main(std::function<void()> fn) override { fn(); }
  void spawn(std::function<void()> fn) override { fn(); }
  std::vector<fw::Plugin*> plugins() override { return {}; }
  const std::vector<std::string>& args() const override { return args_; }
  std::filesystem::path data_dir() const override { return data_; }
  std::filesystem::path log_dir() const override { return data_ / "logs"; }
  fw::Result<std::shared_ptr<fw::Store>> store(const std::string& name) override { return stores_.open(name); }
  // Records the code instead of ending the process. `exit_code` stays empty until some code asks
  // to exit.
  void exit(int code, bool) override { exit_code = code; }

  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::optional<int> exit_code;

 protected:
  void manage_any(std::type_index type, std::shared_ptr<void> value) override { state_[type] = std::move(value); }
  // Returns null for a type never passed to `manage_any`, so code that looks up optional state
  // sees it as absent.
  std::shared_ptr<void> state_any(std::type_index type) override {
    auto it = state_.find(type);
    return it == state_.end() ? nullptr : it->second;
  }

 private:
  fw::Context context_;
  std::vector<std::string> args_{"tarnivelle"};
  std::filesystem::path data_;
  fw::StoreRegistry stores_;
  // Holds one shared value per type, and a second `manage_any` for the same type replaces the
  // first.
  std::map<std::type_index, std::shared_ptr<void>> state_;
};

// A fresh directory under the test's temporary directory, removed at the end.
class TempDir {
 public:
  // `mkdtemp` replaces the trailing XXXXXX in place, which is why the pattern lives in a writable
  // string and `data()` is passed.
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "surfaces-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    // Gives the owner full rights back first, so a directory a test made unreadable or unwritable
    // can still be emptied. Passing the error code keeps both steps from throwing out of the
    // destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace surfaces_test
