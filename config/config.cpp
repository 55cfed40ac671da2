/*
 * Builds the configuration the program is compiled with. `package_version` splits `kVersion` into
 * numbers. `main_window` and `plugin_settings` describe the one start-up window and the per-plugin
 * settings. `run::inner` calls both and adds the permission table, the window icon pixels and the
 * embedded asset table, producing a single `fw::Context`.
 */
#include "config.hpp"

#include <cstdlib>

#include "permissions.hpp"
#include "window_labels.hpp"
#include "window_icon.hpp"

namespace tv::config {

// `strtoull` stops at each dot, and `end + 1` steps past it, so "1.2.0" yields major 1, minor 2,
// patch 0. `pre` and `build` are left empty.
SemVer package_version() {
  SemVer v;
  char* end = nullptr;
  const char* p = kVersion;
  v.major = std::strtoull(p, &end, 10);
  v.minor = std::strtoull(end + 1, &end, 10);
  v.patch = std::strtoull(end + 1, &end, 10);
  return v;
}

fw::WindowConfig main_window() {
  fw::WindowConfig w;
  w.label = labels::kMain;
  w.page = "index.html";
  w.title = kProductName;
  w.width = 1200;
  w.height = 800;
  w.min_width = 800;
  w.min_height = 600;
  w.center = true;
  w.resizable = true;
  w.decorations = false;
  w.shadow = true;
  w.visible = false;
  w.focused = true;
  return w;
}

// Plugins whose value is null get no settings. The updater gets an empty endpoint list and an
// empty key.
nlohmann::json plugin_settings() {
  return {
      {"deep-link", {{"desktop", {{"schemes", {"murvel", "tarnivelle"}}}}}},
      {"notification", nullptr},
      {"opener", nullptr},
      {"store", nullptr},
      {"updater", {{"endpoints", nlohmann::json::array()}, {"pubkey", ""}}},
  };
}

}  // namespace tv::config

namespace run {

fw::Context inner(std::unique_ptr<fw::AssetTable> assets) {
  fw::Context context;
  context.product_name = tv::config::kProductName;
  context.version = tv::config::kVersion;
  context.identifier = tv::config::kIdentifier;
  context.content_security_policy = tv::config::kContentSecurityPolicy;
  context.windows = {tv::config::main_window()};
  context.plugin_config = tv::config::plugin_settings();
  context.acl = tv::permission_table();
  // The icon is copied element by element into the context's own RGBA buffer.
  const auto& icon = tv::window_icon_rgba();
  context.default_icon_rgba.assign(icon.begin(), icon.end());
  // The asset table is moved in, so the caller's pointer is null afterwards.
  context.assets = std::move(assets);
#ifndef TV_USER_BUILD
  // The program users run has no test hook, so it names no variable for one.
  context.test_hook_variable = "TARNIVELLE_TEST_HOOK";
#endif
  context.first_paint_bench_variable = "TV_BENCH_FIRST_PAINT";
  context.font_stack_properties = {"--font-display", "--font-sans", "--font-mono"};
  context.bench_commands_variable = "TV_BENCH_COMMANDS";
  return context;
}

}  // namespace run
