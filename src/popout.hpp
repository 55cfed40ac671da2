// Pop-out windows: one conversation of one chat link in a window of its own.
//
// A pop-out is known only by its window label
// ("popout-<workspace>-<conversation>"); the framework's set of open windows is
// the one register of pop-outs. This
// module holds the pure rules that tie a label to its conversation (label,
// page address, stored bounds) and the window operations built on them.
//
// Threads: everything that touches a window runs on the main thread. The pure
// functions may be called from anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fw/app.hpp"
#include "fw/args.hpp"
#include "fw/result.hpp"
#include "fw/store.hpp"
#include "fw/window.hpp"
#include "window_labels.hpp"

namespace popout {

inline constexpr std::string_view kStoreFile = "popout.json";
inline constexpr std::size_t kMaxOpen = 6;
inline constexpr std::size_t kMaxStoredLabels = 40;

inline constexpr double kDefaultWidth = 520, kMinWidth = 360, kMaxWidth = 1400;
inline constexpr double kDefaultHeight = 760, kMinHeight = 480, kMaxHeight = 1400;

inline constexpr std::string_view kRefusedConversation = "Refused: not a conversation of a chat link";
inline constexpr std::string_view kRefusedThread = "Refused: bad thread id";
inline constexpr std::string_view kRefusedWorkspace = "Refused: bad workspace id";
inline constexpr std::string_view kTooMany = "Too many pop-out windows are open. Close one first.";
inline constexpr std::string_view kRefusedSignout = "Refused: only a pop-out asks this";
inline constexpr std::string_view kNotItsWorkspace = "Refused: this window does not own that workspace";

// Sends a close request to every window whose label begins "popout-",
// queued to the run loop so the windows close after the call returns.
void close_all(fw::App& app);

// ---------------------------------------------------------------------------
// Labels and closing by workspace (popout_label.cpp). The workspace code
// relies on these: a pop-out window is labelled "popout-" + workspace id + "-"
// + conversation id, and the ownership rule reads the workspace id back from
// it. Two saved links may share a link code, never an id, so the label names
// the workspace and not its link.
// ---------------------------------------------------------------------------

// True for exactly 24 ASCII hexadecimal digits, in either case.
bool is_object_id(std::string_view text);

// The workspace id inside a pop-out label, or none: the label must begin
// "popout-", the rest is split at its last "-", the part before must be 1 to 64
// of A-Z, a-z, 0-9, "-" and "_", and the part after an object id. A pop-out
// opened for no saved workspace ("popout--<conversation>") yields none.
std::optional<std::string> workspace_of_label(std::string_view label);

// How the session log names a window: a pop-out as "popout:" and its
// workspace id, any other window by its label. A whole pop-out label is one
// run of id characters longer than the log keeps, which would drop the line.
std::string log_name(std::string_view label);

// Asks every open window whose label yields `workspace_id` to close. The
// requests are queued to the main loop, so the windows close after this
// returns. Returns how many requests were queued. Main thread.
std::size_t close_for_workspace(fw::App& app, const std::string& workspace_id);

// --- end of the label block -------------------------------------------------

// ---- Pure rules ---------------------------------------------------------

// 1 to 64 bytes of ASCII letters, digits, "_" and "-": a link code, and the
// workspace ids a pop-out can be opened for.
bool valid_link_code(std::string_view text);

// "popout-" + workspace id + "-" + conversation id in lower case; without a
// workspace (no saved link has the code) the workspace part stays empty.
// Both arguments must already be validated by the caller.
std::string label_for(std::string_view workspace_id, std::string_view conversation_id);

// "popout.html?link=<link>&conv=<conv>[&thread=<thread>][&ws=<workspace>]",
// object ids in lower case. The workspace id, when given, tells the page
// which of the workspaces with that link code it shows.
std::string page_url(std::string_view link_code, std::string_view conversation_id,
                     std::optional<std::string_view> thread_id,
                     std::optional<std::string_view> workspace_id = std::nullopt);

// Bounds of a pop-out in logical pixels: outer position, inner size.
struct Bounds {
  std::optional<double> x, y;
  double w = kDefaultWidth;
  double h = kDefaultHeight;
};

// The bounds from the value stored under a label (null when none) and the
// requested size: a stored number wins over a requested one, sizes are
// clamped, anything malformed falls back to the request or the default.
Bounds bounds_from(const nlohmann::json& stored, std::optional<double> width, std::optional<double> height);

// Room the window manager's frame takes around a window, logical pixels.
inline constexpr double kFrameRoomWidth = 16, kFrameRoomHeight = 48;

// A window the desktop places (no stored position) gets a size that fits,
// with its frame, in the work area (logical pixels) of the screen it opens
// on; never below the least size. A stored position keeps its size.
Bounds fit_for_desktop(Bounds bounds, std::optional<std::pair<double, double>> work_area);

// One member of stored bounds ("x", "y", "w" or "h"); it counts only when
// it is a JSON number (integer or fraction). The mini window reads its stored
// bounds with it too.
using fw::args::number_member;

// A logical coordinate as the integer the window layer takes. Positions are
// kept as stored, but a value beyond what an X11 coordinate can hold (16-bit
// signed, in physical pixels) is pulled back to the edge of that range so
// that it cannot overflow on its way to the display server.
int position_for_window(double logical, double scale);
// A clamped size as the integer the window layer takes.
int size_for_window(double logical);

// The stored value of one window's bounds (logical pixels).
nlohmann::json bounds_value(fw::Position outer_position, fw::Size inner_size);

// Writes `value` under `label`, keeping the store at 40 labels at most: a new
// label that would make the 41st empties the store first. Does not save.
void put_bounds(fw::Store& store, const std::string& label, nlohmann::json value);

// ---- Windows (main thread) ----------------------------------------------

struct OpenRequest {
  std::string link_code;
  std::string conversation_id;
  std::optional<std::string> thread_id{};
  std::optional<double> width{}, height{};
  // The saved workspace the conversation belongs to (1 to 64 of the link
  // code's characters), when the caller knows it.
  std::optional<std::string> workspace_id{};
  // The window that asked; the new window takes the focus only from it.
  // Empty: the main window.
  std::string caller_label{};
};

// Checks the ids in the order the refusal texts are ranked.
fw::Result<void> check_request(const OpenRequest& request);

// Opens the pop-out of a conversation, or brings its open window forward
// unchanged. The window takes the focus only while the asking window has it;
// else a new window opens without it and an open one stays as it is. Main
// thread: the lookup, the count and the build happen in one turn of the
// main loop, so concurrent requests cannot exceed the limit or build one
// conversation twice.
fw::Result<void> open_popout_window(fw::App& app, const OpenRequest& request);

// The handler of "open_popout_window": it only touches windows, so it runs
// on the main loop inside the dispatch. The workspace named must be saved
// with that link code, and one the calling window may act on
// (`workspace::may_show`), else `kNotItsWorkspace`. The mini window and the
// pop-outs must name it; the main window may leave it out, and the window is
// then of no saved workspace (its page finds none): no workspace is ever
// chosen by its link code.
fw::Result<void> open_popout(fw::App& app, std::string_view caller_label, std::string link_code,
                             std::string conversation_id, std::optional<std::string> thread_id,
                             std::optional<double> width, std::optional<double> height,
                             std::optional<std::string> workspace_id = std::nullopt);

// The labels of the open pop-out windows.
std::vector<std::string> open_labels(fw::App& app);

// Stores a window's bounds in "popout.json" and saves the file at once.
void save_bounds(fw::Window& window);

// Posts the calling pop-out's request to sign its workspace out, for the main
// page to perform. The page names the workspace it shows (`workspace_id`);
// refused for any window whose label names no workspace, and for a workspace
// other than the one the window was opened for.
fw::Result<void> popout_request_signout(fw::App& app, std::string_view caller_label, const std::string& workspace_id);

// Paints the window's backdrop (`tv::theme_backdrop`) on the window and then
// on its web view, before the page paints; the web view is skipped when the
// window refused the colour. Failures are ignored. Main thread.
void paint_backdrop(fw::Window& window);

}  // namespace popout
