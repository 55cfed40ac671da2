// The permission check. The table is read-only once built, so the check needs
// no lock and may run on any thread.
#include "fw/acl.hpp"

#include <algorithm>

namespace fw::acl {

// Iterative glob with one back-tracking point: on a mismatch after a "*", the
// star takes one more character and matching resumes. This is linear in
// practice and never recurses, so hostile labels cannot blow the stack.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

bool context_matches(const GrantEntry& entry, const Caller& caller) {
  if (entry.context == Context::Local) return caller.local;
  return !caller.local && glob_match(entry.remote_url_pattern, caller.origin);
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return glob_match(pattern, label); });
}

bool is_application_command(std::string_view key) { return !key.starts_with("plugin:"); }

}  // namespace

std::optional<std::vector<const GrantEntry*>> check(const Table& table, std::string_view key, const Caller& caller) {
  // Without the application manifest, the application's own commands are
  // not subject to the table at all; every other key always is.
  if (is_application_command(key) && !table.app_manifest) return std::vector<const GrantEntry*>{};

  if (auto denied = table.denied.find(key); denied != table.denied.end()) {
    for (const auto& entry : denied->second)
      if (context_matches(entry, caller)) return std::nullopt;
  }

  auto allowed = table.allowed.find(key);
  if (allowed == table.allowed.end()) return std::nullopt;
  std::vector<const GrantEntry*> admitted;
  for (const auto& entry : allowed->second) {
    if (!context_matches(entry, caller)) continue;
    if (any_matches(entry.webview_patterns, caller.webview_label) ||
        any_matches(entry.window_patterns, caller.window_label))
      admitted.push_back(&entry);
  }
  if (admitted.empty()) return std::nullopt;
  return admitted;
}

std::string refusal_text(std::string_view key) {
  std::string text = "Command ";
  text.append(key);
  text.append(" not allowed by ACL");
  return text;
}

}  // namespace fw::acl
