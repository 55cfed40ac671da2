// Interim: replaced by src/shortcut.cpp and src/tray.cpp (delete this file
// when they land). Set-up succeeds having registered nothing.
#include "fw/app.hpp"
namespace shortcut {
fw::Result<void> setup(fw::App&) { return fw::ok(); }
void teardown(fw::App&) {}
}  // namespace shortcut
namespace tray {
fw::Result<void> setup_tray(fw::App&) { return fw::ok(); }
}  // namespace tray
