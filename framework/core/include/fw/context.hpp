// The plain records a program configures the framework with: its windows and
// the application context. No GTK here, so that a configuration can be built
// and tested against the core alone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fw/acl.hpp"
#include "fw/assets.hpp"

namespace fw {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

enum class Theme { Light, Dark };

struct WindowConfig {
  std::string label;
  std::string page = "index.html";  // path under app://localhost/, query allowed
  std::string title;
  double width = 800, height = 600;  // logical pixels
  std::optional<double> min_width, min_height;
  std::optional<double> x, y;  // logical; unset: placed by the WM
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focused = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool maximized = false;
  bool shadow = true;
};

struct Position {
  int x = 0, y = 0;
};
struct Size {
  int width = 0, height = 0;
};

// The compiled-in application context the builder is run with.
struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-domain application id
  std::string content_security_policy;
  std::vector<WindowConfig> windows;                        // created hidden/visible at ready time
  nlohmann::json plugin_config = nlohmann::json::object();  // by plugin key
  acl::Table acl;
  std::unique_ptr<AssetTable> assets;
  // 32x32 RGBA default window icon (4096 bytes), may be empty.
  std::vector<std::uint8_t> default_icon_rgba;
  // Script the opener plugin injects into every page to take over link
  // clicks that should leave the program; empty: none.
  std::string link_click_script;
  // Custom properties of the pages' stylesheets that hold font stacks
  // ("--font-sans"): served narrowed to the families this computer can
  // show (fw/font_stacks.hpp). Empty: stylesheets are served as they are.
  std::vector<std::string> font_stack_properties;
  // Environment variables read by test builds: the test hook's socket path,
  // and "1" to log the first painted frame for the start-up benchmark.
  std::string test_hook_variable;
  std::string first_paint_bench_variable;
  // Names the commands (separated by commas) whose arrival and answer the
  // start-up benchmark wants on stderr; test builds only.
  std::string bench_commands_variable;
  // The environment variable that forces the web views' GL compositing on
  // ("on") or off ("off"); empty: no override.
  std::string rendering_override_env;
};

}  // namespace fw
