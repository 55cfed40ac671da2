// The whole table follows from two grants. The main-window grant serves the
// main window and the mini chat window, which always do the same things; the
// pop-out grant serves every conversation window ("popout-" + workspace id +
// "-" + conversation id). Both admit only calls from our own pages, so a chat
// service page shown inside a window can never call a command directly.
//
// Each grant lists its permissions in grant order; a command reached twice in
// one grant keeps two identical entries, exactly as the resolved table holds
// them. Keys are the bare name for application commands and
// "plugin:<owner>|<command>" for framework modules and plugins.
#include "permissions.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

#include "window_labels.hpp"

namespace tv {

namespace {

using fw::acl::GrantEntry;
using fw::acl::Table;

constexpr std::string_view kApplication = "";  // owner of the bare command names

struct Permission {
  std::string_view owner;
  std::initializer_list<std::string_view> commands;
};

// The main-window grant ("main" and "widget").
const std::initializer_list<Permission> kMainWindowGrant = {
    // Default sets of the framework core's modules.
    {"path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
    {"event", {"listen", "unlisten", "emit", "emit_to"}},
    {"window", {"get_all_windows",    "scale_factor",
                "inner_position",     "outer_position",
                "inner_size",         "outer_size",
                "is_fullscreen",      "is_minimized",
                "is_maximized",       "is_focused",
                "is_decorated",       "is_resizable",
                "is_maximizable",     "is_minimizable",
                "is_closable",        "is_visible",
                "is_enabled",         "title",
                "current_monitor",    "primary_monitor",
                "monitor_from_point", "available_monitors",
                "cursor_position",    "theme",
                "is_always_on_top",   "activity_name",
                "scene_identifier",   "internal_toggle_maximize"}},
    {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"app",
     {"version", "name", "framework_version", "identifier", "bundle_type", "register_listener", "remove_listener",
      "supports_multiple_windows"}},
    {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"resources", {"close"}},
    {"menu",
     {"new",
      "append",
      "prepend",
      "insert",
      "remove",
      "remove_at",
      "items",
      "get",
      "popup",
      "create_default",
      "set_as_app_menu",
      "set_as_window_menu",
      "text",
      "set_text",
      "is_enabled",
      "set_enabled",
      "set_accelerator",
      "set_as_windows_menu_for_nsapp",
      "set_as_help_menu_for_nsapp",
      "is_checked",
      "set_checked",
      "set_icon"}},
    {"tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
      "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"}},
    // The window commands the pages need beyond the queries: title-bar
    // dragging, the double-click maximize toggle and the window theme.
    {"window", {"start_dragging", "set_theme", "internal_toggle_maximize"}},
    // Plugins: their default sets, plus three notification commands by name.
    {"deep-link", {"get_current"}},
    {"notification",
     {"is_permission_granted", "request_permission", "notify", "register_action_types", "register_listener", "cancel",
      "get_pending", "remove_active", "get_active", "check_permissions", "show", "batch", "list_channels",
      "delete_channel", "create_channel", "permission_state"}},
    {"notification", {"is_permission_granted", "request_permission", "notify"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"process", {"exit", "restart"}},
    {"store",
     {"load", "get_store", "set", "get", "has", "delete", "clear", "reset", "keys", "values", "entries", "length",
      "reload", "save"}},
    {"updater", {"check", "download", "install", "download_and_install"}},
    // Every application command except the two that only a pop-out may call.
    {kApplication,
     {"add_workspace",
      "autostart_get",
      "autostart_set",
      "build_app_header",
      "check_vorn_permissions",
      "clear_app_data",
      "get_workspaces",
      "login_success",
      "notify",
      "on_logout",
      "open_external",
      "open_popout_window",
      "open_system_settings",
      "quick_switcher_enable",
      "quick_switcher_get",
      "quick_switcher_set",
      "remove_workspace",
      "reorder_workspaces",
      "request_vorn_permission",
      "session_log",
      "set_badge",
      "set_clipboard",
      "set_screenshot_protection",
      "set_workspace_muted",
      "set_workspace_notify",
      "switch_workspace",
      "take_shell_notes",
      "theme_loaded",
      "toggle_widget",
      "tray_set_status",
      "tray_set_summary",
      "update_unread",
      "update_workspace_tokens",
      "vorn_end_call",
      "vorn_recording_started",
      "vorn_recording_stopped",
      "vorn_start_call",
      "webinar_promote_audio",
      "widget_hide",
      "widget_minimize",
      "widget_open_full",
      "window_close",
      "window_maximize",
      "window_minimize"}},
};

// The pop-out grant ("popout-*"): its own session, sign-in and sign-out, the
// app header, links, further pop-outs, and its window theme.
const std::initializer_list<Permission> kPopoutGrant = {
    {kApplication,
     {"build_app_header", "get_workspace_session", "login_success", "open_external", "open_popout_window",
      "popout_request_signout"}},
    {"window", {"set_theme"}},
};

std::string command_key(std::string_view owner, std::string_view command) {
  if (owner == kApplication) return std::string(command);
  std::string key = "plugin:";
  key.append(owner);
  key.push_back('|');
  key.append(command);
  return key;
}

void admit(Table& table, const std::initializer_list<Permission>& grant,
           std::initializer_list<std::string> window_patterns) {
  for (const Permission& permission : grant) {
    for (std::string_view command : permission.commands) {
      GrantEntry entry;
      entry.context = fw::acl::Context::Local;
      entry.window_patterns = window_patterns;
      table.allowed[command_key(permission.owner, command)].push_back(std::move(entry));
    }
  }
}

}  // namespace

Table permission_table() {
  Table table;
  admit(table, kMainWindowGrant, {std::string(labels::kMain), std::string(labels::kWidget)});
  admit(table, kPopoutGrant, {std::string(labels::kPopoutPrefix) + "*"});
  // The opener may open only web, mail and phone links in the desktop's
  // handler; nothing is on its deny list.
  table.global_scopes["opener"] = {{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
  table.app_manifest = true;
  return table;
}

}  // namespace tv
