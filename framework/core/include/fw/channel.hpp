// The command channel's gate: pages call `fetch("ipc://localhost/<key>",
// {method: "POST", body: JSON})`. WebKit delivers such requests from any frame
// of any origin (no CORS preflight for custom schemes), so before anything
// runs the request must come from the application's own page origin.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fw::channel {

inline constexpr std::string_view kPageOrigin = "app://localhost";

struct Refusal {
  int status;  // 405 wrong method, 403 wrong origin, 400 bad request
  std::string text;
};

// Nothing when the request may go on. `origin` is the Origin header (absent
// when the request carried none).
std::optional<Refusal> gate(std::string_view method, std::optional<std::string_view> origin,
                            std::string_view page_origin = kPageOrigin);

// The command key from the request URI's path ("/plugin%3Aevent%7Clisten"
// gives "plugin:event|listen"); nothing when the path is empty, its escapes
// are malformed or the decoded name is not UTF-8.
std::optional<std::string> command_key(std::string_view uri_path);

}  // namespace fw::channel
