/*
 * Rules that plugin commands apply before they act: naming for the single-instance bus, reading a
 * NUL-separated command line and picking a deep link out of it, checking URLs against an opener
 * scope, and spotting attachments in mailto links. It also parses notification, exit and store
 * arguments. No function here keeps state; only store_command changes anything, and it does so
 * through the Store it is given. Argument readers report problems through a failed Result with an
 * "invalid args:" message, so a command can pass the error straight back.
 */
#include "fw/plugin_rules.hpp"

#include "fw/args.hpp"
#include "fw/limits.hpp"
#include "fw/text.hpp"

#include <algorithm>
#include <limits>

namespace fw::rules {

namespace {

using fw::text::ascii_lower;
using fw::text::is_ascii_alnum;
using fw::text::is_ascii_alpha;

// The arguments of a plugin command sit either at the top level or, as the
// page-side helpers send them, under "options".
const nlohmann::json& notification_fields(const nlohmann::json& args) {
  // The "options" member is used only when it is an object; any other value there leaves the
  // top-level args in use.
  const nlohmann::json* options = args::find_member(args, "options");
  return options && options->is_object() ? *options : args;
}

// A present key that holds null counts as the wrong type, not as missing.
Result<std::string> string_arg(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return fail("invalid args: expected an object");
  const nlohmann::json* value = args::find_member(args, key);
  if (!value) return fail(std::string("invalid args: missing key ") + key);
  if (!value->is_string()) return fail(std::string("invalid args: ") + key + " must be a string");
  return value->get<std::string>();
}

}  // namespace

std::string single_instance_bus_name(std::string_view identifier) {
  // For example, "a.b.app" becomes "a.b.app.SingleInstance".
  return std::string(identifier) + ".SingleInstance";
}

std::string object_path_for(std::string_view bus_name) {
  // Dots become path separators and dashes become underscores; every other byte is copied as it
  // is, so "a.b-c" gives "/a/b_c".
  std::string path = "/";
  for (char c : bus_name) {
    if (c == '.') path += '/';
    else if (c == '-') path += '_';
    else path += c;
  }
  return path;
}

std::vector<std::string> split_cmdline(std::string_view raw) {
  std::vector<std::string> argv;
  // Every argument ends with a NUL; a missing last NUL still ends the last one.
  while (!raw.empty()) {
    // "a\0b\0" gives {"a","b"} and "a\0b" gives the same; "a\0\0" gives {"a",""} because an empty
    // argument before a NUL is kept.
    auto nul = raw.find('\0');
    if (nul == std::string_view::npos) {
      argv.emplace_back(raw);
      break;
    }
    argv.emplace_back(raw.substr(0, nul));
    raw.remove_prefix(nul + 1);
  }
  return argv;
}

std::optional<std::string> url_scheme(std::string_view text) {
  // The scheme must be a letter followed by letters, digits, "+", "-" or ".", so "Web+x:y" gives
  // "web+x", while ":x" and "1a:x" give nothing.
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  if (!is_ascii_alpha(text[0])) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    char c = text[i];
    if (!is_ascii_alnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  // A command-line URL carries no white space or control characters; one that
  // does is more likely a stray word than a link.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  // Only the scheme is lowercased; the rest of the text is not part of the answer.
  return ascii_lower(text.substr(0, colon));
}

std::vector<std::string> deep_link_schemes(const nlohmann::json& config) {
  std::vector<std::string> schemes;
  const nlohmann::json* desktop = args::find_member(config, "desktop");
  const nlohmann::json* list = desktop ? args::find_member(*desktop, "schemes") : nullptr;
  // A missing "desktop" or "schemes" member, or one that is not an array, means no deep-link
  // schemes; entries that are not strings are skipped.
  if (!list || !list->is_array()) return schemes;
  for (const auto& s : *list) {
    if (!s.is_string()) continue;
    schemes.push_back(ascii_lower(s.get_ref<const std::string&>()));
  }
  return schemes;
}

std::optional<std::string> deep_link_from_args(const std::vector<std::string>& argv,
                                               const std::vector<std::string>& schemes) {
  // Only a launch with exactly one argument after the program name is read as a deep link.
  if (argv.size() != 2) return std::nullopt;
  const std::string& arg = argv[1];
  auto scheme = url_scheme(arg);
  if (!scheme) return std::nullopt;
  // Each listed scheme is lowercased character by character before it is compared, so a list that
  // was not already lowercased still matches.
  bool known = std::any_of(schemes.begin(), schemes.end(), [&](const std::string& s) {
    return s.size() == scheme->size() &&
           std::equal(s.begin(), s.end(), scheme->begin(), [](char a, char b) { return ascii_lower(a) == b; });
  });
  if (!known) return std::nullopt;
  return *scheme + arg.substr(scheme->size());
}

bool opener_allows(const acl::Table::UrlScope* scope, std::string_view url) {
  // With no scope, nothing may be opened. A matching deny pattern wins over any allow pattern, and
  // an empty allow list refuses everything.
  if (!scope) return false;
  for (const auto& deny : scope->deny)
    if (acl::glob_match(deny, url)) return false;
  return std::any_of(scope->allow.begin(), scope->allow.end(),
                     [&](const std::string& allow) { return acl::glob_match(allow, url); });
}

bool mail_link_attaches(std::string_view url) {
  std::size_t at = 0;
  while (at < url.size() && text::is_white_space(static_cast<unsigned char>(url[at]))) ++at;
  // The "mailto:" prefix is matched without regard to case, after any leading white space.
  if (text::ascii_lower(url.substr(at, 7)) != "mailto:") return false;
  const std::size_t query = url.find('?', at);
  if (query == std::string_view::npos) return false;
  std::string_view rest = url.substr(query + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const std::string_view key = pair.substr(0, pair.find('='));
    // Keys are percent-decoded leniently and compared in lowercase, so "mailto:?%61ttach=f" and
    // "mailto:?ATTACHMENT=f" both count.
    const auto decoded = text::percent_decode(key, text::BadEscape::Keep);
    const std::string name = text::ascii_lower(decoded ? *decoded : std::string(key));
    if (name == "attach" || name == "attachment") return true;
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return false;
}

std::string open_url_refusal(std::string_view url) { return "Not allowed to open url " + std::string(url); }

Result<Notification> parse_notify_args(const nlohmann::json& args) {
  const nlohmann::json& fields = notification_fields(args);
  auto title = string_arg(fields, "title");
  // The title is required; it is cut to its limit with an ellipsis rather than refused.
  if (!title) return fail(title.error());
  // Desktop notification services show a line or two; megabytes of text only
  // slow them and the bus down.
  Notification n{text::cut_utf8(*title, limits::kNotificationTitle, text::Ellipsis::Yes), {}};
  const nlohmann::json* body = args::find_member(fields, "body");
  // A body that is absent or null leaves the body empty.
  if (body && !body->is_null()) {
    if (!body->is_string()) return fail("invalid args: body must be a string");
    n.body = text::cut_utf8(body->get_ref<const std::string&>(), limits::kNotificationBody, text::Ellipsis::Yes);
  }
  return n;
}

Result<int> parse_exit_code(const nlohmann::json& args) {
  if (!args.is_object()) return fail("invalid args: expected an object");
  const nlohmann::json* it = args::find_member(args, "code");
  // A missing or null code means exit code 0.
  if (!it || it->is_null()) return 0;
  // Only JSON integers pass; 1.0 is refused even though its value is whole.
  if (!it->is_number_integer()) return fail("invalid args: code must be an integer");
  auto code = it->get<long long>();
  // A value outside int is refused rather than wrapped; for example, 2147483648 fails.
  if (code < std::numeric_limits<int>::min() || code > std::numeric_limits<int>::max())
    return fail("invalid args: code is out of range");
  return static_cast<int>(code);
}

Result<void> page_store_allowed(const std::filesystem::path& dir, const std::string& name,
                                const std::vector<std::string>& reserved) {
  const auto refused = [&] { return fail("Refused: the store file " + name + " is kept by the program"); };
  // What is not a plain file name is the store registry's to refuse.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return ok();
  if (std::find(reserved.begin(), reserved.end(), name) != reserved.end()) return refused();
  if (name == "logs" || name == "webview" || name == kWindowStore) return refused();
  if (name.ends_with(".tmp") || name.find(".unreadable") != std::string::npos) return refused();
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(dir / name, ec);
  // A link, folder or other non-regular entry under the name is refused. A name with nothing
  // there, or one whose status cannot be read, is allowed.
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) return refused();
  return ok();
}

Result<nlohmann::json> store_command(Store& store, std::string_view command, const nlohmann::json& args) {
  // Every command that changes the store saves it afterwards. If the save fails, the command
  // fails, even though the in-memory change has already been made.
  auto saved = [&](nlohmann::json reply) -> Result<nlohmann::json> {
    auto r = store.save();
    if (!r) return fail(r.error());
    return reply;
  };
  if (command == "set") {
    auto key = string_arg(args, "key");
    if (!key) return fail(key.error());
    const nlohmann::json* value = args::find_member(args, "value");
    store.set(*key, value ? *value : nlohmann::json(nullptr));
    return saved(nullptr);
  }
  if (command == "get" || command == "has" || command == "delete") {
    auto key = string_arg(args, "key");
    if (!key) return fail(key.error());
    if (command == "get") return store.get(*key).value_or(nullptr);
    if (command == "has") return nlohmann::json(store.has(*key));
    bool removed = store.remove(*key);
    // Deleting a key that is not there answers false and skips the save.
    if (!removed) return nlohmann::json(false);
    return saved(true);
  }
  if (command == "clear" || command == "reset") {
    // The store has no defaults, so a reset is a clear.
    store.clear();
    return saved(nullptr);
  }
  if (command == "keys") return nlohmann::json(store.keys());
  if (command == "values" || command == "entries") {
    nlohmann::json all = store.entries();
    nlohmann::json list = nlohmann::json::array();
    for (auto& [k, v] : all.items()) {
      if (command == "values") list.push_back(v);
      else list.push_back(nlohmann::json::array({k, v}));
    }
    return list;
  }
  if (command == "length") return nlohmann::json(store.length());
  // Reload answers null and reports no outcome of its own.
  if (command == "reload") {
    store.reload();
    return nlohmann::json(nullptr);
  }
  if (command == "save") return saved(nullptr);
  return fail("unknown store command " + std::string(command));
}

}  // namespace fw::rules
