// Commands through which the pages act on the main window and the desktop:
// the title-bar buttons, title, launcher badge and tray tooltip, screen-capture
// protection, clipboard, external links, and the unread count and theme colour
// kept in the workspace store.
//
// Every command that acts on a window acts on the window labelled "main",
// whichever window called; a missing main window is no error. All handlers
// run on the main thread inside the command dispatch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fw/app.hpp"
#include "fw/result.hpp"

namespace bridge {

inline constexpr std::string_view kRefusedLink = "Refused: only http(s), mailto and tel links open externally";
inline constexpr std::string_view kNoSystemSettings = "No system settings page on this OS";

// ---- Pure rules ---------------------------------------------------------

// "<name>[ (<n>|99+)][ · Recording]"; the name is "Tarnivelle" when none is
// given (an empty one is kept as it is).
std::string title_text(std::uint32_t total, const std::optional<std::string>& app_name, bool recording);

// True when the link, with leading Unicode white space dropped and ASCII
// letters lower-cased, begins with "https://", "http://", "mailto:" or "tel:".
bool opens_externally(std::string_view url);

// ---- Commands -----------------------------------------------------------

fw::Result<void> theme_loaded(fw::App& app, const std::string& primary_color);
fw::Result<void> window_close(fw::App& app);
fw::Result<void> window_minimize(fw::App& app);
fw::Result<void> window_maximize(fw::App& app);
fw::Result<void> set_screenshot_protection(fw::App& app, bool enabled);
fw::Result<void> open_system_settings(fw::App& app, const std::string& pane);
fw::Result<void> open_external(fw::App& app, const std::string& url);
fw::Result<void> set_clipboard(fw::App& app, const std::string& text);
// `app_name` is accepted for the page's convenience and not used. `id` names
// the workspace whose chat counted (from the main window only, the active
// one when absent).
fw::Result<void> update_unread(fw::App& app, std::string_view window_label, std::uint32_t count,
                               const std::optional<std::string>& app_name,
                               const std::optional<std::string>& id = std::nullopt);
fw::Result<void> set_badge(fw::App& app, std::uint32_t total, const std::optional<std::string>& app_name,
                           std::optional<bool> recording);

}  // namespace bridge
