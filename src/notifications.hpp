// Desktop notifications of the main page, held back while do-not-disturb is
// on (tray::DND_UNTIL).
//
// Threads: main thread. Nothing here waits for the desktop: the notification
// is handed to the notification plugin, which delivers it asynchronously.
#pragma once

#include <cstdint>
#include <string>

#include "fw/app.hpp"
#include "fw/result.hpp"

namespace notifications {

// Success when the notification was handed over or held back; "Notification
// error: …" when it cannot be handed over. The title (the summary the
// desktop shows in bold, most often a chat's text) is cleaned and cut as the
// tray's labels are.
fw::Result<void> notify(fw::App& app, const std::string& title, const std::string& body);

// Tells the user where a download went ("Download finished", the file's name
// and folder; a click opens the folder), that it was stopped before it left
// the disk too full, or that it failed; held back like any notification, but
// not bounded by the pages' notifications (downloads have their own bound).
void announce_download(fw::App& app, const fw::DownloadEnded& ended);

// Whether do-not-disturb holds notifications back at `now_ms` for the
// deadline `until` (0 off, the largest value on until turned off).
bool held_back(std::uint64_t until, std::uint64_t now_ms);

}  // namespace notifications
