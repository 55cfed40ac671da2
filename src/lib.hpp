// Start-up, the run loop and the handlers start-up registers.
#pragma once

#include "fw/app.hpp"

namespace tv {

// Assembles, builds and runs the application; returns the process's exit
// status (fatal start-up errors end the process with 101).
// `assets` and `link_click_script` are the page build's output, which only
// the program itself links.
int run(int argc, char** argv, const fw::EmbeddedAssets& assets, const char* link_click_script);

// Set to "on" or "off", forces the web views' GL compositing either way;
// unset, the program turns it off where drawing would be software and keeps
// the engine's default with a GPU.
inline constexpr const char* kRenderingOverrideEnv = "TARNIVELLE_GL_COMPOSITING";

// The backdrop colour of a window: dark theme -> (14, 13, 12), light or
// unreadable -> white.
fw::Rgba theme_backdrop(const fw::Window& window);

}  // namespace tv
