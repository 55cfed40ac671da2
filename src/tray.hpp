// The tray: a status-area icon with a 13-entry menu (open, mini window, unread
// summary, status, do-not-disturb, start at login, the two hot keys, shortcut
// settings, updates, quit), its shared state, the presence status and unread
// summary reported by the main page, and the do-not-disturb deadline that the
// notifications read.
//
// Threads: everything here runs on the main thread (commands, menu events,
// the hot-key handler and the do-not-disturb timer all run there), except
// DND_UNTIL, which any thread may load.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fw/app.hpp"
#include "fw/gobject_ptr.hpp"
#include "fw/result.hpp"

typedef struct _GtkWidget GtkWidget;

namespace tray {

// End of do-not-disturb in milliseconds since the Unix epoch: 0 off,
// kDndForever on until turned off. Loaded and stored whole, never locked.
inline constexpr std::uint64_t kDndForever = std::numeric_limits<std::uint64_t>::max();
inline std::atomic<std::uint64_t> DND_UNTIL{0};

// One entry of the tray menu. The menu, TrayState and the menu handler share
// the same entry, so a change made through any of them shows at once. An
// entry that is not attached to a GTK widget (unit tests) only keeps its
// values. Main thread only.
class MenuHandle {
 public:
  MenuHandle(std::string text, bool enabled, bool checked);
  MenuHandle(const MenuHandle&) = delete;
  MenuHandle& operator=(const MenuHandle&) = delete;

  fw::Result<void> set_text(const std::string& text);
  fw::Result<void> set_enabled(bool enabled);
  // Changes the check mark without running the menu handler.
  fw::Result<void> set_checked(bool checked);

  const std::string& text() const { return text_; }
  bool enabled() const { return enabled_; }
  bool checked() const { return checked_; }

  // Binds the entry to its widget (a reference is taken) and to the id of
  // the widget's activate handler, which set_checked blocks.
  void attach(GtkWidget* widget, unsigned long activate_handler);
  GtkWidget* widget() const { return widget_.get(); }

 private:
  std::string text_;
  bool enabled_;
  bool checked_;
  fw::GObjectPtr<GtkWidget> widget_;
  unsigned long activate_handler_ = 0;
};
using Menu = std::shared_ptr<MenuHandle>;

// The tray's shared state, registered as managed state by setup_tray before
// the icon exists.
struct TrayState {
  Menu unread_item;
  Menu dnd_menu;
  Menu status_menu;
  Menu status_active_item;
  Menu status_away_item;
  Menu quick_switcher_item;
  Menu autostart_item;

  std::mutex open_target_mutex;
  std::optional<std::string> open_target;  // workspace the "unread" entry opens
  std::mutex status_kind_mutex;
  std::uint8_t status_kind = 0;  // 0 active, 1 away, 2 custom
};

// The tray icon "main". Its tooltip is kept here, and shown as the
// indicator's title since the status-area protocol has no tooltip of its own.
struct TrayIcon {
  std::string id = "main";
  std::string tooltip;
  void* indicator = nullptr;   // the indicator object (a GObject)
  std::string icon_directory;  // private runtime directory of the image
  ~TrayIcon();
};

// The menu as data: what setup_tray builds.
enum class EntryKind { Item, CheckItem, Submenu, Separator };
struct MenuEntry {
  std::string id;  // empty for separators
  EntryKind kind;
  std::string text;
  std::string accelerator;  // framework syntax ("CmdOrCtrl+O"), or empty
  bool enabled = true;
  bool checked = false;
  std::vector<MenuEntry> children;
};
// The 13 top-level entries; the three toggles start with the given states.
std::vector<MenuEntry> menu_model(bool autostart_on, bool global_shortcut_on, bool quick_switcher_on);
// The accelerator as the menu shows it on this desktop ("Ctrl+O").
std::string display_accelerator(const std::string& accelerator);

// Builds the menu, registers TrayState, then the icon. Any failure ends the
// building with its error (and so start-up).
fw::Result<void> setup_tray(fw::App& app);

// Shows, unminimizes and focuses the window "main"; failures are ignored.
void show_main(fw::App& app);

// The three check items that only the menu handler holds.
struct Toggles {
  Menu autostart;
  Menu global_shortcut;
  Menu quick_switcher;
};
// The menu handler: the action of the entry with this id (any other id does
// nothing).
void on_menu_entry(fw::App& app, const Toggles& toggles, const std::string& id);

// Sets the tooltip of the icon "main" (also its title); nothing when there
// is no icon.
void set_tooltip(fw::App& app, const std::string& text);

// Commands of the main page.
// Start at login from the page ("autostart_set"): writes or removes the entry,
// puts the tray's check mark on what is on disk and answers it.
fw::Result<bool> set_start_at_login(TrayState& state, bool on);
fw::Result<void> tray_set_status(TrayState& state, const std::string& kind, const std::optional<std::string>& label);
fw::Result<void> tray_set_summary(TrayState& state, const std::optional<std::string>& label,
                                  const std::optional<std::string>& workspace_id);

// Asks the pages for a status change ("tray://set-status"), then puts the
// check marks back on the confirmed status.
void request_status(fw::App& app, const std::string& state);

// Do-not-disturb: no minutes turns it off, 0 minutes is until turned off,
// n minutes ends it n minutes from now (a main-loop timer turns it off then,
// unless another choice was made since).
void set_dnd(fw::App& app, std::optional<std::uint64_t> minutes, const std::string& label);
// What the expiry of a timed choice does when its time has come: turns
// do-not-disturb off only when the deadline is still its own.
void expire_dnd(fw::App& app, std::uint64_t deadline);

// Pure parts of do-not-disturb.
std::uint64_t dnd_deadline(std::optional<std::uint64_t> minutes, std::uint64_t now_ms);
nlohmann::json dnd_payload(const std::string& label, std::uint64_t deadline);
std::string dnd_menu_text(const std::string& label, std::uint64_t deadline);
// The wall clock in whole milliseconds since the epoch; 0 before it.
std::uint64_t now_ms();

}  // namespace tray
