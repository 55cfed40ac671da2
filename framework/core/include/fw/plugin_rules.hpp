// The pure rules behind the framework's plugins: bus names, the deep-link
// rule for command lines, the opener's URL scope, and the argument reading of
// the notification, process and store commands. No GTK, no bus: everything
// here is table-tested without a display.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fw/acl.hpp"
#include "fw/result.hpp"
#include "fw/store.hpp"

namespace fw::rules {

// "<identifier>.SingleInstance"
std::string single_instance_bus_name(std::string_view identifier);

// The object path of a bus name: "/" in front, "." -> "/", "-" -> "_".
std::string object_path_for(std::string_view bus_name);

// Splits the NUL-separated contents of /proc/<pid>/cmdline into arguments.
std::vector<std::string> split_cmdline(std::string_view raw);

// The scheme of `text` in lower case when `text` reads as an absolute URL
// (a scheme, ":", and no white space or control characters anywhere).
std::optional<std::string> url_scheme(std::string_view text);

// The deep-link schemes of the plugin's configuration
// ({"desktop":{"schemes":[...]}}); anything else gives none.
std::vector<std::string> deep_link_schemes(const nlohmann::json& config);

// The one-argument rule: exactly one argument after the program path, which
// reads as a URL whose scheme is one of `schemes` (compared without regard to
// case). The URL comes back with its scheme in lower case.
std::optional<std::string> deep_link_from_args(const std::vector<std::string>& argv,
                                               const std::vector<std::string>& schemes);

// Whether the opener may open `url` for a page: it must match an allow glob
// and no deny glob. No scope at all allows nothing.
bool opener_allows(const acl::Table::UrlScope* scope, std::string_view url);

// True for a "mailto:" link whose query asks the mail program to attach a
// file ("attach", "attachment", in any letter case, also percent-encoded):
// some mail programs do, and a page could so put any of the user's files
// into a message.
bool mail_link_attaches(std::string_view url);

// "Not allowed to open url {url}"
std::string open_url_refusal(std::string_view url);

struct Notification {
  std::string title;
  std::string body;
};

// {options:{title, body}} or {title, body}; the title is required, the body
// may be left out.
Result<Notification> parse_notify_args(const nlohmann::json& args);

// {code}: an integer in the range of int; a missing code is 0.
Result<int> parse_exit_code(const nlohmann::json& args);

// Whether a page may open the store file `name` in the data folder `dir`:
// not one of the program's own stores (`reserved`), not a folder or file of
// the framework's own ("logs", "webview", kWindowStore), not a store's side
// file (".tmp", ".unreadable") and not anything there that is not a plain
// file. A store that cannot be read is moved aside at its first save, so a
// page that could name a folder would move it out of the program's way.
Result<void> page_store_allowed(const std::filesystem::path& dir, const std::string& name,
                                const std::vector<std::string>& reserved);

// The store commands that work on an opened store (everything except load
// and get_store, which open it). Mutations are saved at once.
Result<nlohmann::json> store_command(Store& store, std::string_view command, const nlohmann::json& args);

}  // namespace fw::rules
