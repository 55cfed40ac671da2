/*
 * Checks the command access-control helpers: the glob matcher used for window and webview labels,
 * the check that picks grant entries for a caller, and the refusal message. The check tests build
 * a Table by hand with the local() helper. They then assert which entries admit a given Caller,
 * that denied entries override allowed ones, and how the app_manifest flag decides the fate of
 * commands with no plugin prefix.
 */
#include <string>

#include <gtest/gtest.h>

#include "fw/acl.hpp"

namespace {

using fw::acl::Caller;
using fw::acl::Context;
using fw::acl::glob_match;
using fw::acl::GrantEntry;

TEST(AclGlob, MatchesTheWholeLabelCaseSensitively) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // Only '*' acts as a wildcard here: '?' and '[ab]' match only themselves. A pattern must cover
  // the whole text, so "main" fails on "mainx" and on "main " with its trailing space, and case
  // must agree.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "mainx", false},
      {"main", "xmain", false},
      {"main", "Main", false},
      {"main", "main ", false},
      {"main", "", false},
      {"", "", true},
      {"", "x", false},
      {"*", "", true},
      {"*", "anything", true},
      {"popout-*", "popout-", true},
      {"popout-*", "popout-a-b", true},
      {"popout-*", "popout", false},
      {"popout-*", "Popout-a", false},
      {"popout-*", "xpopout-a", false},
      {"a*b", "ab", true},
      {"a*b", "axxb", true},
      {"a*b", "axxbx", false},
      {"a*b*c", "abbcbc", true},
      {"a*b*c", "abcb", false},
      {"**", "x", true},
      {"*a", "bba", true},
      {"*a", "ab", false},
      {"a?c", "abc", false},
      {"a?c", "a?c", true},
      {"[ab]", "a", false},
      {"*-*-*", "popout-a-b", true},
  };
  // Streaming the pattern and text into the failure message names the case that broke.
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

TEST(AclGlob, StaysFastOnHostileInput) {
  // Many stars against a long near-miss: a naive recursive matcher takes
  // exponential time here.
  std::string pattern(50, '*');
  // No character of the text is 'b', so the result must be false; a backtracking matcher would try
  // every way of spreading 100000 characters over 50 stars before reaching that answer.
  pattern += "b";
  std::string text(100000, 'a');
  EXPECT_FALSE(glob_match(pattern, text));
}

// Builds a grant entry from window and webview label patterns, leaving context and remote URL
// pattern at their defaults; the checks below show such an entry refusing remote callers.
GrantEntry local(std::vector<std::string> windows, std::vector<std::string> webviews = {}) {
  GrantEntry entry;
  entry.window_patterns = std::move(windows);
  entry.webview_patterns = std::move(webviews);
  return entry;
}

TEST(AclCheck, AdmitsByContextAndWindowOrWebviewLabel) {
  fw::acl::Table table;
  table.allowed["a"] = {local({"main"}), local({"popout-*"})};
  table.allowed["b"] = {local({}, {"side*"})};
  GrantEntry remote;
  remote.context = Context::Remote;
  remote.remote_url_pattern = "https://trusted.example/*";
  remote.window_patterns = {"main"};
  table.allowed["c"] = {remote};

  // Caller fields in order: window label, webview label, whether the page is local, and the page
  // URL.
  auto main_local = Caller{"main", "main", true, "app://localhost"};
  auto admitted = fw::acl::check(table, "a", main_local);
  ASSERT_TRUE(admitted.has_value());
  ASSERT_EQ(admitted->size(), 1u);
  // check hands back pointers into the table's own entry vectors, so the admitted entry is told
  // apart by address: only the "main" entry of "a" admits this caller, not the "popout-*" one.
  EXPECT_EQ((*admitted)[0], &table.allowed["a"][0]);

  EXPECT_TRUE(fw::acl::check(table, "a", Caller{"popout-1", "popout-1", true, ""}).has_value());
  EXPECT_FALSE(fw::acl::check(table, "a", Caller{"widget", "widget", true, ""}).has_value());
  // A local entry never admits a remote page, even in the right window.
  EXPECT_FALSE(fw::acl::check(table, "a", Caller{"main", "main", false, "https://x"}).has_value());
  // Webview patterns admit on their own.
  EXPECT_TRUE(fw::acl::check(table, "b", Caller{"main", "sidebar", true, ""}).has_value());
  // The webview label is what "side*" is matched against, so a window named "sidebar" holding a
  // "main" webview is refused.
  EXPECT_FALSE(fw::acl::check(table, "b", Caller{"sidebar", "main", true, ""}).has_value());
  // Remote entries admit only remote pages their pattern accepts.
  EXPECT_TRUE(fw::acl::check(table, "c", Caller{"main", "main", false, "https://trusted.example/x"}).has_value());
  EXPECT_FALSE(fw::acl::check(table, "c", Caller{"main", "main", false, "https://other.example/x"}).has_value());
  // A remote entry refuses a local page even when its URL fits the pattern.
  EXPECT_FALSE(fw::acl::check(table, "c", Caller{"main", "main", true, "https://trusted.example/x"}).has_value());
  // Unknown keys are refused.
  EXPECT_FALSE(fw::acl::check(table, "z", main_local).has_value());
}

// The same key and the same matching entry sit in both lists, and the refusal shows the denied
// list decides.
TEST(AclCheck, DeniedEntriesWin) {
  fw::acl::Table table;
  table.allowed["plugin:x|y"] = {local({"main"})};
  table.denied["plugin:x|y"] = {local({"main"})};
  EXPECT_FALSE(fw::acl::check(table, "plugin:x|y", Caller{"main", "main", true, ""}).has_value());
}

// With app_manifest false, a command without the "plugin:" prefix is admitted for any caller even
// though the table holds no entry for it, while a plugin command still needs one. Setting the flag
// sends plain commands through the table too.
TEST(AclCheck, ApplicationCommandsUncheckedOnlyWithoutTheManifestFlag) {
  fw::acl::Table table;
  table.app_manifest = false;
  auto caller = Caller{"anything", "anything", true, ""};
  EXPECT_TRUE(fw::acl::check(table, "some_command", caller).has_value());
  EXPECT_FALSE(fw::acl::check(table, "plugin:x|y", caller).has_value());
  table.app_manifest = true;
  EXPECT_FALSE(fw::acl::check(table, "some_command", caller).has_value());
}

TEST(AclCheck, RefusalText) {
  EXPECT_EQ(fw::acl::refusal_text("switch_workspace"), "Command switch_workspace not allowed by ACL");
  // The command name is copied verbatim, case and trailing space included.
  EXPECT_EQ(fw::acl::refusal_text("Switch_Workspace "), "Command Switch_Workspace  not allowed by ACL");
}

}  // namespace
