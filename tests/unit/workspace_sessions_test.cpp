// The store's record of sessions deciding over what the keychain holds: a
// sign-out, a removal and a clear last with no keychain call answered, an
// entry of another sign-in is never used and is removed, and a store of an
// earlier version loads its sign-ins as before.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "eventually.hpp"
#include "fake_app.hpp"
#include "log_tail.hpp"
#include "secure_tokens.hpp"
#include "shell_notes.hpp"
#include "workspace.hpp"
#include "workspace_sessions.hpp"

using nlohmann::json;
using secure_tokens::Entry;
using secure_tokens::Held;
using secure_tokens::MemoryVault;
using secure_tokens::Tokens;
using workspace::Decision;
using workspace::SessionRecord;
using workspace::Verdict;

namespace {

using namespace std::chrono_literals;

constexpr secure_tokens::Retry kQuick{20ms, 160ms};
const std::string kNotAnswering = "the keychain is not answering (Timeout was reached)";
const std::string kNotThere = "no keychain is there (The name org.freedesktop.secrets was not provided)";

using fake::eventually;

Held held(Held::State state, Entry entry = {}) { return Held{state, std::move(entry), std::nullopt}; }

}  // namespace

TEST(SessionRecordForm, WrittenAndReadLeniently) {
  const workspace::SessionRecords records = {{"a", SessionRecord{true, 5, false, false}},
                                             {"b", SessionRecord{false, 3, true, true}}};
  EXPECT_EQ(
      workspace::sessions_to_json(records).dump(),
      R"({"a":{"generation":5,"signedIn":true},"b":{"generation":3,"notKept":true,"remove":true,"signedIn":false}})");
  EXPECT_EQ(workspace::sessions_from_json(workspace::sessions_to_json(records)), records);
  // What does not read is left out, and its workspace loads as one of an
  // earlier version.
  const json odd = {{"a", {{"signedIn", "yes"}, {"generation", 1}}},
                    {"b", {{"signedIn", true}, {"generation", -1}}},
                    {"c", 5},
                    {"d", {{"signedIn", false}, {"generation", 2}, {"remove", "x"}}}};
  EXPECT_EQ(workspace::sessions_from_json(odd),
            (workspace::SessionRecords{{"d", SessionRecord{false, 2, false, false}}}));
  EXPECT_TRUE(workspace::sessions_from_json(json::array()).empty());
}

// Which keychain entry a load takes, by the record.
TEST(SessionRecordDecides, OnlyTheEntryTheRecordNames) {
  const Entry g3{{"acc", "ref"}, 3};
  const Entry g2{{"old", "old"}, 2};
  const Entry legacy{{"acc", "ref"}, 0};
  const SessionRecord in3{true, 3, false, false};
  const SessionRecord out3{false, 3, false, false};
  const Held unknown{Held::State::Unknown, {}, secure_tokens::Trouble::NotAnswering};
  struct Case {
    const char* name;
    std::optional<SessionRecord> record;
    Held held;
    Verdict verdict;
    std::optional<SessionRecord> next;
  };
  const Case cases[] = {
      {"signed in, its entry", in3, held(Held::State::Entry, g3), Verdict::Use, std::nullopt},
      {"signed in, an older sign-in's entry", in3, held(Held::State::Entry, g2), Verdict::Lost,
       SessionRecord{false, 3, true, false}},
      {"signed in, no entry", in3, held(Held::State::None), Verdict::Lost, SessionRecord{false, 3, false, false}},
      {"signed in, an entry that does not read", in3, held(Held::State::Unreadable), Verdict::Lost,
       SessionRecord{false, 3, true, false}},
      {"signed in, an emptied entry", in3, held(Held::State::Entry, Entry{{}, 3}), Verdict::Lost,
       SessionRecord{false, 3, true, false}},
      {"signed in, no answer yet", in3, unknown, Verdict::Wait, std::nullopt},
      {"signed out, the old entry still there", out3, held(Held::State::Entry, g3), Verdict::SignedOut, std::nullopt},
      {"signed out, no answer", out3, unknown, Verdict::SignedOut, std::nullopt},
      {"no record, an entry", std::nullopt, held(Held::State::Entry, legacy), Verdict::Use,
       SessionRecord{true, 0, false, false}},
      {"no record, no entry", std::nullopt, held(Held::State::None), Verdict::SignedOut,
       SessionRecord{false, 0, false, false}},
      {"no record, an entry that does not read", std::nullopt, held(Held::State::Unreadable), Verdict::SignedOut,
       SessionRecord{false, 0, false, false}},
      {"no record, no answer yet", std::nullopt, unknown, Verdict::Wait, std::nullopt},
  };
  for (const auto& c : cases) {
    const Decision d = workspace::decide(c.record, c.held);
    EXPECT_EQ(d.verdict, c.verdict) << c.name;
    EXPECT_EQ(d.record, c.next) << c.name;
  }
  EXPECT_EQ(workspace::next_generation(in3, 2), 4u);
  EXPECT_EQ(workspace::next_generation(std::nullopt, 1700000000000u), 1700000000000u);
  EXPECT_EQ(workspace::next_generation(SessionRecord{true, 1800000000000u, false, false}, 1700000000000u),
            1800000000001u);
}

TEST(SessionRecordDecides, AWriteOwedAtAQuitIsLostOnlyWhenItCannotHaveLanded) {
  using secure_tokens::Ask;
  using secure_tokens::ChangeState;
  using secure_tokens::Trouble;
  const auto write = [](ChangeState state, bool tried, std::optional<Trouble> trouble) {
    Ask ask;
    ask.entry = Entry{{"a", "r"}, 1};
    ask.state = state;
    ask.tried = tried;
    ask.trouble = trouble;
    return ask;
  };
  EXPECT_FALSE(workspace::certainly_not_written(write(ChangeState::Done, true, std::nullopt)));
  EXPECT_TRUE(workspace::certainly_not_written(write(ChangeState::Owed, false, Trouble::NotAnswering)))
      << "never made: the keychain was busy with a call it did not answer";
  EXPECT_FALSE(workspace::certainly_not_written(write(ChangeState::Owed, true, Trouble::NotAnswering)))
      << "sent to a keychain that did not answer: it may still make it";
  EXPECT_TRUE(workspace::certainly_not_written(write(ChangeState::Owed, true, Trouble::NotThere)));
  EXPECT_TRUE(workspace::certainly_not_written(write(ChangeState::Owed, true, Trouble::Locked)));
  EXPECT_TRUE(workspace::certainly_not_written(write(ChangeState::GivenUp, true, Trouble::Refused)));
  Ask removal = write(ChangeState::Owed, false, std::nullopt);
  removal.entry.reset();
  EXPECT_FALSE(workspace::certainly_not_written(removal));
}

namespace {

class SessionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { restart(); }

  // A new start of the program over the same data folder and keychain.
  void restart() {
    secure_tokens::use_vault_for_tests(vault, 300ms, kQuick);
    app = std::make_unique<fake::FakeApp>(root.path());
    app->manage(std::make_shared<shell_notes::ShellNotes>());
  }
  fake::fs::path file_path() const { return app->data_dir() / "workspaces.json"; }
  json file() const { return json::parse(fake::read_file(file_path())); }
  void seed(const json& content) { fake::write_file(file_path(), content.dump()); }
  std::string add(const std::string& code) {
    auto added = workspace::add_workspace(*app, code, code, std::nullopt, std::nullopt, "https://chat.example");
    EXPECT_TRUE(added) << added.error();
    return added ? added->id : std::string();
  }
  void sign_in(const std::string& id, const std::string& code, const std::string& access,
               const std::string& window = "main") {
    auto done = workspace::login_success(*app, window, code, std::nullopt, std::nullopt, std::nullopt, "u1", "ann",
                                         access, "ref-" + access, std::nullopt, id);
    ASSERT_TRUE(done) << done.error();
  }
  std::optional<std::string> access_of(const std::string& id) {
    for (const auto& ws : workspace::get_workspaces_from_store(*app))
      if (ws.id == id) return ws.access_token;
    return std::nullopt;
  }
  json keychain_state() { return json::parse(workspace::get_workspaces(*app)["keychain"].dump()); }
  std::map<std::string, std::string> secrets() {
    std::lock_guard lock(vault->mutex);
    return vault->secrets;
  }
  void fail(std::string MemoryVault::*which, std::string text) {
    std::lock_guard lock(vault->mutex);
    (*vault).*which = std::move(text);
  }

  fake::TempDir root{"tv-unit-sessions"};
  std::shared_ptr<MemoryVault> vault = std::make_shared<MemoryVault>();
  std::unique_ptr<fake::FakeApp> app;
};

}  // namespace

// The store and keychain of an earlier version: every saved sign-in loads
// as it did, and nothing is written to the keychain for it.
TEST_F(SessionStoreTest, AStoreOfAnEarlierVersionLoadsItsSignInsAsBefore) {
  json a = {{"id", "a"},      {"linkCode", "alpha"}, {"name", "Alpha"},  {"primaryColor", "#000000"},
            {"baseUrl", "b"}, {"unreadCount", 0},    {"lastActiveAt", 1}};
  json b = a;
  b["id"] = "b";
  b["linkCode"] = "beta";
  seed({{"workspaces", json::array({a, b})}, {"active_id", "a"}});
  vault->secrets["a"] = R"({"a":"acc-a","r":"ref-a"})";
  EXPECT_EQ(access_of("a"), "acc-a");
  EXPECT_EQ(access_of("b"), std::nullopt);
  EXPECT_EQ(vault->sets, 0);
  EXPECT_EQ(vault->deletes, 0);
  EXPECT_EQ(file()["sessions"],
            (json{{"a", {{"generation", 0}, {"signedIn", true}}}, {"b", {{"generation", 0}, {"signedIn", false}}}}));
  restart();
  EXPECT_EQ(access_of("a"), "acc-a") << "the entry it had is the one the record names";
}

// The user signs out while the keychain does not answer and quits; the
// keychain answers only at the next start, still holding the old pair.
TEST_F(SessionStoreTest, ASignOutLastsThoughTheKeychainNeverAnsweredIt) {
  const std::string id = add("alpha");
  sign_in(id, "alpha", "acc-1");
  fail(&MemoryVault::fail_delete, kNotAnswering);
  fail(&MemoryVault::fail_set, kNotAnswering);
  ASSERT_TRUE(workspace::sign_out(*app, "main", id));
  EXPECT_TRUE(secrets().count(id)) << "the keychain still holds it";
  EXPECT_EQ(file()["sessions"][id]["signedIn"], false);
  EXPECT_EQ(file()["sessions"][id]["remove"], true);

  restart();
  fail(&MemoryVault::fail_delete, "");
  fail(&MemoryVault::fail_set, "");
  EXPECT_EQ(access_of(id), std::nullopt) << "its entry is never handed to a chat";
  EXPECT_FALSE(secrets().count(id)) << "and it is removed";
  (void)workspace::get_workspaces(*app);
  EXPECT_FALSE(file()["sessions"][id].contains("remove"));
}

// A sign-in of the last run that never reached the keychain, which still
// holds the sign-in before it: that one is never used, it is removed, and
// the start names the workspace.
TEST_F(SessionStoreTest, AnEntryOfAnotherSignInIsNeverUsedAndTheUserIsTold) {
  const std::string id = add("alpha");
  sign_in(id, "alpha", "acc-1");
  const auto older = secrets()[id];
  fail(&MemoryVault::fail_set, kNotAnswering);
  sign_in(id, "alpha", "acc-2");
  EXPECT_EQ(access_of(id), "acc-2") << "held for this run";

  restart();
  fail(&MemoryVault::fail_set, "");
  EXPECT_EQ(secrets()[id], older);
  EXPECT_EQ(access_of(id), std::nullopt);
  EXPECT_FALSE(secrets().count(id));
  EXPECT_EQ(keychain_state()["notKept"], json::array({"alpha"}));
  // Signed in again, it is no longer named.
  sign_in(id, "alpha", "acc-3");
  EXPECT_EQ(keychain_state()["notKept"], json::array());
}

// No keychain on the computer: at the quit, the sign-in is known lost, the
// record says so, and the next start names the workspace once it reads it,
// with no keychain call about it.
TEST_F(SessionStoreTest, ASignInNoKeychainTookIsNamedAtTheNextStart) {
  const std::string id = add("alpha");
  fail(&MemoryVault::fail_set, kNotThere);
  fail(&MemoryVault::fail_get, kNotThere);
  sign_in(id, "alpha", "acc-1");
  EXPECT_EQ(keychain_state()["signIns"], "absent");
  workspace::settle_before_quit(*app, 100ms);
  EXPECT_EQ(file()["sessions"][id]["notKept"], true);
  EXPECT_EQ(file()["sessions"][id]["signedIn"], false);

  restart();
  const int gets = vault->gets;
  const json state = keychain_state();
  EXPECT_EQ(state["notKept"], json::array({"alpha"}));
  EXPECT_TRUE(state["reads"].is_null()) << "nothing waits for a keychain that is not there";
  EXPECT_EQ(vault->gets, gets);
  EXPECT_FALSE(file()["sessions"][id].contains("notKept")) << "told once";
}

// A removal and "Clear app data" while the keychain does not answer, then
// a quit: once it answers, at the next start, no entry of the program is
// left, though the list is empty.
TEST_F(SessionStoreTest, RemovedAndClearedWorkspacesLoseTheirEntriesOnceTheKeychainAnswers) {
  const std::string a = add("alpha");
  const std::string b = add("beta");
  const std::string c = add("gamma");
  for (const auto& [id, code] : {std::pair{a, "alpha"}, std::pair{b, "beta"}, std::pair{c, "gamma"}})
    sign_in(id, code, std::string("acc-") + code);
  ASSERT_EQ(secrets().size(), 3u);
  fail(&MemoryVault::fail_delete, kNotAnswering);
  ASSERT_TRUE(workspace::remove_workspace(*app, a));
  ASSERT_TRUE(workspace::clear_app_data(*app));
  EXPECT_EQ(secrets().size(), 3u);
  EXPECT_FALSE(file().contains("workspaces"));
  EXPECT_EQ(file()["sessions"].size(), 3u);

  restart();
  fail(&MemoryVault::fail_delete, "");
  EXPECT_TRUE(workspace::get_workspaces_from_store(*app).empty());
  EXPECT_TRUE(secrets().empty());
  EXPECT_FALSE(file().contains("sessions")) << "nothing left to remove";
}

// "Clear app data" is on disk before the keychain is asked: a program
// killed while it waits for the keychain finds no list at its next start,
// and every entry on record as to go.
TEST_F(SessionStoreTest, AClearIsOnDiskBeforeTheKeychainIsAsked) {
  const std::string a = add("alpha");
  const std::string b = add("beta");
  sign_in(a, "alpha", "acc-alpha");
  sign_in(b, "beta", "acc-beta");
  std::vector<json> seen;
  vault->on_delete = [&](const std::string&) { seen.push_back(file()); };
  ASSERT_TRUE(workspace::clear_app_data(*app));
  vault->on_delete = nullptr;
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& then : seen) {
    EXPECT_FALSE(then.contains("workspaces")) << then.dump();
    EXPECT_EQ(then["sessions"].size(), 2u) << then.dump();
    for (const auto& id : {a, b}) EXPECT_EQ(then["sessions"][id]["remove"], true) << then.dump();
  }
  EXPECT_TRUE(secrets().empty());
  EXPECT_FALSE(file().contains("sessions")) << "nothing left to remove";
}

// While the keychain is not there, the removal is asked again in the same
// run, and made once a keychain answers, with no action of the user.
TEST_F(SessionStoreTest, ASignOutTheKeychainMissedIsMadeOnceOneAnswers) {
  const std::string id = add("alpha");
  sign_in(id, "alpha", "acc-1");
  fail(&MemoryVault::fail_delete, kNotThere);
  fail(&MemoryVault::fail_set, kNotThere);
  ASSERT_TRUE(workspace::sign_out(*app, "main", id));
  EXPECT_EQ(keychain_state()["signOuts"], "absent");
  fail(&MemoryVault::fail_delete, "");
  fail(&MemoryVault::fail_set, "");
  ASSERT_TRUE(eventually([&] { return !secrets().count(id); }));
  EXPECT_TRUE(eventually([&] { return keychain_state()["signOuts"].is_null(); }));
}

// A chat that says it signed out again and again: the first sign-out is
// made; the rest do nothing and write nothing.
TEST_F(SessionStoreTest, ASignOutOfASignedOutWorkspaceDoesNothing) {
  const std::string id = add("alpha");
  sign_in(id, "alpha", "acc-1");
  fake::LogTail log(*app);
  ASSERT_TRUE(workspace::sign_out(*app, "main", id));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"sign_out_active link=alpha", "keychain entry cleared"}));
  // The next load finds the entry gone and says so in the record.
  (void)workspace::get_workspaces_from_store(*app);
  EXPECT_FALSE(file()["sessions"][id].contains("remove"));
  const std::string bytes = fake::read_file(file_path());
  const int calls = vault->gets + vault->sets + vault->deletes;
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(workspace::sign_out(*app, "main", id));
  EXPECT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(vault->gets + vault->sets + vault->deletes, calls);
  EXPECT_EQ(fake::read_file(file_path()), bytes);
}

// Every line a page's sign-ins and sign-outs cause, the keychain's
// included, comes out of that window's budget.
TEST_F(SessionStoreTest, TheKeychainsLinesOfAPagesSignOutsCountAgainstItsWindow) {
  const std::string id = add("alpha");
  ASSERT_TRUE(workspace::switch_workspace(*app, id));
  fake::LogTail log(*app);
  for (int i = 0; i < 150; ++i) {
    sign_in(id, "alpha", "acc-" + std::to_string(i), "widget");
    ASSERT_TRUE(workspace::sign_out(*app, "widget", id));
  }
  const auto lines = log.lines();
  const auto count = [&](std::string_view start) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
  };
  EXPECT_LE(count("keychain entry cleared") + count("login_success") + count("sign_out_active"),
            static_cast<long>(session_log::kPageLineBurst) + 1);
  EXPECT_GE(count("keychain entry cleared"), 1);
  EXPECT_FALSE(secrets().count(id));
}

namespace {
// A keychain whose writes each take `delay`.
class SlowWrites final : public secure_tokens::Vault {
 public:
  explicit SlowWrites(std::chrono::milliseconds delay) : delay_(delay) {}
  fw::Result<secure_tokens::Read> get(const std::string& id) override { return inner->get(id); }
  fw::Result<void> set(const std::string& id, const Entry& entry, secure_tokens::Unlock unlock) override {
    std::this_thread::sleep_for(delay_);
    return inner->set(id, entry, unlock);
  }
  fw::Result<void> delete_entry(const std::string& id, secure_tokens::Unlock unlock) override {
    return inner->delete_entry(id, unlock);
  }
  std::shared_ptr<MemoryVault> inner = std::make_shared<MemoryVault>();

 private:
  std::chrono::milliseconds delay_;
};
}  // namespace

// One command waits for the keychain at most its answer bound, all its
// calls together: three writes of a second each, under a bound of one and a
// half, answer in about one and a half seconds, not three.
TEST(SessionCommandWait, ACommandWaitsForTheKeychainAtMostOneBoundInAll) {
  auto slow = std::make_shared<SlowWrites>(1000ms);
  secure_tokens::use_vault_for_tests(slow, 1500ms);
  fake::FakeApp app;
  app.manage(std::make_shared<shell_notes::ShellNotes>());
  json entries = json::array();
  for (const char* id : {"a", "b", "c"}) {
    entries.push_back({{"id", id},
                       {"linkCode", id},
                       {"name", id},
                       {"primaryColor", "#000000"},
                       {"baseUrl", "b"},
                       {"unreadCount", 0},
                       {"lastActiveAt", 1},
                       {"accessToken", std::string("acc-") + id}});
  }
  fake::write_file(app.data_dir() / "workspaces.json", json{{"workspaces", entries}}.dump());
  const auto start = std::chrono::steady_clock::now();
  (void)workspace::get_workspaces(app);  // moves the three pairs to the keychain
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 2500ms) << "three writes waited for one by one";
  secure_tokens::use_vault_for_tests(std::make_shared<MemoryVault>());
}
