// Pop-out conversation windows.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "fw/app.hpp"

namespace popout {

// Sends a close request to every window whose label begins "popout-",
// queued to the run loop so the windows close after the call returns.
void close_all(fw::App& app);

// ---------------------------------------------------------------------------
// Labels and closing by link (popout_label.cpp). The workspace code relies on
// these: a pop-out window is labelled "popout-" + link code + "-" +
// conversation id, and the ownership rule reads the link code back from it.
// ---------------------------------------------------------------------------

// True for exactly 24 ASCII hexadecimal digits, in either case.
bool is_object_id(std::string_view text);

// The link code inside a pop-out label, or none: the label must begin
// "popout-", the rest is split at its last "-", the part before must be 1 to 64
// of A-Z, a-z, 0-9, "-" and "_", and the part after an object id.
std::optional<std::string> link_of_label(std::string_view label);

// Asks every open window whose label yields `link_code` to close. The requests
// are queued to the main loop, so the windows close after this returns.
// Returns how many requests were queued. Main thread.
std::size_t close_for_link(fw::App& app, const std::string& link_code);

// --- end of the label block -------------------------------------------------

}  // namespace popout
