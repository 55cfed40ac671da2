// Pop-out conversation windows.
#pragma once

#include "fw/app.hpp"

namespace popout {

// Sends a close request to every window whose label begins "popout-",
// queued to the run loop so the windows close after the call returns.
void close_all(fw::App& app);

}  // namespace popout
