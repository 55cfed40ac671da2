#include "notifications.hpp"

#include <glib.h>

#include <filesystem>
#include <functional>
#include <utility>

#include "fw/plugins/plugins.hpp"
#include "session_log.hpp"
#include "surfaces_policy.hpp"
#include "tray.hpp"

namespace notifications {

bool held_back(std::uint64_t until, std::uint64_t now_ms) {
  if (until == tray::kDndForever) return true;
  return until != 0 && now_ms < until;
}

namespace {

using Action = fw::NotificationPlugin::Action;

fw::Result<void> show(fw::App& app, const std::string& title, const std::string& body,
                      fw::NotificationPlugin::Pace pace, std::function<void()> clicked = {},
                      Action action = Action::Open) {
  // One load of the deadline: a change made at this moment by the tray is
  // seen either wholly before or wholly after.
  const std::uint64_t until = tray::DND_UNTIL.load();
  if (until == tray::kDndForever) return fw::ok();
  if (until != 0 && held_back(until, tray::now_ms())) return fw::ok();
  auto* plugin = app.plugin<fw::NotificationPlugin>();
  if (!plugin) return fw::fail("Notification error: the notification plugin is not registered");
  // Handed over: the plugin talks to the desktop's notification service
  // asynchronously (and escapes the body for a server that reads markup).
  // What becomes of it there reaches neither this module nor the page, so the
  // page has its answer at once, also when no service is running.
  const auto unheard = [](fw::Result<void>) {};
  plugin->notify(surfaces_policy::clean_label(title), body, unheard, pace, std::move(clicked), action);
  return fw::ok();
}

// Shows `folder` in the desktop's file manager.
void open_folder(fw::App& app, const std::filesystem::path& folder) {
  auto* opener = app.plugin<fw::OpenerPlugin>();
  g_autofree gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  if (!opener || !uri) return;
  if (auto opened = opener->open_detached(uri); !opened) session_log::note("the download folder was not opened");
}

}  // namespace

fw::Result<void> notify(fw::App& app, const std::string& title, const std::string& body) {
  return show(app, title, body, fw::NotificationPlugin::Pace::Pages);
}

void announce_download(fw::App& app, const fw::DownloadEnded& ended) {
  const std::string name = surfaces_policy::clean_label(ended.file.filename().string());
  const std::string folder = surfaces_policy::clean_label(ended.file.parent_path().filename().string());
  const std::string why(fw::downloads::failure_text(ended.failure));
  const bool stopped = ended.failure == fw::downloads::Failure::NoRoom;
  session_log::note(ended.finished ? std::string("download finished")
                    : stopped      ? std::string("download stopped")
                                   : "download failed: " + why);
  // Downloads are bounded where they start; their announcements do not wait
  // for the pages' notifications. Only a finished one has something to
  // open: the others offer no action.
  constexpr auto kOwn = fw::NotificationPlugin::Pace::Own;
  if (ended.finished) {
    (void)show(app, "Download finished", name + " is in " + folder, kOwn,
               [&app, where = ended.file.parent_path()] { open_folder(app, where); });
  } else if (stopped) {
    (void)show(app, "Download stopped", name + " was not saved: " + why, kOwn, {}, Action::Nothing);
  } else {
    (void)show(app, "Download failed", (name.empty() ? std::string("The file") : name) + " was not saved: " + why, kOwn,
               {}, Action::Nothing);
  }
}

}  // namespace notifications
