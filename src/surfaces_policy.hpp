// Rules between texts from the pages or the user and the desktop's native
// surfaces: tray menu labels, the status submenu's text, and the check and
// normal form of a quick-switcher hot-key text.
//
// Pure functions: no state, no input or output; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fw/result.hpp"

namespace surfaces_policy {

// The sentences shown to the user when a hot-key text is refused.
inline constexpr std::string_view kTooLong = "That shortcut is too long";
inline constexpr std::string_view kBadKey = "That key can't be used";
inline constexpr std::string_view kOneKey = "Use one key plus modifiers";
inline constexpr std::string_view kNoKey = "Add a key after the modifiers";
inline constexpr std::string_view kSuper = "Windows and Super key combos belong to the system";
inline constexpr std::string_view kNeedModifiers = "Use Ctrl or Cmd with Shift or Alt";
inline constexpr std::string_view kMiniWindowKey = "That shortcut opens the mini chat window";
inline constexpr std::string_view kReserved = "The system or other apps use that shortcut";

// Longest label kept, in code points.
inline constexpr std::size_t kLabelLimit = 80;
// Longest accelerator text accepted, in bytes.
inline constexpr std::size_t kAcceleratorLimit = 40;

// The text shown on a menu entry (unchanged on this desktop).
std::string menu_label(std::string_view text);

// Control and direction-control characters become spaces, white space runs
// collapse to one space, both ends are trimmed, and the result is cut to 80
// code points (the cut may leave one trailing space).
std::string clean_label(std::string_view text);

// "Status · Active" (kind 0), "Status · Away" (kind 1), otherwise
// "Status · <cleaned label>" or "Status · Custom" when that is empty.
std::string status_menu_text(std::uint8_t kind, std::string_view label);

// The accelerator in normal form ("CmdOrCtrl+Ctrl+Alt+Shift+<key>", present
// modifiers only), or one of the refusal sentences above.
fw::Result<std::string> validate_accelerator(std::string_view text);

}  // namespace surfaces_policy
