/*
 * Unit tests for the rule functions in fw::rules and for fw::RateLimit. Each test feeds fixed
 * inputs and checks the exact result, so the case tables define what is accepted and what is
 * refused. The StoreCommands fixture loads a fw::Store from a file in a temporary folder and sends
 * commands through store_command. It then reloads that file to show that each change is written at
 * once. Table-driven tests stream the input into the assertion message, so a failure names its own
 * case.
 */
#include "fw/plugin_rules.hpp"
#include "fw/rate_limit.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fake_app.hpp"

using fw::rules::deep_link_from_args;
using nlohmann::json;

// single_instance_bus_name appends ".SingleInstance" to the id. object_path_for puts a slash in
// front, turns dots into slashes and dashes into underscores, so "org.my-app.x-y.SingleInstance"
// becomes "/org/my_app/x_y/SingleInstance".
TEST(SingleInstanceNames, BusNameAndObjectPath) {
  EXPECT_EQ(fw::rules::single_instance_bus_name("com.tarnivelle.desktop"), "com.tarnivelle.desktop.SingleInstance");
  EXPECT_EQ(fw::rules::object_path_for("com.tarnivelle.desktop.SingleInstance"),
            "/com/tarnivelle/desktop/SingleInstance");
  EXPECT_EQ(fw::rules::object_path_for("org.my-app.x-y.SingleInstance"), "/org/my_app/x_y/SingleInstance");
}

// The explicit lengths 17 and 9 matter, because a string_view built from the literal alone would
// stop at the first NUL. A trailing NUL ends the last argument without adding an empty one, while
// "\0\0" yields one empty argument.
TEST(Cmdline, SplitsOnNul) {
  using V = std::vector<std::string>;
  EXPECT_EQ(fw::rules::split_cmdline(std::string_view("/bin/tv\0murvel:x\0", 17)), (V{"/bin/tv", "murvel:x"}));
  EXPECT_EQ(fw::rules::split_cmdline(std::string_view("/bin/tv\0\0", 9)), (V{"/bin/tv", ""}));
  // Input with no NUL is a single argument, and empty input gives no arguments at all.
  EXPECT_EQ(fw::rules::split_cmdline("/bin/tv"), (V{"/bin/tv"}));
  EXPECT_EQ(fw::rules::split_cmdline(""), V{});
}

// A link is returned only when argv holds the program and exactly one more argument that starts
// with a configured scheme and a colon. The result lowercases only the scheme and keeps the rest.
// A longer scheme, a bare word, a leading colon or dash, white space, an empty argument and an
// empty argv all give nullopt.
TEST(DeepLink, OneArgumentRule) {
  const std::vector<std::string> schemes = {"murvel", "tarnivelle"};
  struct Case {
    std::vector<std::string> argv;
    std::optional<std::string> link;
  };
  const Case cases[] = {
      {{"/usr/bin/tv", "murvel://open?code=abc"}, "murvel://open?code=abc"},
      {{"/usr/bin/tv", "tarnivelle:join/x"}, "tarnivelle:join/x"},
      {{"/usr/bin/tv", "MURVEL://Open/X"}, "murvel://Open/X"},      // scheme case ignored, rest kept
      {{"/usr/bin/tv"}, std::nullopt},                              // no argument
      {{"/usr/bin/tv", "murvel://a", "murvel://b"}, std::nullopt},  // two arguments
      {{"/usr/bin/tv", "https://chat.tarnivelle.com/x"}, std::nullopt},
      {{"/usr/bin/tv", "murvels://x"}, std::nullopt},
      {{"/usr/bin/tv", "murvel"}, std::nullopt},  // not a URL
      {{"/usr/bin/tv", ":murvel"}, std::nullopt},
      {{"/usr/bin/tv", "--murvel://x"}, std::nullopt},
      {{"/usr/bin/tv", "murvel://a b"}, std::nullopt},  // white space
      {{"/usr/bin/tv", "murvel://a\nb"}, std::nullopt},
      {{"/usr/bin/tv", ""}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string shown = c.argv.size() > 1 ? c.argv[1] : "<none>";
    EXPECT_EQ(deep_link_from_args(c.argv, schemes), c.link) << shown;
  }
}

// Schemes are read from desktop.schemes and lowercased, so "Tarnivelle" comes back lowercase.
TEST(DeepLink, SchemesFromConfig) {
  using V = std::vector<std::string>;
  EXPECT_EQ(fw::rules::deep_link_schemes(json::parse(R"({"desktop":{"schemes":["murvel","Tarnivelle"]}})")),
            (V{"murvel", "tarnivelle"}));
  // Any other shape of config gives an empty list rather than an error: null, a missing key, an
  // array for desktop, a string for schemes, or an array root.
  for (const char* bad : {"null", "{}", R"({"desktop":[]})", R"({"desktop":{"schemes":"murvel"}})", "[1]"})
    EXPECT_TRUE(fw::rules::deep_link_schemes(json::parse(bad)).empty()) << bad;
  // No schemes configured: no argument is a deep link.
  EXPECT_EQ(deep_link_from_args({"/tv", "murvel://x"}, {}), std::nullopt);
}

TEST(Opener, DefaultScope) {
  // A UrlScope holds an allow list and then a deny list of glob patterns. This one allows mail,
  // phone and web links.
  fw::acl::Table::UrlScope scope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://chat.tarnivelle.com/x", true},
      {"http://127.0.0.1:8080/", true},
      {"mailto:a@b.c", true},
      {"tel:+123", true},
      {"file:///etc/passwd", false},
      {"ftp://x.org/", false},
      {"javascript:alert(1)", false},
      {"HTTPS://x", false},
      {"", false},
      {" https://x", false},
      {"-https://x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::rules::opener_allows(&scope, c.url), c.allowed) << c.url;
  // A null scope allows nothing.
  EXPECT_FALSE(fw::rules::opener_allows(nullptr, "https://x"));
  // A deny pattern wins over a matching allow pattern, and URLs that match no deny pattern still
  // pass.
  fw::acl::Table::UrlScope denying{{"https://*"}, {"https://evil.*"}};
  EXPECT_FALSE(fw::rules::opener_allows(&denying, "https://evil.example/"));
  EXPECT_TRUE(fw::rules::opener_allows(&denying, "https://good.example/"));
  // The refusal text embeds the URL exactly as it was given.
  EXPECT_EQ(fw::rules::open_url_refusal("file:///x"), "Not allowed to open url file:///x");
}

// Arguments may come nested under "options" or flat at the top level. Title must be a string and
// body defaults to empty when absent.
TEST(Notify, Arguments) {
  auto nested = fw::rules::parse_notify_args(json::parse(R"({"options":{"title":"T","body":"<b>B</b>"}})"));
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->title, "T");
  EXPECT_EQ(nested->body, "<b>B</b>");
  auto flat = fw::rules::parse_notify_args(json::parse(R"({"title":"T"})"));
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->body, "");
  for (const char* bad : {R"({})", R"({"title":5})", R"({"title":"T","body":[1]})", R"([])", R"({"options":{}})"}) {
    auto r = fw::rules::parse_notify_args(json::parse(bad));
    EXPECT_FALSE(r) << bad;
    if (!r) {
      // rfind with position 0 is a prefix test, so every refusal message must start with "invalid
      // args".
      EXPECT_EQ(r.error().rfind("invalid args", 0), 0u) << r.error();
    }
  }
}

// A missing code means 0. A string, a fraction, a number as large as 99999999999 and null are all
// refused.
TEST(Process, ExitCode) {
  EXPECT_EQ(*fw::rules::parse_exit_code(json::parse(R"({"code":3})")), 3);
  EXPECT_EQ(*fw::rules::parse_exit_code(json::parse(R"({})")), 0);
  for (const char* bad : {R"({"code":"3"})", R"({"code":1.5})", R"({"code":99999999999})", R"(null)"})
    EXPECT_FALSE(fw::rules::parse_exit_code(json::parse(bad))) << bad;
}

// Each test gets a fresh store file in its own temporary folder. run expects success and returns
// null json on failure, so the later checks still run and report.
class StoreCommands : public ::testing::Test {
 protected:
  void SetUp() override { store_ = fw::Store::load(dir_.path() / "s.json"); }
  json run(const char* cmd, const char* args) {
    auto r = fw::rules::store_command(*store_, cmd, json::parse(args));
    EXPECT_TRUE(r) << cmd << " " << args << ": " << (r ? "" : r.error());
    return r ? *r : json();
  }
  fake::TempDir dir_{"tv-store-cmd"};
  std::shared_ptr<fw::Store> store_;
};

// Keys come back sorted, "a" before "b", even though "b" was set first. values and entries follow
// the same order.
TEST_F(StoreCommands, RoundTripIsSavedAtOnce) {
  run("set", R"({"key":"b","value":{"x":1}})");
  run("set", R"({"key":"a","value":[1,2]})");
  EXPECT_EQ(run("get", R"({"key":"b"})"), json::parse(R"({"x":1})"));
  // A missing key reads as null rather than failing.
  EXPECT_EQ(run("get", R"({"key":"zz"})"), nullptr);
  EXPECT_EQ(run("has", R"({"key":"a"})"), true);
  EXPECT_EQ(run("keys", "{}"), json::parse(R"(["a","b"])"));
  EXPECT_EQ(run("values", "{}"), json::parse(R"([[1,2],{"x":1}])"));
  EXPECT_EQ(run("entries", "{}"), json::parse(R"([["a",[1,2]],["b",{"x":1}]])"));
  EXPECT_EQ(run("length", "{}"), 2);
  // Another reader of the file sees the changes without an explicit save.
  auto other = fw::Store::load(dir_.path() / "s.json");
  EXPECT_EQ(other->length(), 2u);
  EXPECT_EQ(run("delete", R"({"key":"a"})"), true);
  // delete reports whether the key was there, so the second delete returns false.
  EXPECT_EQ(run("delete", R"({"key":"a"})"), false);
  run("reset", "{}");
  // reset is persisted too: a fresh load of the file finds no entries.
  EXPECT_EQ(fw::Store::load(dir_.path() / "s.json")->length(), 0u);
}

// Each malformed set argument and an unknown command fail. The final entries check shows that the
// earlier value survived unchanged.
TEST_F(StoreCommands, BadArgumentsChangeNothing) {
  run("set", R"({"key":"a","value":1})");
  for (const char* bad : {R"({})", R"({"key":5,"value":1})", R"([])"}) {
    auto r = fw::rules::store_command(*store_, "set", json::parse(bad));
    EXPECT_FALSE(r) << bad;
  }
  EXPECT_FALSE(fw::rules::store_command(*store_, "frobnicate", json::object()));
  EXPECT_EQ(run("entries", "{}"), json::parse(R"([["a",1]])"));
}

// A page names its store files itself; none of the program's own folders and
// files may be one, or its first save would move them out of the way.
TEST(StoreNames, APageMayNotNameTheProgramsOwnFiles) {
  // The folder holds a plain file, a subfolder and a symlink to the file. Only the plain existing
  // file and a new name pass. logs, webview and window.json are refused even though they are not
  // in the reserved list. So are the symlink, the folder, and names ending in .tmp or .unreadable
  // with an optional number.
  fake::TempDir dir{"tv-store-names"};
  std::filesystem::create_directories(dir.path() / "logs");
  std::filesystem::create_directories(dir.path() / "some-folder");
  std::ofstream(dir.path() / "notes.json") << "{}";
  std::filesystem::create_symlink(dir.path() / "notes.json", dir.path() / "link.json");
  const std::vector<std::string> reserved = {"workspaces.json", "settings.json"};
  struct Case {
    std::string name;
    bool allowed;
  } cases[] = {
      {"notes.json", true},
      {"new.json", true},
      {"workspaces.json", false},
      {"settings.json", false},
      {"logs", false},
      {"webview", false},
      {"window.json", false},
      {"some-folder", false},
      {"link.json", false},
      {"notes.json.tmp", false},
      {"workspaces.json.unreadable", false},
      {"workspaces.json.unreadable.2", false},
  };
  for (const auto& c : cases) {
    auto r = fw::rules::page_store_allowed(dir.path(), c.name, reserved);
    EXPECT_EQ(r.ok(), c.allowed) << c.name;
    // The message is checked only when the name was really refused, so a name that is wrongly
    // allowed fails only once.
    if (!c.allowed && !r.ok()) {
      EXPECT_EQ(r.error(), "Refused: the store file " + c.name + " is kept by the program");
    }
  }
}

TEST(RateLimit, ABurstThenOnePerInterval) {
  // The limiter allows a burst of 3 and regains one take per 1000 ms. At t=0..2 the burst is used
  // up. At t=3 the first refusal is flagged, and t=4 and t=999 are refused silently. t=1000
  // regains one take. t=1001 is refused and flagged again, because an allowed take came in
  // between. t=1500 is refused, t=2000 is allowed, and t=2100 is flagged.
  fw::RateLimit limit(3, 1000);
  std::vector<bool> allowed;
  std::vector<bool> first;
  for (std::uint64_t t : {0, 1, 2, 3, 4, 999, 1000, 1001, 1500, 2000, 2100, 2200}) {
    auto o = limit.take(t);
    allowed.push_back(o.allowed);
    first.push_back(o.first_refusal);
  }
  EXPECT_EQ(allowed,
            (std::vector<bool>{true, true, true, false, false, false, true, false, false, true, false, false}));
  EXPECT_EQ(first,
            (std::vector<bool>{false, false, false, true, false, false, false, true, false, false, true, false}));
  // A quiet minute fills the bucket again, no further.
  int after_quiet = 0;
  // Sixty seconds after t=2000 would be enough for sixty takes, but the bucket holds at most 3, so
  // only three of the ten calls at t=62000 pass.
  for (int i = 0; i < 10; ++i) after_quiet += limit.take(62000).allowed;
  EXPECT_EQ(after_quiet, 3);
}

// An attach or attachment query key is found in any letter case, with the scheme in capitals,
// percent-encoded ("%61" is "a"), with no value, or after leading spaces.
TEST(MailLinks, AttachmentsAreNoticedInAnySpelling) {
  for (const char* url :
       {"mailto:a@b.example?attach=/etc/passwd", "MAILTO:a@b.example?subject=x&Attachment=~/.ssh/id_rsa",
        "mailto:?body=x&%61ttach=file", "  mailto:a@b?ATTACH"})
    EXPECT_TRUE(fw::rules::mail_link_attaches(url)) << url;
  // The word in a query value, in the address part, or in a non-mailto URL is not counted.
  for (const char* url : {"mailto:a@b.example", "mailto:a@b.example?subject=attach&body=attachment",
                          "https://x.example/?attach=1", "mailto:attach@b.example"})
    EXPECT_FALSE(fw::rules::mail_link_attaches(url)) << url;
}
