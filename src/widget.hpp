// The mini chat window: a small frameless window that stays above the others
// and shows the active workspace's chat in a compact page. It is built on the
// first toggle and afterwards only shown and hidden, so its page stays loaded;
// its bounds carry over between runs in "widget.json".
//
// Threads: main thread only (command dispatch, tray menu, and the hot key,
// whose handler the framework carries to the main loop).
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "fw/app.hpp"
#include "fw/result.hpp"
#include "fw/window.hpp"

namespace widget {

inline constexpr const char* kStoreFile = "widget.json";

inline constexpr double kDefaultWidth = 380, kMinWidth = 320, kMaxWidth = 900;
inline constexpr double kDefaultHeight = 560, kMinHeight = 420, kMaxHeight = 1200;

// What "widget.json" says about the window, read leniently: each member of
// "bounds" counts only when it is a JSON number.
struct Geometry {
  std::optional<double> x, y;  // used only when both are present
  double w = kDefaultWidth;
  double h = kDefaultHeight;
};
Geometry geometry_from(const nlohmann::json& bounds);

// True when the window is shown afterwards, false when it was hidden.
fw::Result<bool> toggle(fw::App& app);
fw::Result<void> widget_hide(fw::App& app);
fw::Result<void> widget_minimize(fw::App& app);
fw::Result<void> widget_open_full(fw::App& app);

// The mini window goes with the main window: its bounds are kept as on a
// hide and "widget.json" is written, then the window is destroyed. Queued to
// the main loop, behind what is queued already.
void close_with_main(fw::App& app);

// Puts the window's bounds into the store (written by the store's own short
// delay, or by persist).
void save_bounds(fw::Window& window);
// Writes "widget.json" now.
void persist(fw::App& app);

}  // namespace widget
