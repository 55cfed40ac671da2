// The framework's plugins. Each serves "plugin:<name>|<command>" for the
// pages and offers a native interface to the program.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fw/app.hpp"
#include "fw/limits.hpp"
#include "fw/rate_limit.hpp"

namespace fw {

// Single instance on the session bus: owns "<identifier>.SingleInstance",
// interface "org.SingleInstance.DBus", method "ExecuteCallback(as, s)" at the
// object path made from the name ("/" in front, "." -> "/", "-" -> "_").
// A later launch hands its argv and working directory over and exits 0.
class SingleInstancePlugin : public Plugin {
 public:
  using Callback = std::function<void(App&, std::vector<std::string> argv, std::string cwd)>;
  explicit SingleInstancePlugin(Callback callback);
  ~SingleInstancePlugin() override;
  std::string name() const override { return "single-instance"; }
  Result<void> setup(App& app, const nlohmann::json& config) override;
  // Gives the bus name up (before a relaunch).
  void release();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Deep links: the configured schemes ({"desktop":{"schemes":[…]}}); a command
// line with exactly one argument after the program path that parses as a URL
// of one of them becomes the current link.
class DeepLinkPlugin : public Plugin {
 public:
  static constexpr std::string_view kNewUrlEvent = "deep-link://new-url";
  std::string name() const override { return "deep-link"; }
  Result<void> setup(App& app, const nlohmann::json& config) override;
  bool handle(App& app, const std::string& command, Invoke& call) override;
  // From a later launch (any thread): may replace the current link and emit
  // "deep-link://new-url" with a one-element list.
  void handle_args(App& app, const std::vector<std::string>& argv);
  std::optional<std::vector<std::string>> current() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> schemes_;
  std::optional<std::vector<std::string>> current_;
};

// Desktop notifications (org.freedesktop.Notifications over GDBus). Each
// carries the application's name (the GLib application name), its icon and
// its desktop entry, so that the desktop shows and groups them as the
// program's; a click on one (its default action) runs `on_activated`.
class NotificationPlugin : public Plugin {
 public:
  struct Options {
    std::string icon;           // an icon name of the desktop's icon theme
    std::string desktop_entry;  // the desktop entry's file name without ".desktop"
    std::function<void(App&)> on_activated;
  };
  NotificationPlugin();
  explicit NotificationPlugin(Options options);
  ~NotificationPlugin() override;
  std::string name() const override { return "notification"; }
  Result<void> setup(App& app, const nlohmann::json& config) override;
  bool handle(App& app, const std::string& command, Invoke& call) override;
  void on_exit(App& app) override;
  // Whose pace a notification keeps. The pages' notifications share one
  // bound (limits::kNotifications), beyond which they are dropped; the
  // program's own announcements of what happened on the desktop are bounded
  // where they arise (a download by limits::kDownloads), so that a page that
  // uses up the pages' bound cannot keep the user from hearing of them.
  enum class Pace { Pages, Own };
  // Whether a notification offers its "Open" action (a click on it), or
  // none: one about something there is nothing to open for.
  enum class Action { Open, Nothing };
  // Asynchronous; `done` runs on the main thread with the outcome. A click
  // on this notification runs `clicked` (on the main thread, until the
  // application exits) in place of `on_activated`, when it is given; with
  // Action::Nothing it offers no action and a click does nothing.
  void notify(const std::string& title, const std::string& body, std::function<void(Result<void>)> done,
              Pace pace = Pace::Pages, std::function<void()> clicked = {}, Action action = Action::Open);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Opens links with the desktop's handler ("xdg-open" with an argument vector,
// never a shell). `link_clicks` turns on the click listener in every page.
class OpenerPlugin : public Plugin {
 public:
  explicit OpenerPlugin(bool link_clicks) : link_clicks_(link_clicks) {}
  std::string name() const override { return "opener"; }
  bool handle(App& app, const std::string& command, Invoke& call) override;
  void on_webview_created(App& app, Window& window) override;
  // Opens without the page scope check (native callers decide themselves).
  // Beyond limits::kExternalOpens nothing is opened: "Refused: too many
  // links opened at once".
  Result<void> open_detached(const std::string& url);

 private:
  bool link_clicks_;
  RateLimit rate_{limits::kExternalOpens.burst, limits::kExternalOpens.interval_ms};
};

// Update checks: no update source is configured, so nothing is ever found and
// nothing is ever downloaded or run.
class UpdaterPlugin : public Plugin {
 public:
  std::string name() const override { return "updater"; }
  bool handle(App& app, const std::string& command, Invoke& call) override;
};

// exit and restart.
class ProcessPlugin : public Plugin {
 public:
  std::string name() const override { return "process"; }
  bool handle(App& app, const std::string& command, Invoke& call) override;
};

// Key-value store commands over App::store. The files the program keeps
// itself (`reserved`) are refused to pages, so that no page can rewrite them
// or put a secret into them.
class StorePlugin : public Plugin {
 public:
  explicit StorePlugin(std::vector<std::string> reserved = {}) : reserved_(std::move(reserved)) {}
  std::string name() const override { return "store"; }
  bool handle(App& app, const std::string& command, Invoke& call) override;

 private:
  std::vector<std::string> reserved_;
};

}  // namespace fw
