/*
 * Tests of the workspace store, run against a FakeApp and an in-memory keychain vault that is
 * installed fresh for each fixture test. They cover how one workspace record is read and written,
 * in keyed and in positional JSON. They cover how workspaces.json is loaded, kept aside when it
 * cannot be read, and written at most once per command. Tokens move from the file into the vault
 * and are held only in memory when the vault refuses them. Further tests check which window may
 * act on which workspace, the size limits on text a page hands in, and pop-out opening. A second
 * FakeApp over the same folder stands for a new start of the program.
 */
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <functional>
#include <limits>

#include "fake_app.hpp"
#include "fw/text.hpp"
#include "popout.hpp"
#include "log_tail.hpp"
#include "secure_tokens.hpp"
#include "shell_notes.hpp"
#include "workspace.hpp"

using nlohmann::json;
using secure_tokens::MemoryVault;
using secure_tokens::Tokens;
using workspace::Workspace;

namespace {

// A 24-character lowercase hex conversation id. popout::label_for combines it with a workspace id
// to name a pop-out window, so the tests build labels of owned and foreign pop-outs from it.
constexpr const char* kConv = "0123456789abcdef01234567";
// The reply of get_workspaces with nothing saved and a keychain that has
// nothing to owe.
constexpr const char* kEmptyList = R"({"activeId":null,"workspaces":[],"keychainAnswering":true,)"
                                   R"("keychain":{"notKept":[],"reads":null,"signIns":null,"signOuts":null}})";

// A readable workspace with only the required fields set. Every optional field stays empty, which
// is why the positional form below matches it with null in the other slots.
Workspace sample() {
  Workspace ws;
  ws.id = "w1";
  ws.link_code = "team";
  ws.name = "Team";
  ws.primary_color = "#112233";
  ws.base_url = "https://chat.example";
  ws.unread_count = 4;
  ws.last_active_at = 1700000000000;
  return ws;
}

// The keyed JSON of a stored workspace as an earlier run would have left it, with no token keys,
// for use with seed(). The link code doubles as the name.
json entry(const std::string& id, const std::string& code, const std::string& base = "https://chat.example") {
  return {{"id", id},        {"linkCode", code}, {"name", code},     {"primaryColor", "#000000"},
          {"baseUrl", base}, {"unreadCount", 0}, {"lastActiveAt", 1}};
}

// The arguments of login_success by name.
struct Login {
  std::string link_code;
  std::optional<std::string> link_name, link_logo, primary_color;
  std::string user_id, username, access_token;
  std::optional<std::string> refresh_token;
  // Given in seconds from now. Login turns it into milliseconds: 3600 gives a gap of 3600000
  // between issue and expiry, and the largest value saturates instead of wrapping.
  std::optional<std::uint64_t> expire_in_seconds;
  std::optional<std::string> id;
};

// Passes Login's fields to login_success in its positional order. An unset id leaves the choice of
// workspace to the link code, which only the main window may do.
fw::Result<Workspace> sign_in(fw::App& app, const std::string& window, const Login& a) {
  return workspace::login_success(app, window, a.link_code, a.link_name, a.link_logo, a.primary_color, a.user_id,
                                  a.username, a.access_token, a.refresh_token, a.expire_in_seconds, a.id);
}

class WorkspaceTest : public ::testing::Test {
 protected:
  // Each test gets its own MemoryVault, installed before ShellNotes is managed. Tests that act as
  // a new start install the same vault again before building a second FakeApp over the same root.
  void SetUp() override {
    vault = std::make_shared<MemoryVault>();
    secure_tokens::use_vault_for_tests(vault);
    app.manage(std::make_shared<shell_notes::ShellNotes>());
  }

  fake::fs::path file_path() const { return app.data_dir() / "workspaces.json"; }
  json file() const { return json::parse(fake::read_file(file_path())); }
  // Writes the store file before anything opened it (a previous run's file).
  void seed(const json& content) { fake::write_file(file_path(), content.dump()); }
  // Ids in stored order, read through get_workspaces_from_store as the program loads them, so the
  // order checks see the list's real order.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& ws : workspace::get_workspaces_from_store(app)) out.push_back(ws.id);
    return out;
  }
  // Adds a workspace with no logo or colour, with the link code as its name. On failure it records
  // a test failure and returns an empty Workspace so the test can go on.
  Workspace add(const std::string& code, const std::string& base = "https://chat.example") {
    auto added = workspace::add_workspace(app, code, code, std::nullopt, std::nullopt, base);
    EXPECT_TRUE(added) << added.error();
    return added ? *added : Workspace{};
  }
  // Default sign-in arguments: both tokens set, with no expiry, name, logo, colour or workspace
  // id.
  Login login(const std::string& code) {
    Login args;
    args.link_code = code;
    args.user_id = "u1";
    args.username = "ann";
    args.access_token = "access-1";
    args.refresh_token = "refresh-1";
    return args;
  }
  // The ShellNotes managed in SetUp. A sign-out made outside the main window leaves a note for
  // that window here.
  shell_notes::ShellNotes& notes() { return *app.state<shell_notes::ShellNotes>(); }

  fake::FakeApp app;
  // Declared after app, so it is built from an app that already exists. It collects the log lines
  // of the whole test.
  fake::LogTail log{app};
  std::shared_ptr<MemoryVault> vault;
};

}  // namespace

// --- Record ------------------------------------------------------------------------

TEST(WorkspaceRecord, WritesSixteenKeysInAscendingOrderAndReadsBack) {
  // With notify set, all sixteen keys appear in sorted order, with null written for empty
  // optionals.
  Workspace ws = sample();
  ws.notify = "mentions";
  ws.token_expires_at = 5;
  EXPECT_EQ(workspace::to_json(ws).dump(),
            R"({"accessToken":null,"baseUrl":"https://chat.example","id":"w1","lastActiveAt":1700000000000,)"
            R"("linkCode":"team","logo":null,"muted":false,"name":"Team","notify":"mentions",)"
            R"("primaryColor":"#112233","refreshToken":null,"tokenExpiresAt":5,"tokenIssuedAt":null,)"
            R"("unreadCount":4,"userId":null,"username":null})");
  auto back = workspace::from_json(workspace::to_json(ws));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, ws);

  // A cleared notify drops its key instead of writing null, unlike the other optionals.
  ws.notify.reset();
  EXPECT_FALSE(workspace::to_json(ws).contains("notify"));
}

TEST(WorkspaceRecord, RequiredKeysDefaultsAndTypes) {
  const json base = workspace::to_json(sample());
  struct Case {
    const char* name;
    std::function<void(json&)> edit;
    bool readable;
  };
  // Each edit starts from the full record. A missing optional key and an unknown key still read. A
  // wrong type, or a number that is negative, fractional or above 32 bits, makes the whole record
  // unreadable, and so does a missing required key. 4294967295 is the largest 32-bit value and
  // reads; one more does not.
  const Case cases[] = {
      {"without muted and notify", [](json& j) { j.erase("muted"), j.erase("notify"); }, true},
      {"notify null", [](json& j) { j["notify"] = nullptr; }, true},
      {"unknown key", [](json& j) { j["localName"] = "x"; }, true},
      {"unreadCount -1", [](json& j) { j["unreadCount"] = -1; }, false},
      {"unreadCount fraction", [](json& j) { j["unreadCount"] = 1.5; }, false},
      {"unreadCount text", [](json& j) { j["unreadCount"] = "3"; }, false},
      {"unreadCount above 32 bits", [](json& j) { j["unreadCount"] = 4294967296ull; }, false},
      {"unreadCount at 32-bit max", [](json& j) { j["unreadCount"] = 4294967295ull; }, true},
      {"lastActiveAt missing", [](json& j) { j.erase("lastActiveAt"); }, false},
      {"id missing", [](json& j) { j.erase("id"); }, false},
      {"name null", [](json& j) { j["name"] = nullptr; }, false},
      {"muted null", [](json& j) { j["muted"] = nullptr; }, false},
      {"logo number", [](json& j) { j["logo"] = 3; }, false},
      {"tokenExpiresAt negative", [](json& j) { j["tokenExpiresAt"] = -5; }, false},
  };
  for (const auto& c : cases) {
    json j = base;
    c.edit(j);
    auto ws = workspace::from_json(j);
    EXPECT_EQ(ws.ok(), c.readable) << c.name;
  }
  // A record without muted reads as unmuted, and writing it again gives an explicit false. An
  // unknown key from the input is not carried into the output.
  json bare = base;
  bare.erase("muted");
  auto ws = workspace::from_json(bare);
  ASSERT_TRUE(ws);
  EXPECT_FALSE(ws->muted);
  EXPECT_FALSE(ws->notify);
  EXPECT_EQ(workspace::to_json(*ws)["muted"], false);
  EXPECT_FALSE(workspace::to_json(*ws).contains("localName"));

  // A bare number or string is neither an object nor a positional array, so it is refused.
  EXPECT_FALSE(workspace::from_json(json(5)));
  EXPECT_FALSE(workspace::from_json(json("w1")));
}

TEST(WorkspaceRecord, PositionalForm) {
  const Workspace ws = sample();
  // A positional record of fourteen entries, with null for the optional fields, reads as the same
  // workspace as the keyed form.
  json fourteen = {ws.id,   ws.link_code, ws.name, nullptr,         ws.primary_color,  ws.base_url, nullptr,
                   nullptr, nullptr,      nullptr, ws.unread_count, ws.last_active_at, nullptr,     nullptr};
  auto read = workspace::from_json(fourteen);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, ws);

  // Two more entries, muted and then notify, make the sixteen-entry form, and the trailing true
  // sets muted.
  json sixteen = fourteen;
  sixteen.push_back(true);
  sixteen.push_back("off");
  ASSERT_TRUE(workspace::from_json(sixteen));
  EXPECT_TRUE(workspace::from_json(sixteen)->muted);

  // Seventeen entries and thirteen entries are both refused.
  json seventeen = sixteen;
  seventeen.push_back(1);
  EXPECT_FALSE(workspace::from_json(seventeen));
  json thirteen = fourteen;
  thirteen.erase(13);
  EXPECT_FALSE(workspace::from_json(thirteen));
}

TEST(WorkspaceClock, SaturatesInsteadOfWrapping) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // kMax / 1000 + 1 times 1000 is just past the 64-bit range, so the product clamps to kMax
  // instead of wrapping to a small number. The addition clamps the same way.
  EXPECT_EQ(workspace::saturating_mul(kMax / 1000 + 1, 1000), kMax);
  EXPECT_EQ(workspace::saturating_mul(3600, 1000), 3600000u);
  EXPECT_EQ(workspace::saturating_add(kMax - 1, 5), kMax);
  EXPECT_GT(workspace::now_ms(), 1700000000000u);
}

// --- Store -------------------------------------------------------------------------

TEST_F(WorkspaceTest, FirstStartHasNothingAndWritesNothing) {
  // With no file and an empty vault, the reply is the empty one, the file is not created, and
  // nothing is logged.
  auto reply = workspace::get_workspaces(app);
  EXPECT_EQ(reply.dump(), kEmptyList);
  EXPECT_FALSE(fake::fs::exists(file_path()));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(WorkspaceTest, ActiveIdOfAnotherTypeReadsAsNone) {
  // An active_id stored as a number instead of a string reads as no active id.
  seed({{"workspaces", json::array()}, {"active_id", 5}});
  EXPECT_FALSE(workspace::get_active_id(app));
}

TEST_F(WorkspaceTest, OneBadEntryMakesTheListEmptyAndTheFileIsKeptAsideBeforeTheNextSave) {
  // One unreadable entry empties the whole list instead of dropping just that entry.
  json bad = entry("b", "beta");
  bad["unreadCount"] = -1;
  const json original = {{"workspaces", json::array({entry("a", "alpha"), bad})}, {"active_id", "a"}};
  seed(original);
  const std::string bytes = fake::read_file(file_path());

  // Reading leaves the bad file's bytes in place. Only the next save keeps those bytes under
  // .unreadable and then writes the one-entry list.
  EXPECT_TRUE(workspace::get_workspaces_from_store(app).empty());
  EXPECT_EQ(fake::read_file(file_path()), bytes) << "a read writes nothing";

  add("gamma");
  auto aside = file_path();
  aside += ".unreadable";
  EXPECT_EQ(fake::read_file(aside), bytes);
  EXPECT_TRUE(log.has("workspaces.json could not be read; kept it as workspaces.json.unreadable"));
  EXPECT_EQ(file()["workspaces"].size(), 1u);
}

TEST_F(WorkspaceTest, AFileThatIsNotJsonIsKeptAsideToo) {
  // Bytes that are not JSON at all are kept aside by the next save in the same way.
  fake::write_file(file_path(), "not json {");
  add("gamma");
  auto aside = file_path();
  aside += ".unreadable";
  EXPECT_EQ(fake::read_file(aside), "not json {");
  EXPECT_TRUE(log.has("workspaces.json could not be read; kept it as workspaces.json.unreadable"));
}

TEST_F(WorkspaceTest, TokensInTheFileMoveToTheKeychain) {
  // Tokens found in the file go into the vault under the workspace id. The file's token fields
  // become null, while the loaded list still shows the tokens.
  json e = entry("a", "alpha");
  e["accessToken"] = "acc-file";
  e["refreshToken"] = "ref-file";
  seed({{"workspaces", json::array({e})}});

  auto list = workspace::get_workspaces_from_store(app);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].access_token, "acc-file");
  // Under a generation of their own, which the record names.
  auto moved = secure_tokens::from_secret(vault->secrets["a"]);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->tokens, (Tokens{"acc-file", "ref-file"}));
  // The session record names the same generation as the vault entry it just wrote.
  EXPECT_EQ(file()["sessions"]["a"], (json{{"signedIn", true}, {"generation", moved->generation}}));
  EXPECT_TRUE(file()["workspaces"][0]["accessToken"].is_null());
  EXPECT_TRUE(file()["workspaces"][0]["refreshToken"].is_null());

  // A restart reads them back from the keychain.
  secure_tokens::use_vault_for_tests(vault);
  // A second FakeApp over the same root acts as a new start. The file no longer holds the refresh
  // token, so it can only come from the vault.
  fake::FakeApp again(app.root());
  auto reread = workspace::get_workspaces_from_store(again);
  EXPECT_EQ(reread[0].refresh_token, "ref-file");
}

TEST_F(WorkspaceTest, TokensInTheFileStayWhileTheKeychainRefusesThem) {
  json e = entry("a", "alpha");
  e["accessToken"] = "acc-file";
  seed({{"workspaces", json::array({e})}});
  // With writes to the vault refused, the tokens stay in the file, and the failure is logged as
  // asked again.
  vault->fail_set = "access denied";

  auto list = workspace::get_workspaces_from_store(app);
  EXPECT_EQ(list[0].access_token, "acc-file");
  EXPECT_EQ(file()["workspaces"][0]["accessToken"], "acc-file");
  EXPECT_TRUE(log.has("keychain write refused, asked again: access denied"));
  // Loading again retries nothing and still finds the tokens.
  int sets = vault->sets;
  EXPECT_EQ(workspace::get_workspaces_from_store(app)[0].access_token, "acc-file");
  EXPECT_EQ(vault->sets, sets);
}

TEST_F(WorkspaceTest, RefusedTokensAreHeldForThisRunAndNeverWrittenToTheFile) {
  add("alpha");
  // A refused write keeps the sign-in in memory only. The file stores null, and the access token
  // appears in neither the file nor any log line, yet get_workspaces still returns it.
  vault->fail_set = "no keychain";
  ASSERT_TRUE(sign_in(app, "main", login("alpha")));
  EXPECT_TRUE(file()["workspaces"][0]["accessToken"].is_null());
  EXPECT_EQ(fake::read_file(file_path()).find("access-1"), std::string::npos);
  auto reply = workspace::get_workspaces(app);
  EXPECT_EQ(reply["workspaces"][0]["accessToken"], "access-1");
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("access-1"), std::string::npos) << line;

  // The main page learns that the sign-in is not in the keychain.
  EXPECT_GE(app.count_emitted("main", "shell://keychain-state"), 1);
  // The keychain-state payload names the failure under signIns, and its other three fields are
  // empty.
  EXPECT_EQ(app.emitted.back().payload,
            (json{{"notKept", json::array()}, {"reads", nullptr}, {"signIns", "refused"}, {"signOuts", nullptr}}));

  // A new run has no keychain entry and no file tokens: signed out.
  secure_tokens::use_vault_for_tests(vault);
  // A new start with the same vault and no tokens in the file finds the workspace signed out.
  fake::FakeApp again(app.root());
  EXPECT_FALSE(workspace::get_workspaces_from_store(again)[0].signed_in());
}

// The notice names why the sign-in is held in memory: a keychain that refused
// it, one that did not answer, one that is not there, or one that is locked;
// each is asked again.
TEST_F(WorkspaceTest, TheNoticeOfASessionNotKeptSaysWhy) {
  struct Case {
    const char* failure;
    const char* reason;
  };
  // The reason word follows the failure text as a whole: the short text merely mentioning "locked"
  // reads as refused, while the full locked text reads as locked.
  const Case cases[] = {
      {"the collection is locked", "refused"},
      {"the keychain is not answering (Timeout was reached)", "not-answering"},
      {"no keychain is there (The name org.freedesktop.secrets was not provided)", "absent"},
      {"the keychain is locked (Cannot create an item in a locked collection)", "locked"},
  };
  for (const auto& c : cases) {
    auto fresh = std::make_shared<MemoryVault>();
    secure_tokens::use_vault_for_tests(fresh);
    // Each case uses its own subfolder, FakeApp and vault, so no sign-in of an earlier case
    // carries over.
    fake::FakeApp run(app.root() / c.reason);
    run.manage(std::make_shared<shell_notes::ShellNotes>());
    ASSERT_TRUE(workspace::add_workspace(run, "alpha", "Alpha", std::nullopt, std::nullopt, "https://chat.example"));
    {
      // The vault's fields are changed under its mutex, as elsewhere in these tests.
      std::lock_guard lock(fresh->mutex);
      fresh->fail_set = c.failure;
    }
    ASSERT_TRUE(sign_in(run, "main", login("alpha")));
    ASSERT_GE(run.count_emitted("main", "shell://keychain-state"), 1) << c.reason;
    EXPECT_EQ(run.emitted.back().payload["signIns"], c.reason);
    // fail_set is cleared before the next case, still under the vault's mutex.
    std::lock_guard lock(fresh->mutex);
    fresh->fail_set.clear();
  }
}

// --- Workspace commands --------------------------------------------------------------

TEST_F(WorkspaceTest, AddingTheSameLinkTwiceGivesOneWorkspace) {
  Workspace first = add("alpha");
  // A new id has 36 characters with '4' at index 14, the form of a random UUID. The default colour
  // is used when none is given, and the first add becomes the active workspace.
  EXPECT_EQ(first.id.size(), 36u);
  EXPECT_EQ(first.id[14], '4');
  EXPECT_EQ(first.primary_color, "#6C5CE7");
  EXPECT_EQ(workspace::get_active_id(app), first.id);

  // Adding the same code and service again returns the stored workspace unchanged, ignoring the
  // new name, logo and colour.
  auto again = workspace::add_workspace(app, "alpha", "Other name", "logo", "#fff", "https://chat.example");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, first);
  EXPECT_EQ(ids(), std::vector<std::string>{first.id});

  // The same code on another service is a separate workspace.
  Workspace other = add("alpha", "https://other.example");
  EXPECT_NE(other.id, first.id);
  EXPECT_EQ(ids().size(), 2u);
  EXPECT_EQ(workspace::get_active_id(app), first.id) << "adding never moves a stored active id";
}

TEST_F(WorkspaceTest, ReorderPlacesKnownIdsOnceAndKeepsTheRest) {
  // The starting order is B, A, C. Listed ids the store knows go first, each once and in the order
  // given. Unknown ids are ignored, and unlisted ids keep their relative order after them: {A, X,
  // A} gives A, B, C.
  seed({{"workspaces", json::array({entry("B", "b"), entry("A", "a"), entry("C", "c")})}});
  struct Case {
    std::vector<std::string> ids, expected;
  };
  const Case cases[] = {
      {{}, {"B", "A", "C"}},
      {{"A", "X", "A"}, {"A", "B", "C"}},
      {{"C", "B", "A", "C", "Z"}, {"C", "B", "A"}},
  };
  for (const auto& c : cases) {
    // Every case starts again from B, A, C, so the cases do not depend on one another.
    EXPECT_TRUE(workspace::reorder_workspaces(app, {"B", "A", "C"}));
    EXPECT_TRUE(workspace::reorder_workspaces(app, c.ids));
    EXPECT_EQ(ids(), c.expected);
  }
}

TEST_F(WorkspaceTest, RemovingMovesTheActiveIdAndClosesThePopOutsOfTheLink) {
  seed({{"workspaces", json::array({entry("A", "a"), entry("B", "b"), entry("C", "c")})}, {"active_id", "B"}});
  // Pop-out labels carry a workspace id, so only the window labelled with B's id counts as B's.
  auto& own = app.add_window(popout::label_for("B", kConv));
  auto& other = app.add_window(popout::label_for("C", kConv));
  vault->secrets["B"] = R"({"a":"x","r":null})";

  EXPECT_TRUE(workspace::remove_workspace(app, "A"));
  EXPECT_EQ(workspace::get_active_id(app), "B") << "an inactive removal leaves the active id";

  // Removing the active B moves the active id to the next workspace, C, and deletes B's vault
  // entry. B's pop-out is only closed once run_pending runs the queued close.
  EXPECT_TRUE(workspace::remove_workspace(app, "B"));
  EXPECT_EQ(workspace::get_active_id(app), "C");
  EXPECT_FALSE(vault->secrets.count("B"));
  app.run_pending();
  EXPECT_TRUE(own.closed);
  EXPECT_EQ(other.close_requests, 0) << "pop-outs of other workspaces stay";

  // Removing the last workspace leaves no active_id key and an empty list.
  EXPECT_TRUE(workspace::remove_workspace(app, "C"));
  EXPECT_FALSE(file().contains("active_id"));
  EXPECT_TRUE(file()["workspaces"].empty());
}

TEST_F(WorkspaceTest, NotifyLevelsAndMute) {
  Workspace ws = add("alpha");
  struct Case {
    const char* level;
    const char* stored;
    bool muted;
  };
  // Only the exact lowercase "mentions" and "off" are stored as given, and both mute. Anything
  // else, including "Off", "" and "MENTIONS", is stored as "all" and unmutes.
  const Case cases[] = {{"mentions", "mentions", true}, {"off", "off", true},
                        {"Off", "all", false},          {"", "all", false},
                        {"all", "all", false},          {"MENTIONS", "all", false}};
  for (const auto& c : cases) {
    auto stored = workspace::set_workspace_notify(app, ws.id, c.level);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, c.stored) << c.level;
    auto now = workspace::get_workspaces_from_store(app)[0];
    EXPECT_EQ(now.notify, c.stored);
    EXPECT_EQ(now.muted, c.muted) << c.level;
  }
  // Muting directly leaves notify at "all" from the last case, so muted and notify are set
  // separately.
  ASSERT_TRUE(workspace::set_workspace_muted(app, ws.id, true));
  auto now = workspace::get_workspaces_from_store(app)[0];
  EXPECT_TRUE(now.muted);
  EXPECT_EQ(now.notify, "all");

  // An unknown id fails with the same message in both commands.
  EXPECT_EQ(workspace::set_workspace_notify(app, "nope", "off").error(), "Workspace not found");
  EXPECT_EQ(workspace::set_workspace_muted(app, "nope", true).error(), "Workspace not found");
}

TEST_F(WorkspaceTest, SwitchingToAnUnknownIdChangesNothing) {
  Workspace a = add("alpha");
  add("beta");
  // The file's bytes are kept to show that a failed switch writes nothing and keeps the active id.
  const std::string before = fake::read_file(file_path());
  auto result = workspace::switch_workspace(app, "unknown");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Workspace not found");
  EXPECT_EQ(fake::read_file(file_path()), before);
  EXPECT_EQ(workspace::get_active_id(app), a.id);
}

TEST_F(WorkspaceTest, SwitchingStampsAndActivates) {
  add("alpha");
  Workspace b = add("beta");
  auto switched = workspace::switch_workspace(app, b.id);
  ASSERT_TRUE(switched);
  // Switching stamps the current time, so the new value is at least the one stamped when b was
  // added.
  EXPECT_GE(switched->last_active_at, b.last_active_at);
  EXPECT_EQ(workspace::get_active_id(app), b.id);
}

// Commands start from the list as the program last wrote it and write back
// only the entries they changed: what the file then holds is what a full
// rewrite would have written, and a change made to the store beside them
// (a chat's unread count) is never written over.
TEST_F(WorkspaceTest, ACommandsWriteKeepsEveryChangeMadeBesideIt) {
  Workspace a = add("alpha");
  Workspace b = add("beta");
  Workspace c = add("gamma");
  ASSERT_TRUE(sign_in(app, "main", login("beta")));
  ASSERT_TRUE(workspace::switch_workspace(app, b.id));
  // a's id is passed while b is active: the count lands on the workspace named, not on the active
  // one.
  ASSERT_TRUE(workspace::set_unread(app, "main", 5, a.id));
  ASSERT_TRUE(workspace::switch_workspace(app, c.id));
  ASSERT_TRUE(workspace::set_unread(app, "main", 6, c.id));
  ASSERT_TRUE(workspace::set_workspace_muted(app, b.id, true));
  // The list in memory already holds c's count, although the write just made was for b's mute.
  EXPECT_EQ(workspace::get_workspaces_from_store(app)[2].unread_count, 6u);
  ASSERT_TRUE(workspace::set_unread(app, "main", 7, b.id));
  add("delta");

  const json saved = file();
  EXPECT_EQ(saved["active_id"], c.id);
  ASSERT_EQ(saved["workspaces"].size(), 4u);
  EXPECT_EQ(saved["workspaces"][0]["unreadCount"], 5);
  EXPECT_EQ(saved["workspaces"][1]["unreadCount"], 7);
  EXPECT_EQ(saved["workspaces"][2]["unreadCount"], 6);
  EXPECT_EQ(saved["workspaces"][1]["muted"], true);
  // b is signed in, yet its file entry holds null tokens, because the tokens live in the vault.
  EXPECT_TRUE(saved["workspaces"][1]["accessToken"].is_null());
  // Entry for entry what the program would write from the list it reads.
  auto list = workspace::list_from_json(saved["workspaces"]);
  ASSERT_TRUE(list);
  for (std::size_t i = 0; i < list->size(); ++i) EXPECT_EQ(saved["workspaces"][i], workspace::to_json((*list)[i]));
  // A fresh start reads the same.
  fake::FakeApp next(app.data_dir().parent_path());
  auto reread = workspace::get_workspaces_from_store(next);
  ASSERT_EQ(reread.size(), 4u);
  EXPECT_EQ(reread[0].unread_count, 5u);
  EXPECT_TRUE(reread[1].muted);
  EXPECT_EQ(reread[1].access_token, "access-1");
}

// A page may read the list often: each read is one line, within the budget
// of the window that asked.
TEST_F(WorkspaceTest, GetWorkspacesLogsOneLinePerReadWithoutTokensWithinTheWindowsBudget) {
  add("alpha");
  ASSERT_TRUE(sign_in(app, "main", login("alpha")));
  add("beta");
  add("gamma");
  fake::LogTail fresh(app);
  // Only alpha is signed in, so the one line counts a single access token, refresh token and user
  // among three workspaces.
  auto reply = workspace::get_workspaces(app, "widget");
  EXPECT_EQ(reply["workspaces"][0]["accessToken"], "access-1");
  EXPECT_EQ(fresh.lines(),
            (std::vector<std::string>{"get_workspaces window=widget workspaces=3 access=1 refresh=1 user=1"}));
  // Reads past the burst are not logged. At most one more line gets through if the loop spans one
  // of the budget's intervals.
  for (unsigned i = 1; i < session_log::kPageLineBurst + 50; ++i) (void)workspace::get_workspaces(app, "widget");
  // The burst, and one more should the reads have taken longer than the
  // budget's interval.
  EXPECT_GE(fresh.lines().size(), session_log::kPageLineBurst);
  EXPECT_LE(fresh.lines().size(), session_log::kPageLineBurst + 1);
}

TEST_F(WorkspaceTest, ClearAppDataEmptiesTheStoresAndTheKeychain) {
  Workspace a = add("alpha");
  ASSERT_TRUE(sign_in(app, "main", login("alpha")));
  auto& pop = app.add_window(popout::label_for(a.id, kConv));
  ASSERT_TRUE(vault->secrets.count(a.id));
  // A value saved in the window store shows that clear_app_data empties the other stores too,
  // leaving each file as "{}".
  auto window_store = app.store(fw::kWindowStore);
  ASSERT_TRUE(window_store);
  (*window_store)->set("theme", "dark");
  ASSERT_TRUE((*window_store)->save());
  EXPECT_TRUE(workspace::clear_app_data(app));
  EXPECT_EQ(fake::read_file(app.data_dir() / fw::kWindowStore), "{}");
  // Pop-out closes are queued, and only run_pending carries them out.
  app.run_pending();
  EXPECT_TRUE(pop.closed);
  EXPECT_FALSE(vault->secrets.count(a.id));
  EXPECT_EQ(fake::read_file(file_path()), "{}");
  // After a clear, the reply matches that of a first start.
  EXPECT_EQ(workspace::get_workspaces(app).dump(), kEmptyList);
}

// --- Sessions ------------------------------------------------------------------------

TEST(WorkspaceOwnership, MayTouch) {
  const std::string pop = popout::label_for("w1", kConv);
  const std::optional<std::string> active = "w1", none;
  struct Case {
    std::string label, id;
    std::optional<std::string> active;
    bool allowed;
  };
  // Rules shown by the cases: main may touch any id. The widget may touch only the active id,
  // compared case-sensitively. A pop-out may touch only the id in its label, whatever the active
  // id is. A label with an empty id, a label not built by label_for, and any other window are
  // refused.
  const Case cases[] = {
      {"main", "anything", none, true},
      {"main", "w1", active, true},
      {"widget", "w1", none, false},
      {"widget", "w1", active, true},
      {"widget", "W1", active, false},
      {"widget", "w2", active, false},
      {pop, "w1", none, true},
      {pop, "w2", active, false},  // another workspace, whatever its link code
      {popout::label_for("", kConv), "w1", active, false},
      {"popout-w1-xyz", "w1", active, false},
      {"settings", "w1", active, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(workspace::may_touch(c.label, c.id, c.active), c.allowed) << c.label << " " << c.id;
}

TEST_F(WorkspaceTest, LoginFromAWindowThatDoesNotOwnTheWorkspaceIsRefused) {
  const Workspace a = add("alpha");
  const Workspace b = add("beta");
  const std::string pop = popout::label_for(b.id, kConv);
  auto args = login("alpha");
  args.id = a.id;
  // A pop-out of b naming a is refused before anything reaches the vault.
  auto refused = sign_in(app, pop, args);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Refused: this window does not own that chat link");
  // The log names a pop-out by its workspace: its whole label would be one
  // run of id characters too long for the log to keep.
  EXPECT_TRUE(log.has("login_success refused window=popout:" + b.id + " link=alpha"));
  EXPECT_TRUE(vault->secrets.empty());

  auto beta = login("beta");
  beta.id = b.id;
  // b is not active, since a was added first and stays active, so the widget is refused for b too.
  EXPECT_EQ(sign_in(app, "widget", beta).error(), "Refused: this window does not own that chat link");
}

TEST_F(WorkspaceTest, LoginStoresTheSessionAndTellsTheMainWindow) {
  Workspace a = add("alpha");
  auto args = login("alpha");
  args.expire_in_seconds = 3600;
  args.link_name = "Alpha Team";
  args.id = a.id;
  // 3600 seconds is stored as expiry minus issue time of 3600000 ms. A sign-in from the widget
  // sends session-updated to main once.
  auto stored = sign_in(app, "widget", args);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->access_token, "access-1");
  EXPECT_EQ(stored->name, "Alpha Team");
  EXPECT_EQ(*stored->token_expires_at - *stored->token_issued_at, 3600000u);
  EXPECT_EQ(app.count_emitted("main", "shell://session-updated"), 1);
  EXPECT_TRUE(log.has("login_success window=widget link=alpha found=true refresh=true"));
  EXPECT_EQ(secure_tokens::from_secret(vault->secrets[a.id])->tokens, (Tokens{"access-1", "refresh-1"}));

  // Without a refresh token and an expiry, the stored ones stay.
  auto renew = login("alpha");
  // A renewal without a refresh token or expiry keeps the stored ones. It comes from main, so main
  // gets no second event.
  renew.access_token = "access-2";
  renew.refresh_token.reset();
  auto again = sign_in(app, "main", renew);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->refresh_token, "refresh-1");
  EXPECT_EQ(again->token_expires_at, stored->token_expires_at);
  EXPECT_EQ(app.count_emitted("main", "shell://session-updated"), 1) << "the main window is not told of its own";

  auto huge = login("alpha");
  // The largest expiry in seconds, times 1000, saturates, so token_expires_at stays at the 64-bit
  // maximum.
  huge.expire_in_seconds = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(sign_in(app, "main", huge)->token_expires_at, std::numeric_limits<std::uint64_t>::max());

  // An unknown link code fails, and it is still logged, with found=false.
  auto missing = sign_in(app, "main", login("nobody"));
  EXPECT_EQ(missing.error(), "Workspace not found for the given link code");
  EXPECT_TRUE(log.has("login_success window=main link=nobody found=false refresh=true"));
}

TEST_F(WorkspaceTest, TokenUpdates) {
  Workspace a = add("alpha");
  auto& pop = app.add_window(popout::label_for(a.id, kConv));

  // A signed-out workspace cannot be renewed.
  auto refused = workspace::update_workspace_tokens(app, "main", a.id, "new", std::nullopt, std::nullopt);
  EXPECT_EQ(refused.error(), "Refused: this workspace is signed out");
  EXPECT_TRUE(log.has("update_tokens refused: signed out"));
  EXPECT_EQ(workspace::update_workspace_tokens(app, "main", "nope", "x", std::nullopt, std::nullopt).error(),
            "Workspace not found");

  ASSERT_TRUE(sign_in(app, "main", login("alpha")));
  // 60 seconds gives 60000 ms between issue and expiry. The refresh token stays because none was
  // passed.
  ASSERT_TRUE(workspace::update_workspace_tokens(app, "main", a.id, "access-3", std::nullopt, 60));
  auto ws = workspace::get_workspaces_from_store(app)[0];
  EXPECT_EQ(ws.access_token, "access-3");
  EXPECT_EQ(ws.refresh_token, "refresh-1");
  EXPECT_EQ(*ws.token_expires_at - *ws.token_issued_at, 60000u);

  // Clearing from the mini window (the active link): signed out, pop-outs
  // closed, the main window told by a note.
  ASSERT_TRUE(workspace::update_workspace_tokens(app, "widget", a.id, "", "refresh-x", std::nullopt));
  EXPECT_TRUE(log.has("update_tokens window=widget link=alpha clearing=true"));
  ws = workspace::get_workspaces_from_store(app)[0];
  EXPECT_FALSE(ws.signed_in());
  EXPECT_EQ(ws.user_id, "u1");
  EXPECT_FALSE(vault->secrets.count(a.id));
  app.run_pending();
  EXPECT_TRUE(pop.closed);
  auto taken = notes().take_all();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0], shell_notes::Note::signed_out(a.id, "alpha"));

  // From the main window: no note.
  ASSERT_TRUE(sign_in(app, "main", login("alpha")));
  // An update that main makes itself leaves no note.
  ASSERT_TRUE(workspace::update_workspace_tokens(app, "main", a.id, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(notes().size(), 0u);

  // A pop-out of another workspace may not touch it.
  EXPECT_EQ(
      workspace::update_workspace_tokens(app, popout::label_for("w-beta", kConv), a.id, "", std::nullopt, std::nullopt)
          .error(),
      "Refused: this window does not own that chat link");
}

TEST_F(WorkspaceTest, SignOutOfTheActiveWorkspace) {
  // With no workspaces there is nothing active to sign out, and no note is left.
  EXPECT_FALSE(workspace::sign_out_active(app));
  EXPECT_EQ(notes().size(), 0u);

  Workspace a = add("alpha");
  ASSERT_TRUE(sign_in(app, "main", login("alpha")));
  EXPECT_EQ(workspace::sign_out_active(app), "alpha");
  auto ws = workspace::get_workspaces_from_store(app)[0];
  EXPECT_FALSE(ws.signed_in());
  EXPECT_FALSE(ws.user_id);
  EXPECT_FALSE(ws.token_expires_at);
  EXPECT_EQ(ws.name, "alpha");
  EXPECT_TRUE(log.has("sign_out_active link=alpha"));
  EXPECT_EQ(notes().take_all(), std::vector{shell_notes::Note::signed_out(a.id, "alpha")});
  EXPECT_EQ(app.count_emitted("main", "shell://notes"), 1);
}

TEST_F(WorkspaceTest, PopOutReadsTheSessionOfItsOwnLink) {
  const Workspace first = add("alpha");
  Workspace second = add("alpha", "https://other.example");
  ASSERT_TRUE(sign_in(app, "main", login("alpha")));
  // Only a pop-out may read a session, and only the one for the workspace id in its own label.
  EXPECT_EQ(workspace::get_workspace_session(app, "main").error(), "Refused: only a pop-out reads its own session");
  EXPECT_EQ(workspace::get_workspace_session(app, popout::label_for("zeta", kConv), first.id).error(),
            "Workspace not found");
  auto session = workspace::get_workspace_session(app, popout::label_for(first.id, kConv), first.id);
  ASSERT_TRUE(session);
  EXPECT_EQ((*session)["accessToken"], "access-1");
  EXPECT_EQ((*session)["baseUrl"], "https://chat.example");
  // The session reply has exactly ten fields, and it belongs to first, not to second, which shares
  // the code.
  EXPECT_EQ(session->size(), 10u);
  EXPECT_NE((*session)["id"], second.id);
}

TEST(WorkspaceHeader, SignsLinkPlatformAndVersion) {
  // The expected headers are fixed strings. Platform and version stay readable, and they end in 64
  // hex characters that differ with the secret. An empty secret and a 100-character one are pinned
  // as well.
  EXPECT_EQ(workspace::build_app_header("team-42", "desktop-linux", "1.2.0", "s3cret"),
            "MURVEL-APP:desktop-linux:1.2.0:8575fe1629e19f4f82ce70fb405ebea61b47cc1f6cbd738d02113e51cf79aa98");
  EXPECT_EQ(workspace::build_app_header("team-42", "desktop-linux", "1.2.0", ""),
            "MURVEL-APP:desktop-linux:1.2.0:5e6212aa1adf2018577f4fbae39e0d310359e41f6f628bcdb090c9905e9e4748");
  EXPECT_EQ(workspace::build_app_header("team-42", "desktop-linux", "1.2.0", std::string(100, 'k')),
            "MURVEL-APP:desktop-linux:1.2.0:86391f50f820ac0e963f4ec54f097247ce1a96fe4a1075b02e12f81f2ad91b21");
}

TEST(WorkspaceStoreDeathTest, StoreThatCannotBeOpenedTwiceStopsTheProgram) {
  fake::FakeApp app;
  // One failed open is survived and the store still opens. Two failures end the process with code
  // 101 and the message shown.
  app.store_failures = 1;
  EXPECT_TRUE(workspace::open_store(app));
  app.store_failures = 2;
  EXPECT_EXIT(workspace::open_store(app), ::testing::ExitedWithCode(101),
              "failed to create store: the store is out of order");
}

TEST_F(WorkspaceTest, AFailedSaveIsAnsweredAndChangesNothing) {
  Workspace alpha = add("alpha");
  const std::string before = fake::read_file(file_path());
  // A directory in the temporary's place: the file system refuses the write.
  auto blocker = file_path();
  blocker += ".tmp";
  fake::fs::create_directories(blocker / "x");
  // The same save error comes back from every command that writes while the blocker is in place.
  const std::string error = "cannot save workspaces.json: File exists";

  auto added = workspace::add_workspace(app, "beta", "Beta", std::nullopt, std::nullopt, "https://chat.example");
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), error);
  auto signed_in = sign_in(app, "main", login("alpha"));
  ASSERT_FALSE(signed_in);
  EXPECT_EQ(signed_in.error(), error);
  auto removed = workspace::remove_workspace(app, alpha.id);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), error);
  auto muted = workspace::set_workspace_muted(app, alpha.id, true);
  EXPECT_FALSE(muted);

  // Neither the file nor the list in memory changes: muted and user_id stay as they were before
  // the failed commands.
  EXPECT_EQ(fake::read_file(file_path()), before);
  auto list = workspace::get_workspaces_from_store(app);
  ASSERT_EQ(list.size(), 1u) << "memory holds what the file holds";
  EXPECT_FALSE(list[0].muted);
  EXPECT_FALSE(list[0].user_id.has_value());

  // Once the blocker is gone, saving works again and the add goes through.
  fake::fs::remove_all(blocker);
  ASSERT_TRUE(workspace::add_workspace(app, "beta", "Beta", std::nullopt, std::nullopt, "https://chat.example"));
  EXPECT_EQ(ids().size(), 2u);
}

TEST_F(WorkspaceTest, TheListIsBounded) {
  struct Case {
    std::size_t stored;
    bool readable;
  };
  // Exactly kMaxWorkspaces entries still read. One more, or 100000, fails with the fixed refusal
  // text.
  for (const Case c :
       {Case{workspace::kMaxWorkspaces, true}, Case{workspace::kMaxWorkspaces + 1, false}, Case{100000, false}}) {
    SCOPED_TRACE(c.stored);
    json list = json::array();
    for (std::size_t i = 0; i < c.stored; ++i) list.push_back(entry("id" + std::to_string(i), "c" + std::to_string(i)));
    auto result = workspace::list_from_json(list);
    EXPECT_EQ(result.ok(), c.readable);
    if (!c.readable) {
      EXPECT_EQ(result.error(), "Refused: at most 1000 workspaces can be kept");
    }
  }
  // A full list refuses one more with the same text, and keeps the list.
  json full = json::array();
  for (std::size_t i = 0; i < workspace::kMaxWorkspaces; ++i)
    full.push_back(entry("id" + std::to_string(i), "c" + std::to_string(i)));
  // A file already holding the most workspaces refuses one more add with the same text and keeps
  // the list as it is.
  seed({{"workspaces", full}});
  auto added = workspace::add_workspace(app, "one-more", "x", std::nullopt, std::nullopt, "https://chat.example");
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "Refused: at most 1000 workspaces can be kept");
}

// --- Writes per command --------------------------------------------------------

namespace {

// Counts the completed writes of one file in a folder: the store writes a
// temporary file and renames it over the real one, so each write is one
// rename onto the name.
class WriteCounter {
 public:
  // Watches the folder for IN_MOVED_TO only, so only renames onto a name are seen, not writes in
  // place. The descriptor is non-blocking, so take() returns once no events are pending.
  WriteCounter(const fake::fs::path& dir, std::string name) : name_(std::move(name)) {
    fake::fs::create_directories(dir);
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO);
  }
  ~WriteCounter() { close(fd_); }
  // Drains every pending event and counts those for the watched name. The events are used up by
  // the read, so each call counts only what happened since the last one.
  int take() {
    int count = 0;
    // Aligned for inotify_event, so the cast below reads a properly aligned header.
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        if (event->len && name_ == event->name) ++count;
        // Each event is the fixed header followed by len bytes of name, so the next event starts
        // after both.
        p += sizeof(inotify_event) + event->len;
      }
    }
    return count;
  }

 private:
  std::string name_;
  int fd_ = -1;
};

}  // namespace

// Every workspace command writes "workspaces.json" at most once, and the
// written file holds the list and the active id together.
TEST_F(WorkspaceTest, EachCommandWritesTheFileAtMostOnce) {
  // The counter exists before the first add, so the file's creation counts as one rename.
  WriteCounter writes(app.data_dir(), "workspaces.json");
  const Workspace a = add("alpha");
  EXPECT_EQ(writes.take(), 1) << "add";
  EXPECT_EQ(file()["active_id"], a.id) << "the first add writes list and active id in one go";
  const Workspace b = add("beta");
  EXPECT_EQ(writes.take(), 1) << "add";
  ASSERT_TRUE(sign_in(app, "main", login("beta")));
  EXPECT_EQ(writes.take(), 1) << "login_success";

  // The commands run in order on the same store, ending with clear_app_data, and each may write at
  // most once. Some, such as get_workspaces here, may write nothing.
  const std::vector<std::pair<std::string, std::function<void()>>> commands = {
      {"get_workspaces", [&] { (void)workspace::get_workspaces(app); }},
      {"switch_workspace", [&] { (void)workspace::switch_workspace(app, b.id); }},
      {"set_workspace_muted", [&] { (void)workspace::set_workspace_muted(app, a.id, true); }},
      {"set_workspace_notify", [&] { (void)workspace::set_workspace_notify(app, a.id, "mentions"); }},
      {"reorder_workspaces",
       [&] {
         (void)workspace::reorder_workspaces(app, {b.id, a.id});
       }},
      {"update_workspace_tokens",
       [&] { (void)workspace::update_workspace_tokens(app, "main", b.id, "access-2", std::nullopt, 60); }},
      {"update_unread", [&] { (void)workspace::set_unread(app, "main", 7, std::nullopt); }},
      {"theme_loaded", [&] { (void)workspace::set_theme_color(app, "#123456"); }},
      {"on_logout", [&] { (void)workspace::sign_out_active(app); }},
      {"remove_workspace", [&] { (void)workspace::remove_workspace(app, b.id); }},
      {"clear_app_data", [&] { (void)workspace::clear_app_data(app); }},
  };
  // Each take() also clears the count, so a command is never charged with the writes of the one
  // before it.
  for (const auto& [name, run] : commands) {
    run();
    EXPECT_LE(writes.take(), 1) << name;
  }

  // After switch_workspace the file names the new active workspace, and
  // removing the active one moves the active id in the same write.
  add("alpha");
  // After clear_app_data the store is empty again, so these adds start a new list.
  const Workspace c = add("gamma");
  (void)workspace::switch_workspace(app, c.id);
  EXPECT_EQ(file()["active_id"], c.id);
  // Drops the switch's write, so the next take() counts only the removal.
  writes.take();
  (void)workspace::remove_workspace(app, c.id);
  EXPECT_EQ(writes.take(), 1);
  EXPECT_EQ(file()["workspaces"].size(), 1u);
  EXPECT_EQ(file()["active_id"], file()["workspaces"][0]["id"]);
}

// Two saved workspaces may share a link code on different services; a
// sign-in named by id lands on that one, whatever the order of the list.
TEST_F(WorkspaceTest, ASignInNamedByIdLandsOnThatWorkspace) {
  const Workspace first = add("alpha");
  const Workspace second = add("alpha", "https://other.example");
  const std::string pop = popout::label_for(second.id, kConv);
  // Calls login_success with an explicit workspace id instead of Login's id field.
  auto by_id = [&](const std::string& window, const std::string& id, const std::string& code = "alpha") {
    auto args = login(code);
    return workspace::login_success(app, window, args.link_code, args.link_name, args.link_logo, args.primary_color,
                                    args.user_id, args.username, args.access_token, args.refresh_token,
                                    args.expire_in_seconds, id);
  };
  const std::string refused = "Refused: this window does not own that chat link";
  struct Case {
    std::string window, id, code, error;  // error empty: stored on `id`
  } cases[] = {
      {"main", second.id, "alpha", ""},
      {pop, second.id, "alpha", ""},
      // A pop-out of the other workspace with the same code.
      {popout::label_for(first.id, kConv), second.id, "alpha", refused},
      {"main", second.id, "beta", refused},  // the workspace has another code
      {popout::label_for("w-beta", kConv), second.id, "beta", refused},
      {"widget", second.id, "alpha", refused},  // the mini window acts on the active one only
      {"widget", first.id, "alpha", ""},
      {"main", "no-such-id", "alpha", "Workspace not found for the given link code"},
  };
  for (const auto& c : cases) {
    // Both workspaces are signed out by an empty access token from main, so each case starts clean
    // and the checks see only that case's sign-in.
    SCOPED_TRACE(c.window + " " + c.id + " " + c.code);
    (void)workspace::update_workspace_tokens(app, "main", first.id, "", std::nullopt, std::nullopt);
    (void)workspace::update_workspace_tokens(app, "main", second.id, "", std::nullopt, std::nullopt);
    auto stored = by_id(c.window, c.id, c.code);
    auto list = workspace::get_workspaces_from_store(app);
    // On success only the named workspace is signed in; on refusal none is.
    if (c.error.empty()) {
      ASSERT_TRUE(stored) << stored.error();
      EXPECT_EQ(stored->id, c.id);
      for (const auto& ws : list) EXPECT_EQ(ws.signed_in(), ws.id == c.id) << ws.id;
    } else {
      ASSERT_FALSE(stored);
      EXPECT_EQ(stored.error(), c.error);
      for (const auto& ws : list) EXPECT_FALSE(ws.signed_in()) << ws.id;
    }
  }
  // Without an id the first workspace with the code takes it.
  ASSERT_TRUE(sign_in(app, "main", login("alpha")));
  EXPECT_TRUE(workspace::get_workspaces_from_store(app)[0].signed_in());
}

TEST_F(WorkspaceTest, APopOutReadsTheWorkspaceItNames) {
  const Workspace first = add("alpha");
  const Workspace second = add("alpha", "https://other.example");
  const Workspace beta = add("beta");
  const std::string pop = popout::label_for(second.id, kConv);
  auto session = workspace::get_workspace_session(app, pop, second.id);
  ASSERT_TRUE(session);
  EXPECT_EQ((*session)["id"], second.id);
  EXPECT_EQ((*session)["baseUrl"], "https://other.example");
  // A pop-out asking for another id, even a saved one, gets the same answer as for an unknown id.
  EXPECT_EQ(workspace::get_workspace_session(app, pop, beta.id).error(), "Workspace not found");
  EXPECT_EQ(workspace::get_workspace_session(app, pop, std::string("nope")).error(), "Workspace not found");
  // The other workspace with the same link code is not this window's.
  EXPECT_EQ(workspace::get_workspace_session(app, popout::label_for(first.id, kConv), second.id).error(),
            "Workspace not found");
}

TEST_F(WorkspaceTest, ASignOutNamedByIdEndsThatSessionOnly) {
  const Workspace a = add("alpha");
  const Workspace b = add("beta");
  ASSERT_TRUE(sign_in(app, "main", login("alpha")));
  ASSERT_TRUE(sign_in(app, "main", login("beta")));
  // a is active, having been added first, so the widget may not sign out b, and the refusal is
  // logged.
  EXPECT_EQ(workspace::sign_out(app, "widget", b.id), std::nullopt) << "the mini window acts on the active one only";
  EXPECT_TRUE(log.has("sign_out refused window=widget"));
  EXPECT_EQ(workspace::sign_out(app, "main", b.id), "beta");
  auto list = workspace::get_workspaces_from_store(app);
  EXPECT_TRUE(list[0].signed_in());
  EXPECT_FALSE(list[1].signed_in());
  EXPECT_EQ(notes().take_all(), std::vector{shell_notes::Note::signed_out(b.id, "beta")});
  // The widget may sign out a because a is active. A second sign-out of a, now from its own
  // pop-out, returns nullopt.
  EXPECT_EQ(workspace::sign_out(app, "widget", a.id), "alpha");
  EXPECT_EQ(workspace::sign_out(app, popout::label_for(a.id, kConv), a.id), std::nullopt);
}

// Only the main window may leave out which workspace it acts for; the mini
// window and the pop-outs show one workspace's chat and must name it, since
// two saved links may share a code.
TEST_F(WorkspaceTest, OnlyTheMainWindowMayLeaveTheWorkspaceUnnamed) {
  const Workspace first = add("alpha");
  const Workspace second = add("alpha", "https://other.example");
  const std::string pop = popout::label_for(first.id, kConv);
  const std::string unnamed(workspace::kUnnamedWorkspace);
  // The label is taken through c_str so that both windows loop as std::string.
  for (const std::string window : {"widget", pop.c_str()}) {
    SCOPED_TRACE(window);
    EXPECT_EQ(sign_in(app, window, login("alpha")).error(), unnamed);
    EXPECT_TRUE(log.has("login_success refused window=" + popout::log_name(window) + " link=alpha reason=unnamed"));
    EXPECT_EQ(workspace::set_unread(app, window, 9, std::nullopt).error(), unnamed);
    // For the widget, a sign-out without an id returns nullopt. For a pop-out, a session read
    // without an id gets the unnamed error.
    if (window == "widget") EXPECT_EQ(workspace::sign_out(app, window, std::nullopt), std::nullopt);
    else EXPECT_EQ(workspace::get_workspace_session(app, window).error(), unnamed);
  }
  for (const auto& ws : workspace::get_workspaces_from_store(app)) {
    EXPECT_FALSE(ws.signed_in()) << ws.id;
    EXPECT_EQ(ws.unread_count, 0u) << ws.id;
  }
  EXPECT_TRUE(vault->secrets.empty());

  // The main window's id-less calls: the first with the code, the active one.
  ASSERT_TRUE(sign_in(app, "main", login("alpha")));
  ASSERT_TRUE(workspace::set_unread(app, "main", 9, std::nullopt));
  auto list = workspace::get_workspaces_from_store(app);
  EXPECT_TRUE(list[0].signed_in());
  EXPECT_FALSE(list[1].signed_in());
  EXPECT_EQ(list[0].unread_count, 9u);
  EXPECT_EQ(workspace::sign_out(app, "main", std::nullopt), "alpha");
  EXPECT_FALSE(workspace::get_workspaces_from_store(app)[0].signed_in());
}

// A pop-out shows the workspace its caller names, when that workspace is
// saved with the link code and the caller may act on it (the mini window on
// the active one, a pop-out on its own). Nothing is chosen by link code: the
// main window's request without a workspace opens a window of none, even
// when one saved workspace has the code.
TEST_F(WorkspaceTest, APopOutIsForTheWorkspaceItsCallerNames) {
  const Workspace alpha = add("alpha");
  const Workspace shared1 = add("shared");
  const Workspace shared2 = add("shared", "https://other.example");
  // shared2 becomes active, so the widget may open pop-outs for shared2 only.
  ASSERT_TRUE(workspace::switch_workspace(app, shared2.id));
  const std::string conv = "0123456789ABCDEF01234567";
  // The conversation id is given in upper case and appears lower-cased in the page address.
  const std::string page_end = "&conv=" + fw::text::ascii_lower(conv);
  const std::string pop = popout::label_for(alpha.id, conv);
  const std::string ok, not_its(popout::kNotItsWorkspace), unnamed(workspace::kUnnamedWorkspace);
  struct Case {
    std::string caller, code;
    std::optional<std::string> ws;
    std::string error;
  };
  const Case cases[] = {
      {"main", "alpha", std::nullopt, ok},
      {"main", "shared", shared1.id, ok},
      {"main", "alpha", shared1.id, not_its},
      {"main", "shared", std::string("w-unsaved"), not_its},
      {"widget", "shared", shared2.id, ok},
      {"widget", "shared", shared1.id, not_its},
      {pop, "alpha", alpha.id, ok},
      {pop, "shared", shared1.id, not_its},
      {"widget", "alpha", std::nullopt, unnamed},
      {pop, "alpha", std::nullopt, unnamed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caller + " " + c.code + " " + c.ws.value_or("(none)"));
    const auto before = popout::open_labels(app).size();
    auto opened = popout::open_popout(app, c.caller, c.code, conv, std::nullopt, std::nullopt, std::nullopt, c.ws);
    EXPECT_EQ(opened ? ok : opened.error(), c.error);
    // A refused call opens no window.
    if (!c.error.empty()) {
      EXPECT_EQ(popout::open_labels(app).size(), before);
      continue;
    }
    // Main's call without a workspace is labelled with an empty id, and its page address has no ws
    // parameter.
    auto* window = app.get_window(popout::label_for(c.ws.value_or(""), conv));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(static_cast<fake::FakeWindow*>(window)->created_page,
              "popout.html?link=" + c.code + page_end + (c.ws ? "&ws=" + *c.ws : ""));
  }
  EXPECT_TRUE(log.has("open_popout_window refused window=main link=alpha"));
  // Four of the ten cases succeed, and each opens its own window.
  EXPECT_EQ(popout::open_labels(app).size(), 4u);
}

// Two saved links with one code that pop out the same conversation get a
// window each, each showing its own workspace.
TEST_F(WorkspaceTest, OneConversationOfTwoWorkspacesWithOneCodeOpensTwoWindows) {
  const Workspace first = add("shared");
  const Workspace second = add("shared", "https://other.example");
  const std::string conv = "0123456789abcdef01234567";
  // The same code and conversation with different ids give different labels, so two windows open.
  for (const auto& ws : {first, second})
    ASSERT_TRUE(popout::open_popout(app, "main", "shared", conv, std::nullopt, std::nullopt, std::nullopt, ws.id));
  EXPECT_EQ(popout::open_labels(app).size(), 2u);
  for (const auto& ws : {first, second}) {
    auto* window = app.get_window(popout::label_for(ws.id, conv));
    ASSERT_NE(window, nullptr) << ws.id;
    EXPECT_EQ(static_cast<fake::FakeWindow*>(window)->created_page,
              "popout.html?link=shared&conv=" + conv + "&ws=" + ws.id);
  }
}

// Bounds kept while windows were named by link code still place the first
// window of that conversation; a window's own bounds win over them.
TEST_F(WorkspaceTest, APopOutTakesTheBoundsKeptUnderItsLinkCodesName) {
  const Workspace ws = add("kept");
  const std::string conv = "0123456789abcdef01234567";
  {
    auto store = app.store("popout.json");
    ASSERT_TRUE(store);
    (*store)->set("popout-kept-" + conv, nlohmann::json{{"x", 40}, {"y", 50}, {"w", 500}, {"h", 600}});
  }
  ASSERT_TRUE(popout::open_popout(app, "main", "kept", conv, std::nullopt, std::nullopt, std::nullopt, ws.id));
  auto* window = static_cast<fake::FakeWindow*>(app.get_window(popout::label_for(ws.id, conv)));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->created_x, 40);
}

// A chat reports its count with every message: only a new count is written,
// on the workspace the count came from.
TEST_F(WorkspaceTest, AnUnreadCountIsWrittenForItsWorkspaceWhenItChanges) {
  add("alpha");
  const Workspace b = add("beta");
  WriteCounter writes(app.data_dir(), "workspaces.json");
  // Setting 7 on b writes once and changes only b's entry.
  ASSERT_TRUE(workspace::set_unread(app, "main", 7, b.id));
  EXPECT_EQ(writes.take(), 1);
  EXPECT_EQ(file()["workspaces"][1]["unreadCount"], 7);
  EXPECT_EQ(file()["workspaces"][0]["unreadCount"], 0);
  // The same count, repeated 50 times, writes nothing.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(workspace::set_unread(app, "main", 7, b.id));
  EXPECT_EQ(writes.take(), 0) << "the same count again";
  ASSERT_TRUE(workspace::set_unread(app, "main", 8, b.id));
  EXPECT_EQ(writes.take(), 1);
  // An unknown id is accepted but writes nothing.
  ASSERT_TRUE(workspace::set_unread(app, "main", 3, std::string("no-such-id")));
  EXPECT_EQ(writes.take(), 0);
  ASSERT_TRUE(workspace::set_unread(app, "main", 2, std::nullopt));
  EXPECT_EQ(file()["workspaces"][0]["unreadCount"], 2) << "without an id: the active workspace";
}

// What a hostile chat hands in through the sign-in, the theme report and the
// add command cannot grow the store file without bound.
TEST_F(WorkspaceTest, TextsFromAPageAreBounded) {
  const std::string huge(4 * 1024 * 1024, 'x');
  // The name is cut to at most kMaxName and keeps at least its first kMaxName - 8 characters. The
  // oversized logo is dropped, and the colour falls back to the default.
  auto added = workspace::add_workspace(app, "alpha", huge, huge, huge, "https://chat.example");
  ASSERT_TRUE(added);
  EXPECT_LE(added->name.size(), workspace::kMaxName);
  EXPECT_TRUE(added->name.starts_with(huge.substr(0, workspace::kMaxName - 8)))
      << "the cut keeps the start of the name";
  EXPECT_EQ(added->logo, std::nullopt);
  EXPECT_EQ(added->primary_color, "#6C5CE7");
  // A link code or service address over its limit is refused instead of cut.
  EXPECT_EQ(workspace::add_workspace(app, std::string(300, 'a'), "n", std::nullopt, std::nullopt, "https://x.example")
                .error(),
            "Refused: the link code is too long");
  EXPECT_EQ(workspace::add_workspace(app, "beta", "n", std::nullopt, std::nullopt, "https://x.example/" + huge).error(),
            "Refused: the service address is too long");

  auto args = login("alpha");
  args.username = huge;
  args.link_name = huge;
  args.link_logo = huge;
  // A colour that is not a hex colour is replaced by the default, while "#abc" is kept as given.
  args.primary_color = "red; background: url(x)";
  auto stored = sign_in(app, "main", args);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_LE(stored->username->size(), workspace::kMaxName);
  EXPECT_LE(stored->name.size(), workspace::kMaxName);
  EXPECT_EQ(stored->logo, std::nullopt);
  EXPECT_EQ(stored->primary_color, "#6C5CE7");
  args = login("alpha");
  args.primary_color = "#abc";
  EXPECT_EQ(sign_in(app, "main", args)->primary_color, "#abc");

  // The user id and the tokens are never cut: any one of them that is too long refuses the whole
  // sign-in.
  for (auto edit : std::vector<std::function<void(Login&)>>{
           [&](Login& l) { l.user_id = huge; },
           [&](Login& l) { l.access_token = huge; },
           [&](Login& l) { l.refresh_token = huge; },
       }) {
    auto bad = login("alpha");
    edit(bad);
    EXPECT_EQ(sign_in(app, "main", bad).error(), "Refused: a sign-in value is too long");
  }
  EXPECT_EQ(workspace::update_workspace_tokens(app, "main", added->id, huge, std::nullopt, std::nullopt).error(),
            "Refused: a token is too long");

  // A theme colour that is not a hex colour is refused, not defaulted: five digits fail and six
  // pass.
  EXPECT_EQ(workspace::set_theme_color(app, huge).error(), "Refused: not a colour");
  EXPECT_EQ(workspace::set_theme_color(app, "#12345").error(), "Refused: not a colour");
  EXPECT_TRUE(workspace::set_theme_color(app, "#123456"));
  // After all of these inputs, the store file stays under 8192 bytes.
  EXPECT_LT(fake::read_file(file_path()).size(), 8192u);
}

TEST(WorkspaceColour, HexColoursOnly) {
  // The accepted forms are '#' followed by exactly three or six hex digits, in either case, with
  // nothing around them. Four or eight digits, a non-hex digit, a missing '#', or surrounding
  // spaces all fail.
  for (const char* good : {"#abc", "#ABCDEF", "#012345"}) EXPECT_TRUE(workspace::is_colour(good)) << good;
  for (const char* bad : {"", "#", "abc", "#abcd", "#abcdefab", "#12345g", "red", "#abc ", " #abc"})
    EXPECT_FALSE(workspace::is_colour(bad)) << bad;
}
