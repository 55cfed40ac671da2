// A top-level window with one web view, known by its label.
// All members are main-thread only unless stated otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "fw/context.hpp"
#include "fw/result.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace fw {

class App;

// Event delivered to a window's own page whenever its maximized state
// changes; the payload is the new state (a boolean).
inline constexpr const char* kMaximizedEvent = "fw://window-maximized";

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;
  virtual App& app() const = 0;
  virtual GtkWindow* native_window() const = 0;
  virtual WebKitWebView* webview() const = 0;

  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> minimize() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> maximize() = 0;
  virtual Result<void> unmaximize() = 0;
  virtual Result<void> set_focus() = 0;
  // A close request, as if the user pressed the close button: runs the close
  // handler (which may keep the window), then destroys the window.
  virtual Result<void> close() = 0;
  // Destroys the window without asking its close handler.
  virtual Result<void> destroy() = 0;

  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_focused() const = 0;

  virtual Result<void> set_title(const std::string& title) = 0;
  virtual Result<void> set_background_color(Rgba color) = 0;
  virtual Result<void> set_webview_background_color(Rgba color) = 0;
  // The forced theme, else the desktop's. A new window starts with the theme
  // last forced on any window (kept across runs, see kWindowStore).
  virtual Result<Theme> theme() const = 0;
  // Forces this window's theme (none: follow the desktop's) and keeps it as
  // the theme new windows start with.
  virtual Result<void> set_theme(std::optional<Theme> theme) = 0;
  virtual Result<void> set_always_on_top(bool on) = 0;
  virtual Result<void> set_content_protected(bool on) = 0;

  // Logical (unscaled) coordinates.
  virtual Result<Position> outer_position() const = 0;
  virtual Result<Size> inner_size() const = 0;
  virtual Result<void> set_position(Position p) = 0;
  virtual Result<void> set_size(Size s) = 0;
  virtual double scale_factor() const = 0;

  // Runs a script in the top-level page; the outcome is not awaited.
  virtual void eval(const std::string& script) = 0;
  virtual Result<void> load_page(const std::string& page) = 0;

  // Called on a close request (user or close()); return true to keep the
  // window open (for example to hide it instead).
  std::function<bool(Window&)> on_close_requested;
};

}  // namespace fw
