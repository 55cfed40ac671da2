/*
 * Builds the tray icon and its GTK menu, and carries out what the menu's entries ask for.
 * setup_tray turns menu_model into GTK widgets through the mutually recursive build_menu and
 * build_entry, which record a MenuHandle per id. It stores the handles it needs later in Toggles
 * and in a TrayState managed by the app, loads the application-indicator library with dlopen, and
 * hands the menu to a new indicator. A click reaches on_activate, which dispatches by id through
 * on_menu_entry. The page's confirmed status and unread summary come back through tray_set_status
 * and tray_set_summary. Do-not-disturb keeps its deadline in DND_UNTIL and ends through a GLib
 * timeout that first checks the deadline is still current.
 */
#include "tray.hpp"

#include <dlfcn.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string_view>

#include "events.hpp"
#include "autostart.hpp"
#include "shortcut.hpp"
#include "surfaces_policy.hpp"

#include "widget.hpp"
#include "window_labels.hpp"

namespace tray {
namespace {

// A middle dot with a space on each side, placed between "Do not disturb" and its label by
// dnd_menu_text.
constexpr std::string_view kDot = " \u00B7 ";

// The status area reads an entry's label with "_" marking the access key,
// so a text from the page such as "my_team" would lose its underscore there.
// The label is given with mnemonics on and every "_" doubled, which both GTK
// and the status area show as one plain underscore.
void set_item_label(GtkWidget* item, const std::string& text) {
  // Example: "my_team" becomes "my__team".
  std::string escaped;
  for (char c : text) {
    if (c == '_') escaped += '_';
    escaped += c;
  }
  gtk_menu_item_set_use_underline(GTK_MENU_ITEM(item), TRUE);
  gtk_menu_item_set_label(GTK_MENU_ITEM(item), escaped.c_str());
}

// ---- The indicator library, loaded at run time ------------------------------

// The few entry points of the application-indicator library that the tray
// uses, declared here so that no development headers are needed.
struct IndicatorLib {
  using New = void* (*)(const char* id, const char* icon_name, int category);
  using SetStatus = void (*)(void* self, int status);
  using SetMenu = void (*)(void* self, GtkMenu* menu);
  using SetIconThemePath = void (*)(void* self, const char* path);
  using SetTitle = void (*)(void* self, const char* title);
  using SetSecondaryTarget = void (*)(void* self, GtkWidget* item);

  static constexpr int kCategoryApplicationStatus = 0;
  static constexpr int kStatusActive = 1;

  New create = nullptr;
  SetStatus set_status = nullptr;
  SetMenu set_menu = nullptr;
  SetIconThemePath set_icon_theme_path = nullptr;
  SetTitle set_title = nullptr;
  SetSecondaryTarget set_secondary_activate_target = nullptr;
};

fw::Result<const IndicatorLib*> indicator_lib() {
  static IndicatorLib lib;
  static std::string error;
  static bool loaded = false;
  // Loading is tried only once per run. Later calls return the same table, or the same error,
  // without trying again.
  if (loaded) return error.empty() ? fw::Result<const IndicatorLib*>(&lib) : fw::fail(error);
  loaded = true;
  void* handle = nullptr;
  // The first library name that opens wins, so the ayatana build is preferred when both are
  // installed.
  for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
    handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle) break;
  }
  if (!handle) {
    error = "Tray error: no application-indicator library (libayatana-appindicator3 or libappindicator3)";
    return fw::fail(error);
  }
  // The library stays loaded for the rest of the run: it registers GObject
  // types, which cannot be unloaded.
  const auto sym = [&](const char* name) { return dlsym(handle, name); };
  lib.create = reinterpret_cast<IndicatorLib::New>(sym("app_indicator_new"));
  lib.set_status = reinterpret_cast<IndicatorLib::SetStatus>(sym("app_indicator_set_status"));
  lib.set_menu = reinterpret_cast<IndicatorLib::SetMenu>(sym("app_indicator_set_menu"));
  lib.set_icon_theme_path = reinterpret_cast<IndicatorLib::SetIconThemePath>(sym("app_indicator_set_icon_theme_path"));
  lib.set_title = reinterpret_cast<IndicatorLib::SetTitle>(sym("app_indicator_set_title"));
  lib.set_secondary_activate_target =
      reinterpret_cast<IndicatorLib::SetSecondaryTarget>(sym("app_indicator_set_secondary_activate_target"));
  // The secondary-activate entry point is optional: a library without it still loads, and
  // setup_tray checks for it before use.
  if (!lib.create || !lib.set_status || !lib.set_menu || !lib.set_icon_theme_path || !lib.set_title) {
    error = "Tray error: the application-indicator library lacks a needed function";
    return fw::fail(error);
  }
  return &lib;
}

// ---- Building the GTK menu --------------------------------------------------

struct MenuClosure {
  // One closure is made per connected item. free_closure deletes it when the handler goes away,
  // and the shared pointer keeps the Toggles alive as long as any item does.
  fw::App* app;
  std::shared_ptr<Toggles> toggles;
  std::string id;
};

void on_activate(GtkMenuItem* item, gpointer data) {
  // The status area passes clicks on over D-Bus without looking at whether
  // the entry is enabled; a disabled entry must not act.
  if (!gtk_widget_get_sensitive(GTK_WIDGET(item))) return;
  // GLib calls this: nothing may escape.
  try {
    // The menu entry's id selects the action in on_menu_entry.
    auto* closure = static_cast<MenuClosure*>(data);
    on_menu_entry(*closure->app, *closure->toggles, closure->id);
  } catch (...) {
    // data is cast again here because `closure` is scoped to the try block.
    std::fprintf(stderr, "[tray] the menu entry %s failed\n", static_cast<MenuClosure*>(data)->id.c_str());
  }
}

void free_closure(gpointer data, GClosure*) { delete static_cast<MenuClosure*>(data); }

// The entries by id, as they are created.
struct Built {
  // Separators are never added. An id given twice keeps the later entry's handle.
  std::map<std::string, Menu> by_id;
};

// Declared ahead because build_menu and build_entry call each other for submenus.
fw::Result<GtkWidget*> build_entry(const MenuEntry& entry, GtkAccelGroup* accel_group, fw::App& app,
                                   const std::shared_ptr<Toggles>& toggles, Built& built);

fw::Result<GtkWidget*> build_menu(const std::vector<MenuEntry>& entries, GtkAccelGroup* accel_group, fw::App& app,
                                  const std::shared_ptr<Toggles>& toggles, Built& built) {
  GtkWidget* menu = gtk_menu_new();
  if (!menu) return fw::fail("Tray error: cannot create a menu");
  gtk_menu_set_accel_group(GTK_MENU(menu), accel_group);
  for (const auto& entry : entries) {
    auto item = build_entry(entry, accel_group, app, toggles, built);
    if (!item) {
      // The new menu is still floating. Sinking and then dropping it destroys it together with the
      // items already appended.
      g_object_ref_sink(menu);
      g_object_unref(menu);
      return fw::fail(item.error());
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), *item);
  }
  // Items are created hidden, and this shows the whole tree at once.
  gtk_widget_show_all(menu);
  return menu;
}

fw::Result<GtkWidget*> build_entry(const MenuEntry& entry, GtkAccelGroup* accel_group, fw::App& app,
                                   const std::shared_ptr<Toggles>& toggles, Built& built) {
  GtkWidget* item = nullptr;
  switch (entry.kind) {
    case EntryKind::Separator:
      item = gtk_separator_menu_item_new();
      break;
    case EntryKind::CheckItem:
      item = gtk_check_menu_item_new();
      if (item) {
        set_item_label(item, entry.text);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
      }
      break;
    case EntryKind::Item:
    case EntryKind::Submenu:
      item = gtk_menu_item_new();
      if (item) set_item_label(item, entry.text);
      break;
  }
  if (!item) return fw::fail("Tray error: cannot create the menu entry \"" + entry.id + "\"");
  // Separators get no sensitivity, accelerator, handler or handle, and do not appear in by_id.
  if (entry.kind == EntryKind::Separator) return item;

  if (entry.kind == EntryKind::Submenu) {
    auto submenu = build_menu(entry.children, accel_group, app, toggles, built);
    if (!submenu) {
      // The item is floating and belongs to no menu yet, so sinking and dropping it frees it.
      g_object_ref_sink(item);
      g_object_unref(item);
      return fw::fail(submenu.error());
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), *submenu);
  }
  gtk_widget_set_sensitive(item, entry.enabled);

  if (!entry.accelerator.empty()) {
    // Shown on the entry only: the accelerator group belongs to no window,
    // so the key does nothing outside the open menu.
    guint key = 0;
    GdkModifierType mods{};
    std::string gtk_accel;
    std::string_view rest = entry.accelerator;
    // Every part before the last '+' is a modifier, and the last part is the key. Example:
    // "CmdOrCtrl+Shift+L" becomes "<Control><Shift>L". Modifier words not listed here are dropped.
    while (true) {
      const auto plus = rest.find('+');
      const std::string_view part = rest.substr(0, plus);
      if (plus == std::string_view::npos) {
        gtk_accel += std::string(part);
        break;
      }
      if (part == "CmdOrCtrl" || part == "Ctrl") gtk_accel += "<Control>";
      if (part == "Shift") gtk_accel += "<Shift>";
      if (part == "Alt") gtk_accel += "<Alt>";
      rest.remove_prefix(plus + 1);
    }
    gtk_accelerator_parse(gtk_accel.c_str(), &key, &mods);
    // A key GTK cannot parse leaves key at 0, and then no accelerator is added.
    if (key != 0) gtk_widget_add_accelerator(item, "activate", accel_group, key, mods, GTK_ACCEL_VISIBLE);
  }

  // The handle starts with the model's text, enabled and checked state, which its setters keep up
  // to date.
  auto handle = std::make_shared<MenuHandle>(entry.text, entry.enabled, entry.checked);
  unsigned long handler = 0;
  // Submenu items get no activate handler. A handler of 0 then tells the handle that there is
  // nothing to block.
  if (entry.kind != EntryKind::Submenu) {
    handler = g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), new MenuClosure{&app, toggles, entry.id},
                                    free_closure, GConnectFlags(0));
  }
  // attach takes its own reference on the widget.
  handle->attach(item, handler);
  built.by_id[entry.id] = handle;
  return item;
}

// Writes the 32x32 RGBA icon as a PNG into a new private directory of the
// user's runtime directory; the directory's path, or an error.
fw::Result<std::string> write_icon(const std::vector<std::uint8_t>& rgba) {
  // g_mkdtemp_full replaces the trailing XXXXXX with a unique name.
  const std::string pattern = std::string(g_get_user_runtime_dir()) + "/tarnivelle-tray-XXXXXX";
  // The buffer must be writable and NUL-terminated because the directory name is written into it
  // in place.
  std::vector<char> dir(pattern.begin(), pattern.end());
  dir.push_back('\0');
  if (!g_mkdtemp_full(dir.data(), 0700))
    return fw::fail(std::string("Tray error: cannot create the icon directory: ") + g_strerror(errno));
  const std::string directory(dir.data());
  // The pixbuf borrows the caller's bytes without copying and has no destroy function, so rgba
  // must outlive it; it is freed at the end of this scope. Each row is 32 * 4 = 128 bytes.
  g_autoptr(GdkPixbuf) pixbuf =
      gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr);
  g_autoptr(GError) error = nullptr;
  const std::string file = directory + "/tarnivelle-tray.png";
  if (!pixbuf || !gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr)) {
    g_rmdir(directory.c_str());
    return fw::fail(std::string("Tray error: cannot write the icon: ") + (error ? error->message : "no image"));
  }
  return directory;
}

void emit(fw::App& app, const std::string& event, nlohmann::json payload) {
  try {
    app.emit(event, std::move(payload));
  } catch (...) {
    // An event that cannot be sent is dropped; the action goes on.
  }
}

// Example: with before = true, change(false) runs. On success the mark goes to false; on failure
// it goes back to true. A null item is skipped.
void toggle(const Menu& item, bool before, const std::function<fw::Result<void>(bool)>& change) {
  const bool after = !before;
  const auto result = change(after);
  if (item) (void)item->set_checked(result ? after : before);
}

// A one-shot timer: returning G_SOURCE_REMOVE stops it, and free_dnd_timer then deletes its data.
gboolean on_dnd_timer(gpointer data) {
  try {
    auto* expiry = static_cast<std::pair<fw::App*, std::uint64_t>*>(data);
    expire_dnd(*expiry->first, expiry->second);
  } catch (...) {
    std::fprintf(stderr, "[tray] ending do-not-disturb failed\n");
  }
  return G_SOURCE_REMOVE;
}

void free_dnd_timer(gpointer data) { delete static_cast<std::pair<fw::App*, std::uint64_t>*>(data); }

}  // namespace

// ---- MenuHandle --------------------------------------------------------------

MenuHandle::MenuHandle(std::string text, bool enabled, bool checked)
    : text_(std::move(text)), enabled_(enabled), checked_(checked) {}

void MenuHandle::attach(GtkWidget* widget, unsigned long activate_handler) {
  widget_.reset(GTK_WIDGET(g_object_ref(widget)));
  activate_handler_ = activate_handler;
}

// A handle with no widget only records the text.
fw::Result<void> MenuHandle::set_text(const std::string& text) {
  if (widget_ && !GTK_IS_MENU_ITEM(widget_.get())) return fw::fail("Menu error: the entry has no text");
  if (widget_) set_item_label(widget_.get(), text);
  text_ = text;
  return fw::ok();
}

fw::Result<void> MenuHandle::set_enabled(bool enabled) {
  if (widget_) gtk_widget_set_sensitive(widget_.get(), enabled);
  enabled_ = enabled;
  return fw::ok();
}

// Without a widget only checked_ changes, and then every entry is accepted.
fw::Result<void> MenuHandle::set_checked(bool checked) {
  if (widget_) {
    if (!GTK_IS_CHECK_MENU_ITEM(widget_.get())) return fw::fail("Menu error: the entry is not a check item");
    // GTK activates a check item when its state is set, which would run the
    // menu handler as if the user had clicked; hold the handler back.
    if (activate_handler_) g_signal_handler_block(widget_.get(), activate_handler_);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget_.get()), checked);
    if (activate_handler_) g_signal_handler_unblock(widget_.get(), activate_handler_);
  }
  checked_ = checked;
  return fw::ok();
}

// The file is removed first, because g_rmdir removes only an empty directory.
TrayIcon::~TrayIcon() {
  if (!icon_directory.empty()) {
    g_unlink((icon_directory + "/tarnivelle-tray.png").c_str());
    g_rmdir(icon_directory.c_str());
  }
}

// ---- The menu model ------------------------------------------------------------

std::vector<MenuEntry> menu_model(bool autostart_on, bool global_shortcut_on, bool quick_switcher_on) {
  using K = EntryKind;
  // The status submenu starts with the same text tray_set_status builds for code 0 with no label.
  const std::string status_text = surfaces_policy::menu_label(surfaces_policy::status_menu_text(0, ""));
  // Each entry is {id, kind, text, accelerator, enabled, checked, children}. The ids must match
  // those that setup_tray looks up and that on_menu_entry dispatches on. "unread" starts disabled
  // until tray_set_summary gives it a label.
  return {
      {"open", K::Item, "Open Tarnivelle", "CmdOrCtrl+O", true, false, {}},
      {"widget", K::Item, "Mini chat window", "CmdOrCtrl+Shift+L", true, false, {}},
      {"unread", K::Item, "No unread messages", "", false, false, {}},
      {"", K::Separator, "", "", true, false, {}},
      {"status",
       K::Submenu,
       status_text,
       "",
       true,
       false,
       {
           {"status_active", K::CheckItem, "Active", "", true, true, {}},
           {"status_away", K::CheckItem, "Away", "", true, false, {}},
           {"status_custom", K::Item, "Set a custom status\u2026", "", true, false, {}},
       }},
      {"dnd",
       K::Submenu,
       "Do not disturb",
       "",
       true,
       false,
       {
           {"dnd_60", K::Item, "For 1 hour", "", true, false, {}},
           {"dnd_480", K::Item, "For 8 hours", "", true, false, {}},
           {"dnd_on", K::Item, "Until I turn it off", "", true, false, {}},
           {"dnd_off", K::Item, "Turn off", "", true, false, {}},
       }},
      {"autostart", K::CheckItem, "Start at login", "", true, autostart_on, {}},
      {"global_shortcut", K::CheckItem, "Mini window shortcut in other apps", "", true, global_shortcut_on, {}},
      {"quick_switcher_shortcut",
       K::CheckItem,
       "Quick switcher shortcut in other apps",
       "",
       true,
       quick_switcher_on,
       {}},
      {"quick_switcher_change", K::Item, "Change quick switcher shortcut\u2026", "", true, false, {}},
      {"updates", K::Item, "Check for updates", "", true, false, {}},
      {"", K::Separator, "", "", true, false, {}},
      {"quit", K::Item, "Quit", "CmdOrCtrl+Q", true, false, {}},
  };
}

// Example: "CmdOrCtrl+Shift+L" becomes "Ctrl+Shift+L", and an empty text gives an empty result.
std::string display_accelerator(const std::string& accelerator) {
  std::string out;
  std::string_view rest = accelerator;
  while (!rest.empty()) {
    const auto plus = rest.find('+');
    std::string_view part = rest.substr(0, plus);
    if (!out.empty()) out += '+';
    out += (part == "CmdOrCtrl" || part == "CommandOrControl") ? std::string_view("Ctrl") : part;
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  return out;
}

// ---- Building the tray -------------------------------------------------------------

fw::Result<void> setup_tray(fw::App& app) {
  auto toggles = std::make_shared<Toggles>();
  Built built;
  g_autoptr(GtkAccelGroup) accel_group = gtk_accel_group_new();
  // The check items start from the current settings.
  auto menu =
      build_menu(menu_model(autostart::is_enabled(), shortcut::is_enabled(app), shortcut::quick_switcher_enabled(app)),
                 accel_group, app, toggles, built);
  if (!menu) return fw::fail(menu.error());
  g_object_ref_sink(*menu);  // owned here until the indicator holds it

  // operator[] yields an empty handle for any id the model lacks.
  toggles->autostart = built.by_id["autostart"];
  toggles->global_shortcut = built.by_id["global_shortcut"];
  toggles->quick_switcher = built.by_id["quick_switcher_shortcut"];

  auto state = std::make_shared<TrayState>();
  state->unread_item = built.by_id["unread"];
  state->dnd_menu = built.by_id["dnd"];
  state->status_menu = built.by_id["status"];
  state->status_active_item = built.by_id["status_active"];
  state->status_away_item = built.by_id["status_away"];
  state->quick_switcher_item = built.by_id["quick_switcher_shortcut"];
  state->autostart_item = built.by_id["autostart"];
  // The state is registered before the indicator is created, so its handles are reachable through
  // app.state even if a later step returns an error.
  app.manage<TrayState>(state);

  auto lib = indicator_lib();
  if (!lib) {
    // Drops the reference taken by the sink above.
    g_object_unref(*menu);
    return fw::fail(lib.error());
  }
  auto icon = std::make_shared<TrayIcon>();
  icon->tooltip = "Tarnivelle";
  const auto& rgba = app.context().default_icon_rgba;
  std::string icon_name;
  // Only a 32x32 RGBA icon, 4096 bytes, is written. Otherwise the icon name stays empty and no
  // theme path is set.
  if (rgba.size() == 32 * 32 * 4) {
    auto directory = write_icon(rgba);
    if (!directory) {
      g_object_unref(*menu);
      return fw::fail(directory.error());
    }
    icon->icon_directory = *directory;
    // The file name written by write_icon without its extension, so the theme path lookup finds
    // it.
    icon_name = "tarnivelle-tray";
  }
  void* indicator = (*lib)->create("tarnivelle", icon_name.c_str(), IndicatorLib::kCategoryApplicationStatus);
  if (!indicator) {
    g_object_unref(*menu);
    return fw::fail("Tray error: cannot create the tray icon");
  }
  icon->indicator = indicator;
  if (!icon->icon_directory.empty()) (*lib)->set_icon_theme_path(indicator, icon->icon_directory.c_str());
  (*lib)->set_title(indicator, icon->tooltip.c_str());
  (*lib)->set_menu(indicator, GTK_MENU(*menu));
  // A middle click on the icon is the click that the indicator protocol
  // reports to the program; it brings the main window forward like "open".
  if ((*lib)->set_secondary_activate_target && built.by_id["open"])
    (*lib)->set_secondary_activate_target(indicator, built.by_id["open"]->widget());
  (*lib)->set_status(indicator, IndicatorLib::kStatusActive);
  // Drops this function's reference now that set_menu has been given the menu.
  g_object_unref(*menu);
  app.manage<TrayIcon>(icon);
  return fw::ok();
}

// Does nothing before setup_tray has managed a TrayIcon. Once one exists, the text is kept even
// when the library failed to load.
void set_tooltip(fw::App& app, const std::string& text) {
  auto icon = app.state<TrayIcon>();
  if (!icon) return;
  icon->tooltip = text;
  auto lib = indicator_lib();
  if (lib && icon->indicator) (*lib)->set_title(icon->indicator, text.c_str());
}

// ---- Actions ---------------------------------------------------------------------------

void show_main(fw::App& app) {
  fw::Window* window = app.get_window(tv::labels::kMain);
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

// Any id not listed here does nothing.
void on_menu_entry(fw::App& app, const Toggles& toggles, const std::string& id) {
  if (id == "open") {
    show_main(app);
  } else if (id == "widget") {
    (void)widget::toggle(app);
  } else if (id == "unread") {
    show_main(app);
    // The target is copied under the mutex and emitted after it is released.
    std::optional<std::string> target;
    if (auto state = app.state<TrayState>()) {
      std::lock_guard lock(state->open_target_mutex);
      target = state->open_target;
    }
    // With no target, the click only brings the main window forward.
    if (target) emit(app, std::string(tv::events::kTrayOpenWorkspace), *target);
  } else if (id == "status_active") {
    request_status(app, "active");
  } else if (id == "status_away") {
    request_status(app, "away");
  } else if (id == "status_custom") {
    show_main(app);
    emit(app, std::string(tv::events::kTrayStatusCustom), nullptr);
  } else if (id == "dnd_60") {
    // The minutes set the timer length: 0 means until it is turned off, and nullopt turns it off.
    set_dnd(app, 60, "1h");
  } else if (id == "dnd_480") {
    set_dnd(app, 480, "8h");
  } else if (id == "dnd_on") {
    set_dnd(app, 0, "on");
  } else if (id == "dnd_off") {
    set_dnd(app, std::nullopt, "");
  } else if (id == "autostart") {
    toggle(toggles.autostart, autostart::is_enabled(), [](bool on) { return autostart::set_enabled(on); });
    // The main page's app menu shows the setting too: it reads it again.
    emit(app, std::string(tv::events::kTrayAutostart), nullptr);
  } else if (id == "global_shortcut") {
    toggle(toggles.global_shortcut, shortcut::is_enabled(app), [&](bool on) { return shortcut::set_enabled(app, on); });
  } else if (id == "quick_switcher_shortcut") {
    toggle(toggles.quick_switcher, shortcut::quick_switcher_enabled(app),
           [&](bool on) { return shortcut::set_quick_switcher_enabled(app, on); });
  } else if (id == "quick_switcher_change") {
    show_main(app);
    emit(app, std::string(tv::events::kTrayShortcutSettings), nullptr);
  } else if (id == "updates") {
    show_main(app);
    emit(app, std::string(tv::events::kTrayCheckUpdates), nullptr);
  } else if (id == "quit") {
    app.exit(0);
  }
}

// The setting is read back after the change, so the check mark shows the real state even when the
// change failed. On success the function returns that state.
fw::Result<bool> set_start_at_login(TrayState& state, bool on) {
  auto changed = autostart::set_enabled(on);
  const bool now = autostart::is_enabled();
  if (state.autostart_item) (void)state.autostart_item->set_checked(now);
  if (!changed) return fw::fail(changed.error());
  return now;
}

// ---- Status and unread summary ------------------------------------------------------------

fw::Result<void> tray_set_status(TrayState& state, const std::string& kind, const std::optional<std::string>& label) {
  // Codes: 0 active, 1 away, 2 custom. An unknown kind fails before anything changes.
  std::uint8_t code;
  if (kind == "active") code = 0;
  else if (kind == "away") code = 1;
  else if (kind == "custom") code = 2;
  else return fw::fail("unknown status");

  const std::string cleaned = surfaces_policy::clean_label(label.value_or(""));
  const std::string text = surfaces_policy::status_menu_text(code, cleaned);
  // If the submenu text cannot be set, the stored kind and the marks stay as they were.
  if (auto r = state.status_menu->set_text(surfaces_policy::menu_label(text)); !r) return r;
  {
    std::lock_guard lock(state.status_kind_mutex);
    state.status_kind = code;
  }
  (void)state.status_active_item->set_checked(code == 0);
  (void)state.status_away_item->set_checked(code == 1);
  return fw::ok();
}

fw::Result<void> tray_set_summary(TrayState& state, const std::optional<std::string>& label,
                                  const std::optional<std::string>& workspace_id) {
  // No label gives the default text and a disabled entry. A label enables the entry, and a click
  // then opens workspace_id.
  if (auto r = state.unread_item->set_text(label ? *label : std::string("No unread messages")); !r) return r;
  if (auto r = state.unread_item->set_enabled(label.has_value()); !r) return r;
  std::lock_guard lock(state.open_target_mutex);
  state.open_target = workspace_id;
  return fw::ok();
}

// The request is emitted first, and the marks are then put back to the last confirmed kind. They
// move only when the page answers through tray_set_status.
void request_status(fw::App& app, const std::string& requested) {
  emit(app, std::string(tv::events::kTraySetStatus), nlohmann::json{{"state", requested}});
  auto state = app.state<TrayState>();
  if (!state) return;
  std::uint8_t kind;
  {
    std::lock_guard lock(state->status_kind_mutex);
    kind = state->status_kind;
  }
  // The click may have moved a check mark; the marks follow only the status
  // the main page has confirmed.
  (void)state->status_active_item->set_checked(kind == 0);
  (void)state->status_away_item->set_checked(kind == 1);
}

// ---- Do-not-disturb ------------------------------------------------------------------------

std::uint64_t now_ms() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  // A clock set before the epoch reads as 0.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(since).count());
}

// Example: 60 minutes at now = 1,000,000 gives 1,000,000 + 3,600,000 = 4,600,000. nullopt gives 0
// (off).
std::uint64_t dnd_deadline(std::optional<std::uint64_t> minutes, std::uint64_t now) {
  if (!minutes) return 0;
  if (*minutes == 0) return kDndForever;
  // A deadline that would reach the largest value would read as "until
  // turned off"; stop just short of it.
  const std::uint64_t limit = kDndForever - 1;
  // The check divides instead of multiplying, so now + minutes * 60000 is never computed when it
  // could pass the limit.
  if (*minutes > (limit - now) / 60000) return limit;
  return now + *minutes * 60000;
}

nlohmann::json dnd_payload(const std::string& label, std::uint64_t deadline) {
  nlohmann::json payload = nlohmann::json::object();
  // Off gives {"label":null} with no "until".
  if (deadline == 0) {
    payload["label"] = nullptr;
  } else {
    payload["label"] = label;
    payload["until"] = deadline;  // an unsigned JSON number, written out in full
  }
  return payload;
}

std::string dnd_menu_text(const std::string& label, std::uint64_t deadline) {
  // Example: label "1h" with a deadline gives "Do not disturb · 1h".
  return deadline == 0 ? std::string("Do not disturb") : "Do not disturb" + std::string(kDot) + label;
}

void set_dnd(fw::App& app, std::optional<std::uint64_t> minutes, const std::string& label) {
  const std::uint64_t deadline = dnd_deadline(minutes, now_ms());
  // The deadline is stored before any timer starts, so an earlier timer that fires later sees a
  // different value.
  DND_UNTIL.store(deadline);
  if (auto state = app.state<TrayState>()) (void)state->dnd_menu->set_text(dnd_menu_text(label, deadline));
  emit(app, std::string(tv::events::kTrayDnd), dnd_payload(label, deadline));
  if (minutes && *minutes > 0) {
    // A main-loop timer rather than a sleeping thread: it ends with the run
    // loop, and it compares the deadline before it turns anything off.
    const std::uint64_t seconds = *minutes * 60;
    // The interval is clamped to the largest guint.
    const guint interval = seconds > G_MAXUINT ? G_MAXUINT : static_cast<guint>(seconds);
    // Each timer gets its own heap pair holding the app and this deadline, which free_dnd_timer
    // deletes once the source is removed.
    g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, interval, on_dnd_timer,
                               new std::pair<fw::App*, std::uint64_t>(&app, deadline), free_dnd_timer);
  }
}

void expire_dnd(fw::App& app, std::uint64_t deadline) {
  // Example: 1 hour sets deadline D1, then 8 hours sets D2. When the 1-hour timer fires, D1
  // differs from D2 and nothing happens. The same holds after a manual turn-off, which stores 0.
  if (DND_UNTIL.load() != deadline) return;
  // Turns off as "Turn off" does: deadline 0, plain menu text, and a null label in the event.
  set_dnd(app, std::nullopt, "");
}

}  // namespace tray
