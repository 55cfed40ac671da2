/*
 * Checks the table that tv::permission_table() builds against key lists written out here: each
 * command key is admitted exactly for its window labels, only for local pages, with no webview
 * patterns or scopes, and only under its exact name. It also pins which keys are granted twice or
 * to both window groups, what stays refused, the opener's link scope, and that the application
 * commands match tv::command_table().
 */
#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands.hpp"
#include "fw/acl.hpp"
#include "permissions.hpp"

namespace {

using fw::acl::Caller;

// The admitted keys, written out independently of config/permissions.cpp:
// "owner: command command …" per line; owner "app" holds the bare names.
const char* const kMainWindowKeys = R"(
app: version name framework_version identifier bundle_type register_listener remove_listener supports_multiple_windows
event: listen unlisten emit emit_to
image: new from_bytes from_path rgba size
menu: new append prepend insert remove remove_at items get popup create_default set_as_app_menu set_as_window_menu text set_text is_enabled set_enabled set_accelerator set_as_windows_menu_for_nsapp set_as_help_menu_for_nsapp is_checked set_checked set_icon
path: resolve_directory resolve normalize join dirname extname basename is_absolute
resources: close
tray: new get_by_id remove_by_id set_icon set_menu set_tooltip set_title set_visible set_temp_dir_path set_icon_as_template set_icon_with_as_template set_show_menu_on_left_click
webview: get_all_webviews webview_position webview_size internal_toggle_devtools
window: get_all_windows scale_factor inner_position outer_position inner_size outer_size is_fullscreen is_minimized is_maximized is_focused is_decorated is_resizable is_maximizable is_minimizable is_closable is_visible is_enabled title current_monitor primary_monitor monitor_from_point available_monitors cursor_position theme is_always_on_top activity_name scene_identifier internal_toggle_maximize start_dragging set_theme
deep-link: get_current
notification: is_permission_granted request_permission notify register_action_types register_listener cancel get_pending remove_active get_active check_permissions show batch list_channels delete_channel create_channel permission_state
opener: open_url reveal_item_in_dir
process: exit restart
store: load get_store set get has delete clear reset keys values entries length reload save
updater: check download install download_and_install
-: add_workspace autostart_get autostart_set build_app_header check_vorn_permissions clear_app_data get_workspaces login_success notify on_logout open_external open_popout_window open_system_settings quick_switcher_enable quick_switcher_get quick_switcher_set remove_workspace reorder_workspaces request_vorn_permission session_log set_badge set_clipboard set_screenshot_protection set_workspace_muted set_workspace_notify switch_workspace take_shell_notes theme_loaded toggle_widget tray_set_status tray_set_summary update_unread update_workspace_tokens vorn_end_call vorn_recording_started vorn_recording_stopped vorn_start_call webinar_promote_audio widget_hide widget_minimize widget_open_full window_close window_maximize window_minimize
)";

// The grants of windows whose label starts with popout-; five of these keys are also in the main
// window list, which the total of 179 relies on.
const char* const kPopoutKeys = R"(
window: set_theme
-: build_app_header get_workspace_session login_success open_external open_popout_window popout_request_signout
)";

// Turns "owner: a b" lines into keys: owner - gives the bare command, any other owner gives
// plugin:owner|command. Every non-empty line must hold ": ".
std::set<std::string> parse_keys(const char* text) {
  std::set<std::string> keys;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    auto colon = line.find(": ");
    std::string owner = line.substr(0, colon);
    std::istringstream words(line.substr(colon + 2));
    std::string command;
    while (words >> command) keys.insert(owner == "-" ? command : "plugin:" + owner + "|" + command);
  }
  return keys;
}

// Calls the table's check with the label as both window and webview label; a local caller comes
// from the app origin, any other from a remote https page.
bool admitted(const fw::acl::Table& table, const std::string& key, std::string_view label, bool local = true) {
  Caller caller{label, label, local, local ? "app://localhost" : "https://chat.tarnivelle.com"};
  return fw::acl::check(table, key, caller).has_value();
}

// The labels the main grant names exactly.
const std::vector<std::string> kMainLabels = {"main", "widget"};
// Each matches popout-*, including the bare prefix, whose star matches nothing.
const std::vector<std::string> kPopoutLabels = {"popout-team-42-0123456789abcdef01234567", "popout-", "popout-x-y"};
// Near misses of both groups: wrong case, extra or missing characters, blanks, the empty label and
// a bare star must all be refused.
const std::vector<std::string> kStrangerLabels = {"popout",  "Popout-x",  "POPOUT-x", "mainx",   "Main", "MAIN",
                                                  "main ",   " main",     "widgetx",  "Widget",  "",     "*",
                                                  "popou-x", "xpopout-x", "mai",      "widget-x"};

// Every key is tried with every label of all three lists, so a grant that widened to a near-miss
// label or left a label out fails here.
TEST(PermissionTable, AdmitsExactlyTheGrantedKeysPerLabel) {
  const auto table = tv::permission_table();
  const auto main_keys = parse_keys(kMainWindowKeys);
  const auto popout_keys = parse_keys(kPopoutKeys);
  // Guards the hand-written lists themselves before they are compared with the table.
  ASSERT_EQ(main_keys.size(), 177u);
  ASSERT_EQ(popout_keys.size(), 7u);

  std::set<std::string> all_keys;
  for (const auto& [key, entries] : table.allowed) all_keys.insert(key);
  std::set<std::string> expected = main_keys;
  expected.insert(popout_keys.begin(), popout_keys.end());
  EXPECT_EQ(all_keys, expected);
  // 177 main keys plus 7 popout keys, five of them shared, give 179 distinct keys.
  EXPECT_EQ(all_keys.size(), 179u);
  EXPECT_TRUE(table.denied.empty());
  EXPECT_TRUE(table.app_manifest);

  std::size_t main_count = 0, popout_count = 0;
  for (const auto& key : all_keys) {
    SCOPED_TRACE(key);
    const bool for_main = main_keys.count(key) > 0;
    const bool for_popout = popout_keys.count(key) > 0;
    // Adding the bools counts the keys of each list, checked against the list sizes after the
    // loop.
    main_count += for_main;
    popout_count += for_popout;
    for (const auto& label : kMainLabels) EXPECT_EQ(admitted(table, key, label), for_main) << label;
    for (const auto& label : kPopoutLabels) EXPECT_EQ(admitted(table, key, label), for_popout) << label;
    for (const auto& label : kStrangerLabels) EXPECT_FALSE(admitted(table, key, label)) << label;
    // A page of the chat service is refused everything, in every window.
    for (const auto& label : {"main", "widget", "popout-x-y"}) EXPECT_FALSE(admitted(table, key, label, false));
    // Names must match exactly.
    for (const auto& label : {"main", "popout-x-y"}) {
      // A key with a trailing or leading blank, or in upper case, must miss, so lookups compare
      // names exactly.
      EXPECT_FALSE(admitted(table, key + " ", label));
      EXPECT_FALSE(admitted(table, " " + key, label));
      std::string upper = key;
      std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
      EXPECT_FALSE(admitted(table, upper, label));
    }
  }
  EXPECT_EQ(main_count, 177u);
  EXPECT_EQ(popout_count, 7u);
}

// Every entry is for local callers and restricts only by window label.
TEST(PermissionTable, EveryEntryIsLocalWithoutScopeOrWebviewPatterns) {
  for (const auto& [key, entries] : tv::permission_table().allowed) {
    for (const auto& entry : entries) {
      EXPECT_EQ(entry.context, fw::acl::Context::Local) << key;
      EXPECT_TRUE(entry.webview_patterns.empty()) << key;
      EXPECT_FALSE(entry.scope.has_value()) << key;
    }
  }
}

TEST(PermissionTable, CommandsInBothGrantsAndDoubledEntries) {
  const auto table = tv::permission_table();
  using Patterns = std::vector<std::vector<std::string>>;
  auto patterns_of = [&](const std::string& key) {
    Patterns out;
    // One pattern list per entry, in the table's order.
    for (const auto& entry : table.allowed.at(key)) out.push_back(entry.window_patterns);
    return out;
  };
  const std::vector<std::string> main{"main", "widget"}, popout{"popout-*"};
  for (const char* key : {"plugin:notification|is_permission_granted", "plugin:notification|notify",
                          "plugin:notification|request_permission", "plugin:window|internal_toggle_maximize"}) {
    // These four are granted twice with the same main labels; check() returns every matching
    // entry, so a widget caller gets two.
    EXPECT_EQ(patterns_of(key), (Patterns{main, main})) << key;
    auto admitted_entries = fw::acl::check(table, key, Caller{"widget", "widget", true, "app://localhost"});
    ASSERT_TRUE(admitted_entries.has_value());
    EXPECT_EQ(admitted_entries->size(), 2u);
  }
  // Keys in both grants carry one main entry followed by one popout entry.
  for (const char* key :
       {"build_app_header", "login_success", "open_external", "open_popout_window", "plugin:window|set_theme"})
    EXPECT_EQ(patterns_of(key), (Patterns{main, popout})) << key;
  // Keys that only the popout grant names.
  for (const char* key : {"get_workspace_session", "popout_request_signout"})
    EXPECT_EQ(patterns_of(key), (Patterns{popout})) << key;
  std::size_t doubled = 0;
  for (const auto& [key, entries] : table.allowed)
    doubled += entries.size() == 2 && entries[0].window_patterns == entries[1].window_patterns;
  EXPECT_EQ(doubled, 4u);
}

TEST(PermissionTable, RefusesWhatNoGrantNames) {
  const auto table = tv::permission_table();
  // Plugin commands left out of both grants, an unknown name, and keys with an empty plugin or
  // command part.
  for (const char* key :
       {"plugin:global-shortcut|register", "plugin:global-shortcut|is_registered", "plugin:opener|open_path",
        "plugin:deep-link|register", "plugin:deep-link|is_registered", "plugin:window|close", "plugin:window|set_size",
        "plugin:window|create", "plugin:window|set_title", "plugin:app|exit", "plugin:app|app_hide",
        "plugin:webview|create_webview_window", "plugin:webview|print", "nonexistent", "plugin:window|",
        "plugin:|notify", ""}) {
    for (const char* label : {"main", "widget", "popout-x-y"}) EXPECT_FALSE(admitted(table, key, label)) << key;
  }
  // The refusal message names the full key.
  EXPECT_EQ(fw::acl::refusal_text("plugin:window|close"), "Command plugin:window|close not allowed by ACL");
}

TEST(PermissionTable, OpenerScopeAllowsWebMailAndPhoneLinks) {
  const auto table = tv::permission_table();
  // opener is the only plugin with a global scope.
  ASSERT_EQ(table.global_scopes.size(), 1u);
  const auto& opener = table.global_scopes.at("opener");
  // The allow patterns are compared in order, so reordering the table's list fails this test.
  EXPECT_EQ(opener.allow, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(opener.deny.empty());
}

// The grant and the command table name the same 46 application commands.
TEST(PermissionTable, GrantsEveryApplicationCommandOfTheCommandTable) {
  const auto table = tv::permission_table();
  std::set<std::string> granted, commands;
  for (const auto& [key, entries] : table.allowed)
    if (key.rfind("plugin:", 0) != 0) granted.insert(key);
  for (const auto& info : tv::command_table()) commands.insert(std::string(info.name));
  EXPECT_EQ(commands.size(), 46u);
  EXPECT_EQ(granted, commands);
}

}  // namespace
