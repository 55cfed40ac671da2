// Interim start-up hooks, replaced module by module as the modules land.
// Each is the smallest honest version: it does nothing and reports success.
#include <webkit2/webkit2.h>

#include <string_view>

#include "fw/app.hpp"

namespace shortcut {
fw::Result<void> setup(fw::App&) { return fw::ok(); }
void teardown(fw::App&) {}
}  // namespace shortcut
namespace tray {
fw::Result<void> setup_tray(fw::App&) { return fw::ok(); }
}  // namespace tray
namespace webview_permissions::linux {
void install(WebKitWebView*) {}
}  // namespace webview_permissions::linux
namespace tv {
bool dispatch(fw::Invoke&) { return false; }
}  // namespace tv
