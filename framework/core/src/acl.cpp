#include "fw/acl.hpp"

namespace fw::acl {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with backtracking to the last "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {
bool entry_matches(const GrantEntry& entry, const Caller& caller) {
  if (entry.context == Context::Local) {
    if (!caller.local) return false;
  } else if (caller.local || !glob_match(entry.remote_url_pattern, caller.origin)) {
    return false;
  }
  for (const auto& p : entry.webview_patterns)
    if (glob_match(p, caller.webview_label)) return true;
  for (const auto& p : entry.window_patterns)
    if (glob_match(p, caller.window_label)) return true;
  return false;
}
}  // namespace

std::optional<std::vector<const GrantEntry*>> check(const Table& table, std::string_view key, const Caller& caller) {
  if (auto denied = table.denied.find(key); denied != table.denied.end()) {
    for (const auto& entry : denied->second)
      if (entry_matches(entry, caller)) return std::nullopt;
  }
  auto allowed = table.allowed.find(key);
  if (allowed == table.allowed.end()) return std::nullopt;
  std::vector<const GrantEntry*> admitted;
  for (const auto& entry : allowed->second)
    if (entry_matches(entry, caller)) admitted.push_back(&entry);
  if (admitted.empty()) return std::nullopt;
  return admitted;
}

std::string refusal_text(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

}  // namespace fw::acl
