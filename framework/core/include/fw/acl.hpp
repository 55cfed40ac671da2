// Command-permission table and its check. Pure data and logic: which window
// label may call which command key from which kind of page.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::acl {

enum class Context { Local, Remote };

struct GrantEntry {
  Context context = Context::Local;
  std::string remote_url_pattern;            // only for Context::Remote
  std::vector<std::string> window_patterns;  // glob: "*" matches any run
  std::vector<std::string> webview_patterns;
  std::optional<unsigned long long> scope;
};

struct Table {
  std::map<std::string, std::vector<GrantEntry>, std::less<>> allowed;
  std::map<std::string, std::vector<GrantEntry>, std::less<>> denied;
  // Global scopes by owner key; only "opener" is used: allow/deny URL globs.
  struct UrlScope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
  };
  std::map<std::string, UrlScope, std::less<>> global_scopes;
  bool app_manifest = true;
};

// Whole-string, case-sensitive glob match; "*" is the only wildcard.
bool glob_match(std::string_view pattern, std::string_view text);

// Origin of the calling page as the channel saw it.
struct Caller {
  std::string_view window_label;
  std::string_view webview_label;
  bool local = false;       // one of the application's own pages
  std::string_view origin;  // for remote patterns
};

// The admitted grant entries, or nothing when the call is refused.
std::optional<std::vector<const GrantEntry*>> check(const Table& table, std::string_view key, const Caller& caller);

// "Command {key} not allowed by ACL"
std::string refusal_text(std::string_view key);

}  // namespace fw::acl
