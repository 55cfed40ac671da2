// Bounds on what reaches the program from outside (pages, files on disk,
// other programs on the bus), and the readers that enforce them. Each bound
// sits far above anything the program itself produces, and far below what
// would stall the main loop or overflow the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fw/result.hpp"

namespace fw::limits {

// Nesting of arrays and objects in any JSON the program reads. Copying and
// writing a value recurse once per level, so an unbounded depth is a stack
// overflow; the program's own files nest four levels at most.
inline constexpr std::size_t kJsonDepth = 64;

// A command's request body.
inline constexpr std::size_t kCommandBody = std::size_t{8} * 1024 * 1024;

// A store file ("settings.json", "workspaces.json", ...). A larger file is
// not read; it is kept aside as unreadable like a damaged one.
inline constexpr std::uintmax_t kStoreFile = std::uintmax_t{16} * 1024 * 1024;

// The command line a later launch hands over on the bus: each argument, and
// all of them with the working directory together. A deep link is a few
// hundred bytes.
inline constexpr std::size_t kForwardedArgument = std::size_t{64} * 1024;
inline constexpr std::size_t kForwardedTotal = std::size_t{1024} * 1024;

// Notification texts, in bytes; longer texts are cut at a character boundary
// and end in "…" (fw::text::cut_utf8).
inline constexpr std::size_t kNotificationTitle = 1024;
inline constexpr std::size_t kNotificationBody = std::size_t{16} * 1024;

// How often pages may set the desktop to work without the user: a burst,
// then one more per interval (fw/rate_limit.hpp). A chat that notifies of
// every message in a busy hour, or a person opening links as fast as they
// can click, stays well inside; beyond the bound the rest is dropped, with
// a line on standard error.
struct RateBound {
  unsigned burst;
  std::uint64_t interval_ms;
};
// Desktop notifications: 20 at once, then one a second.
inline constexpr RateBound kNotifications{20, 1000};
// Links and addresses handed to the desktop's opener: 10 at once, then one
// every 3 seconds.
inline constexpr RateBound kExternalOpens{10, 3000};
// Downloads pages start, in all windows together: 5 at once, then one every
// 5 seconds. Beyond it a download is cancelled before it writes anything.
inline constexpr RateBound kDownloads{5, 5000};

// Parses JSON text whose nesting stays within `max_depth`. Fails with
// "not valid JSON" or "nested deeper than <max_depth> levels"; never builds
// a value deeper than the bound.
Result<nlohmann::json> parse_json(std::string_view text, std::size_t max_depth = kJsonDepth);

}  // namespace fw::limits
