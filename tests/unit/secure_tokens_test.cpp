#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <condition_variable>
#include <thread>
#include <type_traits>

#include "fake_app.hpp"
#include "log_tail.hpp"
#include "secure_tokens.hpp"

using secure_tokens::MemoryVault;
using secure_tokens::TokenCache;
using secure_tokens::Tokens;

namespace {

const Tokens kPairA{"acc-A", "ref-A"};
const Tokens kPairB{"acc-B", "ref-B"};

class TokenCacheTest : public ::testing::Test {
 protected:
  int calls() const { return vault->gets + vault->sets + vault->deletes; }

  fake::FakeApp app;
  fake::LogTail log{app};
  std::shared_ptr<MemoryVault> vault = std::make_shared<MemoryVault>();
  TokenCache cache{vault};
};

}  // namespace

TEST(TokenSecret, WrittenFormAndLenientReading) {
  EXPECT_EQ(secure_tokens::to_secret(Tokens{"x", std::nullopt}), R"({"a":"x","r":null})");
  EXPECT_EQ(secure_tokens::to_secret(Tokens{}), R"({"a":null,"r":null})");

  struct Case {
    const char* text;
    std::optional<Tokens> expected;
  };
  const Case cases[] = {
      {R"({"a":"x","r":"y"})", Tokens{"x", "y"}},
      {R"({"r":"y"})", Tokens{std::nullopt, "y"}},
      {R"({})", Tokens{}},
      {R"({"a":"x","r":null,"extra":[1]})", Tokens{"x", std::nullopt}},
      {R"({"a":"x","a":"y"})", std::nullopt},
      {R"({"a":5})", std::nullopt},
      {R"("text")", std::nullopt},
      {R"(null)", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(secure_tokens::from_secret(c.text), c.expected) << c.text;
}

TEST_F(TokenCacheTest, TokensFromTheFileWinWithoutAKeychainCall) {
  Tokens file{std::nullopt, "ref-only"};
  EXPECT_EQ(cache.fill("w", file), file);
  EXPECT_EQ(calls(), 0);
}

TEST_F(TokenCacheTest, ANeverSignedInWorkspaceCostsOneReadAndOneRemovalPerRun) {
  EXPECT_EQ(cache.fill("w", {}), Tokens{});
  EXPECT_EQ(cache.fill("w", {}), Tokens{});
  EXPECT_EQ(vault->gets, 1);
  EXPECT_TRUE(cache.keep("w", {}));
  EXPECT_TRUE(cache.keep("w", {}));
  EXPECT_EQ(vault->deletes, 1);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"keychain entry cleared"});
}

TEST_F(TokenCacheTest, SavingTheCachedTokensMakesNoKeychainCall) {
  ASSERT_TRUE(cache.keep("w", kPairA));
  EXPECT_EQ(vault->secrets["w"], R"({"a":"acc-A","r":"ref-A"})");
  int before = calls();
  EXPECT_TRUE(cache.keep("w", kPairA));
  EXPECT_EQ(cache.fill("w", {}), kPairA);
  EXPECT_EQ(calls(), before);
}

TEST_F(TokenCacheTest, AFailedWriteIsNotRetriedAndNeverLogsTheToken) {
  vault->fail_set = "the collection is locked";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(cache.keep("w", kPairA));
  EXPECT_FALSE(cache.keep("w", kPairA));
  EXPECT_EQ(vault->sets, 1);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"keychain write failed, held in memory for this run: the collection is locked"});
  // Held for this run: a load still finds them.
  EXPECT_EQ(cache.fill("w", {}), kPairA);

  // A different pair is tried again; after B is written, A is still not retried.
  vault->fail_set.clear();
  EXPECT_TRUE(cache.keep("w", kPairB));
  EXPECT_EQ(vault->sets, 2);
  EXPECT_FALSE(cache.keep("w", kPairA));
  EXPECT_EQ(vault->sets, 2);
  EXPECT_FALSE(cache.owes("w")) << "a refused write is not asked again";
  std::string err = testing::internal::GetCapturedStderr();
  for (const auto& text : {log.raw(), err}) {
    EXPECT_EQ(text.find("acc-A"), std::string::npos);
    EXPECT_EQ(text.find("ref-B"), std::string::npos);
  }
}

TEST_F(TokenCacheTest, AnUnreachableKeychainIsNeverEmptiedByASave) {
  vault->secrets["w"] = secure_tokens::to_secret(kPairA);
  std::string failure;
  while (failure.size() < 500) failure += "no service ";
  vault->fail_get = failure;
  EXPECT_EQ(cache.fill("w", {}), Tokens{});
  EXPECT_EQ(log.lines(), std::vector<std::string>{"keychain read failed: " + failure.substr(0, 120)});
  EXPECT_TRUE(cache.keep("w", {}));
  EXPECT_EQ(vault->deletes, 0);
  EXPECT_TRUE(vault->secrets.count("w"));
  // A new sign-in lifts the mark.
  EXPECT_TRUE(cache.keep("w", kPairB));
  EXPECT_TRUE(cache.keep("w", {}));
  EXPECT_EQ(vault->deletes, 1);
}

TEST_F(TokenCacheTest, AnUnreadableSecretIsLeftInTheKeychain) {
  for (const char* secret : {"not json", R"({"a":"x","a":"y"})"}) {
    vault->secrets["w"] = secret;
    TokenCache fresh{vault};
    EXPECT_EQ(fresh.fill("w", {}), Tokens{});
    EXPECT_TRUE(fresh.keep("w", {}));
    EXPECT_EQ(vault->secrets["w"], secret);
  }
  EXPECT_EQ(vault->deletes, 0);
}

TEST_F(TokenCacheTest, SignOutEmptiesTheEntryWhenItCannotBeDeleted) {
  ASSERT_TRUE(cache.keep("w", kPairA));
  std::string failure;
  while (failure.size() < 500) failure += "cannot delete ";
  vault->fail_delete = failure;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(cache.clear("w"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[tokens] could not delete the keychain entry (" + failure + "); emptied it instead\n");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"keychain entry emptied, not deleted: " + failure.substr(0, 120)});
  EXPECT_EQ(vault->secrets["w"], R"({"a":null,"r":null})");
  int before = calls();
  EXPECT_TRUE(cache.keep("w", {})) << "marked cleared";
  EXPECT_EQ(calls(), before);
  TokenCache next_run{vault};
  EXPECT_EQ(next_run.fill("w", {}), Tokens{});
}

TEST_F(TokenCacheTest, SignOutWhenTheEntryCanNeitherBeDeletedNorEmptied) {
  ASSERT_TRUE(cache.keep("w", kPairA));
  vault->fail_delete = "no delete";
  vault->fail_set = "no write";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(cache.clear("w"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[tokens] could not delete or empty the keychain entry: no delete\n");
  // The log tells the truth: nothing was cleared.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"keychain entry not cleared: no delete"});
  EXPECT_EQ(cache.fill("w", {}), Tokens{}) << "this run treats it as signed out";
  int deletes = vault->deletes;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(cache.keep("w", {}));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(vault->deletes, deletes + 1) << "the next save tries the removal again";
}

TEST_F(TokenCacheTest, ForgetOfAnUnknownIdStillRemoves) {
  EXPECT_TRUE(cache.forget("never-seen"));
  EXPECT_EQ(vault->deletes, 1);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"keychain entry cleared"});
  ASSERT_TRUE(cache.keep("w", kPairA));
  EXPECT_TRUE(cache.forget("w"));
  EXPECT_FALSE(vault->secrets.count("w"));
  EXPECT_EQ(cache.fill("w", {}), Tokens{});
  EXPECT_EQ(vault->gets, 1) << "forget drops the cached entry, so the next load reads again";
}

TEST_F(TokenCacheTest, ConcurrentCallersLeaveEveryEntryConsistent) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string id = "w" + std::to_string(i % 5);
        switch ((i + t) % 4) {
          case 0:
            cache.keep(id, Tokens{"acc-" + std::to_string(t), std::nullopt});
            break;
          case 1:
            cache.fill(id, {});
            break;
          case 2:
            cache.clear(id);
            break;
          default:
            cache.keep(id, {});
            break;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Whatever the interleaving, the cache and the keychain agree afterwards.
  for (int i = 0; i < 5; ++i) {
    const std::string id = "w" + std::to_string(i);
    ASSERT_TRUE(cache.keep(id, Tokens{"final", "final"}));
    EXPECT_EQ(cache.fill(id, {}), (Tokens{"final", "final"}));
    EXPECT_EQ(vault->secrets[id], R"({"a":"final","r":"final"})");
  }
}

// A long list's tokens come from one bulk read; what it cannot answer for, or
// a keychain without one, falls back to reading entry by entry, with the same
// rules (an unreadable or locked entry is never deleted by a save).
TEST_F(TokenCacheTest, PrefetchReadsTheListInOneCallAndKeepsTheReadRules) {
  struct Case {
    const char* name;
    bool bulk;
    std::string fail;
    int bulk_gets, gets;
  };
  const Case cases[] = {
      {"bulk", true, "", 1, 1},           // only the locked entry is read alone
      {"no bulk read", false, "", 0, 4},  // every entry alone
      {"failing keychain", true, "down", 1, 4},
  };
  for (const auto& c : cases) {
    auto v = std::make_shared<MemoryVault>();
    v->secrets = {{"a", secure_tokens::to_secret(kPairA)}, {"bad", "not json"}, {"locked", "x"}};
    v->locked = {"locked"};
    v->bulk = c.bulk;
    v->fail_get = c.fail;
    TokenCache fresh{v};
    fresh.prefetch({"a", "bad", "locked", "none"});
    const bool up = c.fail.empty();
    EXPECT_EQ(fresh.fill("a", {}), up ? kPairA : Tokens{}) << c.name;
    for (const char* id : {"bad", "locked", "none"}) EXPECT_EQ(fresh.fill(id, {}), Tokens{}) << c.name << " " << id;
    EXPECT_EQ(v->bulk_gets, c.bulk_gets) << c.name;
    EXPECT_EQ(v->gets, c.gets) << c.name;
    // Saving the list without tokens removes only the entry known to be gone
    // or known to be the workspace's: never the unreadable or locked ones.
    for (const char* id : {"bad", "locked"}) EXPECT_TRUE(fresh.keep(id, {})) << c.name << " " << id;
    EXPECT_TRUE(v->secrets.count("bad")) << c.name;
    EXPECT_TRUE(v->secrets.count("locked")) << c.name;
  }
}

TEST_F(TokenCacheTest, PrefetchLeavesOneEntryAndCachedEntriesToTheirOwnRead) {
  vault->secrets["w"] = secure_tokens::to_secret(kPairA);
  vault->secrets["v"] = secure_tokens::to_secret(kPairB);
  cache.prefetch({"w"});
  EXPECT_EQ(vault->bulk_gets, 0);
  EXPECT_EQ(cache.fill("w", {}), kPairA);
  cache.prefetch({"w", "v"});  // only "v" is unknown: one read is as cheap
  EXPECT_EQ(vault->bulk_gets, 0);
  EXPECT_EQ(cache.fill("v", {}), kPairB);
  EXPECT_EQ(vault->gets, 2);
}

namespace {

using namespace std::chrono_literals;
using secure_tokens::Read;
using secure_tokens::Vault;

// A vault whose calls wait at a gate while it is shut, as a keychain that
// does not answer; opened, they go on to an in-memory vault in arrival order.
class GateVault final : public Vault {
 public:
  fw::Result<Read> get(const std::string& id) override {
    return pass([&] { return inner->get(id); });
  }
  fw::Result<void> set(const std::string& id, const Tokens& tokens) override {
    return pass([&] { return inner->set(id, tokens); });
  }
  fw::Result<void> delete_entry(const std::string& id) override {
    return pass([&] { return inner->delete_entry(id); });
  }
  fw::Result<Bulk> get_all() override {
    return pass([&] { return inner->get_all(); });
  }

  void shut() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  // Shut, but lets the next `n` calls through.
  void let_through(int n) {
    {
      std::lock_guard lock(mutex_);
      open_ = false;
      passes_ = n;
    }
    gate_.notify_all();
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    gate_.notify_all();
  }
  int waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

  std::shared_ptr<MemoryVault> inner = std::make_shared<MemoryVault>();

 private:
  template <class F>
  std::invoke_result_t<F> pass(F call) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    gate_.wait(lock, [&] { return open_ || passes_ > 0; });
    if (!open_) --passes_;
    --waiting_;
    lock.unlock();
    return call();
  }
  std::mutex mutex_;
  std::condition_variable gate_;
  bool open_ = true;
  int passes_ = 0;
  int waiting_ = 0;
};

template <class F>
bool eventually(F condition) {
  for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

class SilentKeychainTest : public ::testing::Test {
 protected:
  ~SilentKeychainTest() override { vault->open(); }

  template <class F>
  static std::chrono::milliseconds timed(F call) {
    auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }

  fake::FakeApp app;
  fake::LogTail log{app};
  std::shared_ptr<GateVault> vault = std::make_shared<GateVault>();
  static constexpr auto kBound = 300ms;
  TokenCache cache{vault, kBound};
  std::atomic<int> late_tokens{0};
};

}  // namespace

TEST(KeychainLine, WaitsAgainOnlyOnceTheKeychainAnswers) {
  using secure_tokens::Line;
  struct Case {
    Line now;
    bool in_time, answered;
    Line next;
  };
  const Case cases[] = {
      {Line::Answering, true, true, Line::Answering},        {Line::Answering, false, false, Line::NotAnswering},
      {Line::NotAnswering, true, false, Line::NotAnswering},  // a call that timed out in the keychain client
      {Line::NotAnswering, false, true, Line::Answering},     // a late answer
      {Line::NotAnswering, true, true, Line::Answering},
  };
  for (const auto& c : cases)
    EXPECT_EQ(secure_tokens::line_after(c.now, c.in_time, c.answered), c.next) << c.in_time << c.answered;
  EXPECT_TRUE(secure_tokens::is_not_answering("the keychain is not answering (no answer within 4 s)"));
  EXPECT_FALSE(secure_tokens::is_not_answering("the collection is locked"));
  EXPECT_GE(secure_tokens::kAnswerBound, 1s);
  EXPECT_LE(secure_tokens::kAnswerBound, 5s);
  // Asked again within seconds at first, and at least once a minute.
  EXPECT_LE(secure_tokens::kRetryFirst, 5s);
  EXPECT_LE(secure_tokens::kRetryLast, 60s);
}

TEST_F(SilentKeychainTest, AnUnansweredReadFailsWithinTheBoundAndItsLateTokensAreTaken) {
  vault->inner->secrets["w"] = secure_tokens::to_secret(kPairA);
  vault->inner->secrets["v"] = secure_tokens::to_secret(kPairB);
  cache.on_late_news([this] { ++late_tokens; });
  vault->shut();
  Tokens first;
  auto waited = timed([&] { first = cache.fill("w", {}); });
  EXPECT_EQ(first, Tokens{});
  EXPECT_GE(waited, kBound);
  EXPECT_LT(waited, kBound + 2s);
  EXPECT_FALSE(cache.answering());
  // While it is silent nobody waits: the next read and a save fail at once.
  waited = timed([&] {
    EXPECT_EQ(cache.fill("v", {}), Tokens{});
    EXPECT_TRUE(cache.keep("w", {})) << "an entry whose read went unanswered is never deleted";
  });
  EXPECT_LT(waited, kBound);
  EXPECT_EQ(vault->waiting(), 1);
  EXPECT_TRUE(log.has("keychain read failed: the keychain is not answering (no answer within 300 ms)"));

  vault->open();
  ASSERT_TRUE(eventually([&] { return late_tokens > 0 && cache.fill("v", {}) == kPairB; }));
  EXPECT_EQ(cache.fill("w", {}), kPairA);
  EXPECT_TRUE(cache.answering());
  EXPECT_EQ(vault->inner->deletes, 0);
  EXPECT_TRUE(log.has("keychain answered late; its tokens are in use"));
}

TEST_F(SilentKeychainTest, ALateAnswerNeverOverwritesANewerSignIn) {
  vault->inner->secrets["w"] = secure_tokens::to_secret(kPairA);
  vault->shut();
  EXPECT_EQ(cache.fill("w", {}), Tokens{});
  // Signed in again while the keychain is silent: held in memory at once.
  EXPECT_LT(timed([&] { EXPECT_FALSE(cache.keep("w", kPairB)); }), kBound);
  EXPECT_EQ(cache.fill("w", {}), kPairB);
  vault->open();
  // The old read's answer is dropped; the new pair is written after it.
  ASSERT_TRUE(eventually([&] { return vault->inner->secrets["w"] == secure_tokens::to_secret(kPairB); }));
  EXPECT_EQ(cache.fill("w", {}), kPairB);
  ASSERT_TRUE(eventually([&] { return cache.keep("w", kPairB); })) << "kept in the keychain, no longer in memory only";
  EXPECT_TRUE(log.has("keychain answered late; the session is kept"));
  EXPECT_FALSE(log.has("keychain answered late; its tokens are in use"));
}

// Each save of a workspace without tokens tries the removal again while the
// keychain is silent: the log says it failed once, and says when it is done.
TEST_F(SilentKeychainTest, AnUnansweredRemovalIsToldOnceUntilOneGoesThrough) {
  vault->shut();
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(cache.keep("x", {}));
  testing::internal::GetCapturedStderr();
  const auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.starts_with("keychain entry not cleared: "); }),
            1);
  vault->open();
  ASSERT_TRUE(eventually([&] { return cache.answering(); }));
  EXPECT_TRUE(cache.keep("x", {}));
  EXPECT_TRUE(log.has("keychain entry cleared"));
}

TEST_F(SilentKeychainTest, WritesLandInTheOrderTheyWereMade) {
  vault->shut();
  // A's write goes unanswered, B's is not even tried while the line is busy;
  // a sign-out then holds no tokens at all.
  EXPECT_FALSE(cache.keep("w", kPairA));
  EXPECT_FALSE(cache.keep("w", kPairB));
  EXPECT_FALSE(cache.keep("x", kPairA));
  EXPECT_LT(timed([&] { cache.clear("x"); }), kBound);
  vault->open();
  ASSERT_TRUE(eventually([&] { return cache.keep("w", kPairB); }));
  EXPECT_EQ(vault->inner->secrets["w"], secure_tokens::to_secret(kPairB)) << "A's late write did not land last";
  EXPECT_EQ(cache.fill("w", {}), kPairB);
  EXPECT_EQ(cache.fill("x", {}), Tokens{}) << "the signed-out id takes no late tokens";
}

namespace {
std::map<std::string, std::string> secrets_of(MemoryVault& vault) {
  std::lock_guard lock(vault.mutex);
  return vault.secrets;
}
std::size_t count_lines(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}
}  // namespace

// What is asked while the keychain is silent, one workspace each: the first
// call waits at the keychain, every later one is owed. Once it answers, it
// holds the last thing asked for each: a write that lands after a later
// sign-out or removal is followed by that removal, and counts as kept only
// where the cache still holds its pair.
TEST_F(SilentKeychainTest, OnceItAnswersTheKeychainHoldsTheLastThingAskedForEachWorkspace) {
  vault->inner->secrets["again"] = secure_tokens::to_secret(kPairA);
  vault->shut();
  EXPECT_FALSE(cache.keep("out", kPairA));  // waits at the keychain
  cache.clear("out");                       // sign-in, then sign-out
  EXPECT_FALSE(cache.keep("in", kPairA));   // sign-in
  EXPECT_FALSE(cache.keep("gone", kPairB));
  cache.forget("gone");  // sign-in, then removal of the workspace
  cache.clear("again");  // sign-out, then sign-in
  EXPECT_FALSE(cache.keep("again", kPairB));
  EXPECT_EQ(vault->waiting(), 1);
  for (const char* id : {"out", "in", "gone", "again"}) EXPECT_TRUE(cache.owes(id)) << id;

  vault->open();
  const std::map<std::string, std::string> last{{"in", secure_tokens::to_secret(kPairA)},
                                                {"again", secure_tokens::to_secret(kPairB)}};
  ASSERT_TRUE(eventually([&] { return secrets_of(*vault->inner) == last; }))
      << testing::PrintToString(secrets_of(*vault->inner));
  for (const char* id : {"out", "in", "gone", "again"}) EXPECT_TRUE(eventually([&] { return !cache.owes(id); })) << id;
  EXPECT_TRUE(cache.keep("in", kPairA)) << "kept, no longer in memory only";
  EXPECT_TRUE(cache.keep("again", kPairB));
  EXPECT_EQ(cache.fill("out", {}), Tokens{});
  // Only the two pairs still held were kept late, not the signed-out one.
  EXPECT_EQ(count_lines(log.lines(), "keychain answered late; the session is kept"), 2u);
}

// A keychain client that gives up on a call by itself (its own time-out):
// the write is owed, and made on the cache's own once the keychain answers,
// with no other call to carry it.
TEST_F(TokenCacheTest, AnUnansweredWriteIsAskedAgainOnItsOwn) {
  {
    std::lock_guard lock(vault->mutex);
    vault->fail_set = "the keychain is not answering (Timeout was reached)";
  }
  EXPECT_FALSE(cache.keep("w", kPairA));
  EXPECT_TRUE(cache.owes("w"));
  EXPECT_TRUE(
      log.has("keychain write not answered, held in memory until it is: the keychain is not answering "
              "(Timeout was reached)"));
  {
    std::lock_guard lock(vault->mutex);
    vault->fail_set.clear();
  }
  ASSERT_TRUE(eventually([&] { return secrets_of(*vault)["w"] == secure_tokens::to_secret(kPairA); }));
  EXPECT_TRUE(eventually([&] { return !cache.owes("w"); }));
  EXPECT_TRUE(cache.keep("w", kPairA));
}

// An owed write is checked when the line gets to it: a newer write asked
// after the catch-up began, and answered, stays the last one.
TEST_F(SilentKeychainTest, ACatchUpWriteNeverLandsAfterANewerOne) {
  TokenCache patient{vault, 3s};
  {
    std::lock_guard lock(vault->inner->mutex);
    vault->inner->fail_set = "the keychain is not answering (Timeout was reached)";
  }
  EXPECT_FALSE(patient.keep("a", kPairB));
  EXPECT_FALSE(patient.keep("w", kPairA));
  {
    std::lock_guard lock(vault->inner->mutex);
    vault->inner->fail_set.clear();
  }
  // The catch-up makes the owed write of "a" first and waits for it; the
  // write of A for "w" comes after it.
  vault->shut();
  ASSERT_TRUE(eventually([&] { return vault->waiting() == 1; }));
  std::thread newer([&] { EXPECT_TRUE(patient.keep("w", kPairB)); });
  // The newer write gets on the line behind the catch-up's first write.
  std::this_thread::sleep_for(200ms);
  vault->open();
  newer.join();
  // A call made after the catch-up's write of A has had its turn.
  EXPECT_TRUE(patient.keep("z", kPairA));
  EXPECT_EQ(secrets_of(*vault->inner)["w"], secure_tokens::to_secret(kPairB));
  EXPECT_EQ(patient.fill("w", {}), kPairB);
}

// A keychain that answers again while a command makes several calls, and
// holds the next one: the line waits again, yet the command waits the bound
// once in all, and the call it did not wait for is still made.
TEST_F(SilentKeychainTest, ACommandWaitsAtMostTheBoundForAllItsCalls) {
  vault->shut();
  secure_tokens::CommandWait command;
  EXPECT_GE(timed([&] { EXPECT_FALSE(cache.keep("x", kPairA)); }), kBound);
  vault->let_through(1);  // the write of "x" is answered, late
  ASSERT_TRUE(eventually([&] { return cache.answering(); }));
  EXPECT_LT(timed([&] { EXPECT_FALSE(cache.keep("y", kPairB)); }), kBound / 2);
  EXPECT_TRUE(cache.owes("y"));
  vault->open();
  ASSERT_TRUE(eventually([&] { return secrets_of(*vault->inner)["y"] == secure_tokens::to_secret(kPairB); }));
  EXPECT_TRUE(eventually([&] { return cache.keep("y", kPairB); })) << "kept, no longer in memory only";
}
