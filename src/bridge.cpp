#include "bridge.hpp"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <array>
#include <mutex>

#include <nlohmann/json.hpp>

#include "fw/plugins/plugins.hpp"
#include "fw/text.hpp"
#include "tray.hpp"
#include "window_labels.hpp"
#include "workspace.hpp"

namespace bridge {

namespace {

constexpr const char* kLauncherDesktopId = "Tarnivelle.desktop";

// ---- Launcher badge ------------------------------------------------------
//
// The launcher count goes through libunity's launcher-entry interface when
// the library is installed; it is loaded at run time so that the program
// neither needs it to start nor links against it. Only these three entry
// points are used.
struct LauncherApi {
  using GetForDesktopId = void* (*)(const char*);
  using SetCount = void (*)(void*, std::int64_t);
  using SetCountVisible = void (*)(void*, int);
  GetForDesktopId get_for_desktop_id = nullptr;
  SetCount set_count = nullptr;
  SetCountVisible set_count_visible = nullptr;
};

const LauncherApi* launcher_api() {
  static LauncherApi api;
  static std::once_flag loaded;
  std::call_once(loaded, [] {
    void* library = dlopen("libunity.so.9", RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    api.get_for_desktop_id =
        reinterpret_cast<LauncherApi::GetForDesktopId>(dlsym(library, "unity_launcher_entry_get_for_desktop_id"));
    api.set_count = reinterpret_cast<LauncherApi::SetCount>(dlsym(library, "unity_launcher_entry_set_count"));
    api.set_count_visible =
        reinterpret_cast<LauncherApi::SetCountVisible>(dlsym(library, "unity_launcher_entry_set_count_visible"));
  });
  if (!api.get_for_desktop_id || !api.set_count || !api.set_count_visible) return nullptr;
  return &api;
}

void set_launcher_count(std::uint32_t total) {
  const auto* api = launcher_api();
  if (!api) return;
  // The entry belongs to the library, which keeps one per desktop id.
  void* entry = api->get_for_desktop_id(kLauncherDesktopId);
  if (!entry) return;
  api->set_count(entry, static_cast<std::int64_t>(total));
  api->set_count_visible(entry, total > 0);
}

fw::Result<void> prefixed(fw::Result<void> result, std::string_view prefix) {
  if (result) return result;
  return fw::fail(std::string(prefix) + result.error());
}

}  // namespace

std::string title_text(std::uint32_t total, const std::optional<std::string>& app_name, bool recording) {
  std::string title = app_name ? *app_name : std::string("Tarnivelle");
  if (total > 0) title += " (" + (total >= 100 ? std::string("99+") : std::to_string(total)) + ")";
  if (recording) title += " \u00B7 Recording";
  return title;
}

bool opens_externally(std::string_view url) {
  // Unicode white space at the start of a link is skipped.
  std::size_t at = 0;
  while (at < url.size()) {
    const auto point = fw::text::decode_utf8(url, at);
    if (point.length == 0 || !fw::text::is_white_space(point.value)) break;
    at += point.length;
  }
  const std::string test = fw::text::ascii_lower(url.substr(at, 8));
  for (std::string_view scheme : {"https://", "http://", "mailto:", "tel:"})
    if (std::string_view(test).starts_with(scheme)) return true;
  return false;
}

fw::Result<void> theme_loaded(fw::App& app, const std::string& primary_color) {
  return workspace::set_theme_color(app, primary_color);
}

fw::Result<void> window_close(fw::App& app) {
  auto* main = app.get_window(tv::labels::kMain);
  if (!main) return fw::ok();
  return prefixed(main->close(), "Close error: ");
}

fw::Result<void> window_minimize(fw::App& app) {
  auto* main = app.get_window(tv::labels::kMain);
  if (!main) return fw::ok();
  return prefixed(main->minimize(), "Minimize error: ");
}

fw::Result<void> window_maximize(fw::App& app) {
  // The window layer always reports the maximize state, so the toggle asks
  // it each time instead of remembering what it last did.
  auto* main = app.get_window(tv::labels::kMain);
  if (!main) return fw::ok();
  if (main->is_maximized()) return prefixed(main->unmaximize(), "Unmaximize error: ");
  return prefixed(main->maximize(), "Maximize error: ");
}

fw::Result<void> set_screenshot_protection(fw::App& app, bool enabled) {
  auto* main = app.get_window(tv::labels::kMain);
  if (!main) return fw::ok();
  return prefixed(main->set_content_protected(enabled), "Content protection error: ");
}

fw::Result<void> open_system_settings(fw::App&, const std::string&) { return fw::fail(std::string(kNoSystemSettings)); }

fw::Result<void> open_external(fw::App& app, const std::string& url) {
  if (!opens_externally(url)) return fw::fail(std::string(kRefusedLink));
  auto* opener = app.plugin<fw::OpenerPlugin>();
  if (!opener) return fw::fail("Opener error: the opener is not available");
  return prefixed(opener->open_detached(url), "Opener error: ");
}

fw::Result<void> set_clipboard(fw::App& app, const std::string& text) {
  // Written natively rather than through the page's clipboard interface: the
  // web engine may refuse a script's write (no user gesture, no focus), and
  // then the page would announce a copy that never happened.
  if (!app.get_window(tv::labels::kMain)) return fw::ok();
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return fw::ok();
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  // Hand the text to a clipboard manager, when the desktop runs one, so that
  // it outlives the program.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  gtk_clipboard_store(clipboard);
  return fw::ok();
}

fw::Result<void> update_unread(fw::App& app, std::string_view window_label, std::uint32_t count,
                               const std::optional<std::string>& app_name, const std::optional<std::string>& id) {
  return workspace::set_unread(app, window_label, count, id);
}

fw::Result<void> set_badge(fw::App& app, std::uint32_t total, const std::optional<std::string>& app_name,
                           std::optional<bool> recording) {
  const auto title = title_text(total, app_name, recording.value_or(false));
  if (auto* main = app.get_window(tv::labels::kMain)) {
    (void)main->set_title(title);
    set_launcher_count(total);
  }
  tray::set_tooltip(app, title);
  return fw::ok();
}

}  // namespace bridge
