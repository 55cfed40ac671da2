// The events the program sends to its pages, by name, with the page-side
// type of each payload. Senders use these names; the page wrappers are
// generated from the list.
#pragma once

#include <string_view>
#include <vector>

#include "fw/command_info.hpp"

namespace tv::events {

inline constexpr std::string_view kShellNotes = "shell://notes";
inline constexpr std::string_view kSessionUpdated = "shell://session-updated";
// Sent to the main window whenever what it is told of the keychain changes
// (the reply of "get_workspaces" carries it too): why saved sign-ins are
// still missing, why a sign-in is held in memory only, why the keychain
// still holds a signed-out session, and which sign-ins of the last run were
// not kept. See workspace::KeychainState.
inline constexpr std::string_view kKeychainState = "shell://keychain-state";
// The page-side type of its payload.
inline constexpr std::string_view kKeychainStateType =
    "{ reads: string | null; signIns: string | null; signOuts: string | null; notKept: string[] }";
inline constexpr std::string_view kTrayOpenWorkspace = "tray://open-workspace";
inline constexpr std::string_view kTrayStatusCustom = "tray://status-custom";
inline constexpr std::string_view kTrayShortcutSettings = "tray://shortcut-settings";
inline constexpr std::string_view kTrayCheckUpdates = "tray://check-updates";
inline constexpr std::string_view kTraySetStatus = "tray://set-status";
inline constexpr std::string_view kTrayDnd = "tray://dnd";
// Start at login was switched in the tray; the main page reads it again.
inline constexpr std::string_view kTrayAutostart = "tray://autostart";
inline constexpr std::string_view kQuickSwitcher = "shortcut://quick-switcher";
// Sent by the main page to every window (the mini window reloads on it).
inline constexpr std::string_view kActiveWorkspace = "shell://active-workspace";

// Every event a page can receive, the framework's own included.
const std::vector<fw::EventInfo>& all();

}  // namespace tv::events
