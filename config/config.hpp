// The compiled-in configuration of the program.
#pragma once

#include <memory>

#include "fw/assets.hpp"
#include "fw/context.hpp"
#include "install_names.hpp"

namespace tv::config {

inline constexpr const char* kProductName = "Tarnivelle";
inline constexpr const char* kVersion = "1.2.0";
inline constexpr const char* kIdentifier = "com.tarnivelle.desktop";
inline constexpr const char* kPackageName = "murvel-desktop";
inline constexpr const char* kDescription = "Tarnivelle Desktop App";
// kDesktopEntry and kIconName, the installed names: install_names.hpp.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: https: http:; connect-src 'self' ipc://localhost https: http: wss: ws:; "
    "frame-src https: http:; font-src 'self' data:; media-src 'self' blob: https: http: mediastream:; "
    "frame-ancestors 'none'";

// Semantic version of the package, parsed from kVersion.
struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::string pre, build;
};
SemVer package_version();

// The main window: label "main", index.html, 1200x800, min 800x600, centred,
// undecorated, hidden until start-up shows it.
fw::WindowConfig main_window();

// The plugin settings by plugin key.
nlohmann::json plugin_settings();

}  // namespace tv::config

namespace run {

// The configuration constructor: builds the whole application context around
// the embedded asset table. Reads nothing; runs once, on the configuration
// thread.
fw::Context inner(std::unique_ptr<fw::AssetTable> assets);

}  // namespace run
