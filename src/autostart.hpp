// Start at login: an XDG autostart desktop entry. The file is the state: it
// is looked at afresh on every question and nothing is kept in memory.
//
// Threads: any; the latest writer wins.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fw/result.hpp"

namespace autostart {

inline constexpr const char* kProductName = "Tarnivelle";
inline constexpr const char* kEntryName = "tarnivelle.desktop";

// "<XDG_CONFIG_HOME or HOME/.config>/autostart/tarnivelle.desktop"; nothing
// when neither variable gives an absolute directory.
std::optional<std::string> entry_path();
// The same from given variable values (null: unset).
std::optional<std::string> entry_path_from(const char* xdg_config_home, const char* home);

// True when something exists at the entry path (symbolic links followed).
bool is_enabled();
// Writes the entry (on) or removes it (off).
fw::Result<void> set_enabled(bool on);

// The five-line entry for this executable path; refused when the path cannot
// be written as one line of a desktop entry.
fw::Result<std::string> entry_text(std::string_view executable);

}  // namespace autostart
