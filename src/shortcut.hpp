// The two system-wide hot keys: Ctrl+Shift+L for the mini chat window and the
// user's quick-switcher key (default "CmdOrCtrl+Shift+K"), their settings in
// "settings.json", and the page commands of the shortcut dialog.
//
// Threads: main thread only. The hot-key handler runs there too (the
// global-shortcut plugin delivers key events through the main loop); QS_ID is
// an atomic all the same, so nothing breaks if that ever changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fw/app.hpp"
#include "fw/plugins/global_shortcut.hpp"
#include "fw/result.hpp"
#include "fw/ts_type.hpp"

namespace shortcut {

inline constexpr const char* kSettingsFile = "settings.json";
inline constexpr const char* kGlobalShortcutKey = "globalShortcut";
inline constexpr const char* kQuickSwitcherKey = "quickSwitcherShortcut";
inline constexpr const char* kQuickSwitcherEnabledKey = "quickSwitcherShortcutEnabled";
inline constexpr const char* kDefaultQuickSwitcher = "CmdOrCtrl+Shift+K";
inline constexpr const char* kInUse = "Another app is already using that shortcut";

// Control+Shift with the key L.
inline const fw::HotKey kMiniWindowKey{fw::GlobalShortcutPlugin::kControl | fw::GlobalShortcutPlugin::kShift, 30};

// Id of the registered quick-switcher key, 0 while none is registered.
inline std::atomic<std::uint32_t> QS_ID{0};

struct QuickSwitcherSettings {
  std::string accelerator;
  bool enabled = true;
  bool registered = false;
};
// {"accelerator":…,"enabled":…,"registered":…} in this order.
void to_json(nlohmann::ordered_json& out, const QuickSwitcherSettings& settings);

// Adds the global-shortcut plugin (as managed state) and registers the keys
// that are switched on; registration failures are only printed.
fw::Result<void> setup(fw::App& app);
// Unregisters every hot key; errors are dropped.
void teardown(fw::App& app);

// The plugin's reading of an accelerator text.
fw::Result<fw::HotKey> parse(std::string_view accelerator);

bool is_enabled(fw::App& app);
fw::Result<void> set_enabled(fw::App& app, bool on);
bool quick_switcher_enabled(fw::App& app);
std::string quick_switcher_accelerator(fw::App& app);
fw::Result<void> set_quick_switcher_enabled(fw::App& app, bool on);
// Sets one key of "settings.json" and saves the file at once.
fw::Result<void> persist(fw::App& app, const std::string& key, nlohmann::json value);

// Page commands.
QuickSwitcherSettings quick_switcher_get(fw::App& app);
fw::Result<std::string> quick_switcher_set(fw::App& app, const std::string& accelerator);
fw::Result<void> quick_switcher_enable(fw::App& app, bool on);

// The plugin's handler: a press of the mini-window key toggles the mini
// window; a press of the quick-switcher key raises the main window and emits
// "shortcut://quick-switcher".
void on_hot_key(fw::App& app, std::uint32_t id, fw::HotKeyState state);

}  // namespace shortcut

namespace fw {
template <>
struct TsType<shortcut::QuickSwitcherSettings> {
  static std::string name() { return "QuickSwitcherSettings"; }
  static constexpr std::string_view declaration = R"(export interface QuickSwitcherSettings {
  accelerator: string;
  enabled: boolean;
  registered: boolean;
})";
};
}  // namespace fw
