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
// Sent to every window after a save when the keychain did not take the
// tokens of signed-in workspaces: {"ids": [workspace id, ...], "reason":
// "refused" or "not-answering"}. Refused tokens are held in memory for this
// run only; those of a keychain that is not answering are written when it
// answers, asked again until then.
inline constexpr std::string_view kSessionNotKept = "shell://session-not-kept";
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
