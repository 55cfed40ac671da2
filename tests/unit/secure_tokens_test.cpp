#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <type_traits>

#include "eventually.hpp"
#include "fake_app.hpp"
#include "log_tail.hpp"
#include "secure_tokens.hpp"

using secure_tokens::Entry;
using secure_tokens::Held;
using secure_tokens::MemoryVault;
using secure_tokens::TokenCache;
using secure_tokens::Tokens;
using secure_tokens::Trouble;

namespace {

using namespace std::chrono_literals;

const Entry kPairA{{"acc-A", "ref-A"}, 1};
const Entry kPairB{{"acc-B", "ref-B"}, 2};
// Asking again comes quickly in these tests.
constexpr secure_tokens::Retry kQuick{20ms, 160ms};

Held entry_held(const Entry& entry) { return Held{Held::State::Entry, entry, std::nullopt}; }
const Held kNone{Held::State::None, {}, std::nullopt};

using fake::eventually;

std::map<std::string, std::string> secrets_of(MemoryVault& vault) {
  std::lock_guard lock(vault.mutex);
  return vault.secrets;
}

class TokenCacheTest : public ::testing::Test {
 protected:
  int calls() const { return vault->gets + vault->sets + vault->deletes; }
  void fail(std::string MemoryVault::*which, std::string text) {
    std::lock_guard lock(vault->mutex);
    (*vault).*which = std::move(text);
  }

  fake::FakeApp app;
  fake::LogTail log{app};
  std::shared_ptr<MemoryVault> vault = std::make_shared<MemoryVault>();
  TokenCache cache{vault, secure_tokens::kAnswerBound, kQuick};
};

}  // namespace

TEST(TokenSecret, WrittenFormAndLenientReading) {
  EXPECT_EQ(secure_tokens::to_secret(Tokens{"x", std::nullopt}), R"({"a":"x","r":null})");
  EXPECT_EQ(secure_tokens::to_secret(Tokens{}), R"({"a":null,"r":null})");
  EXPECT_EQ(secure_tokens::to_secret(Entry{{"x", "y"}, 7}), R"({"a":"x","r":"y","g":7})");

  struct Case {
    const char* text;
    std::optional<Entry> expected;
  };
  const Case cases[] = {
      {R"({"a":"x","r":"y"})", Entry{{"x", "y"}, 0}},
      {R"({"a":"x","r":"y","g":12})", Entry{{"x", "y"}, 12}},
      {R"({"r":"y"})", Entry{{std::nullopt, "y"}, 0}},
      {R"({})", Entry{}},
      {R"({"a":"x","r":null,"extra":[1]})", Entry{{"x", std::nullopt}, 0}},
      {R"({"a":"x","a":"y"})", std::nullopt},
      {R"({"a":"x","g":-1})", std::nullopt},
      {R"({"a":"x","g":"3"})", std::nullopt},
      {R"({"a":5})", std::nullopt},
      {R"("text")", std::nullopt},
      {R"(null)", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(secure_tokens::from_secret(c.text), c.expected) << c.text;
}

// The secret names the workspace it belongs to, where the writer gave it;
// a name that is not a non-empty string is no name, and the pair still reads.
TEST(TokenSecret, NamesItsWorkspace) {
  EXPECT_EQ(secure_tokens::to_secret(Entry{{"x", "y"}, 7}, "w1"), R"({"a":"x","r":"y","g":7,"i":"w1"})");
  struct Case {
    const char* text;
    std::optional<Entry> entry;
    std::string id;
  };
  const Case cases[] = {
      {R"({"a":"x","r":"y","g":7,"i":"w1"})", Entry{{"x", "y"}, 7}, "w1"},
      {R"({"a":"x","r":"y"})", Entry{{"x", "y"}, 0}, ""},
      {R"({"a":"x","i":""})", Entry{{"x", std::nullopt}, 0}, ""},
      {R"({"a":"x","i":5})", Entry{{"x", std::nullopt}, 0}, ""},
      {R"({"a":5,"i":"w1"})", std::nullopt, ""},
      {"not json", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    std::string id = "left over";
    EXPECT_EQ(secure_tokens::from_secret(c.text, &id), c.entry) << c.text;
    EXPECT_EQ(id, c.id) << c.text;
  }
}

TEST_F(TokenCacheTest, EachEntryIsReadOncePerRun) {
  vault->secrets["w"] = secure_tokens::to_secret(kPairA);
  EXPECT_EQ(cache.fill("w"), entry_held(kPairA));
  EXPECT_EQ(cache.fill("w"), entry_held(kPairA));
  EXPECT_EQ(cache.fill("none"), kNone);
  EXPECT_EQ(cache.fill("none"), kNone);
  EXPECT_EQ(vault->gets, 2);
  // Removing an entry known to be missing costs nothing.
  EXPECT_TRUE(cache.clear("none"));
  EXPECT_EQ(vault->deletes, 0);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(TokenCacheTest, KeepingTheEntryItHoldsMakesNoKeychainCall) {
  ASSERT_TRUE(cache.keep("w", kPairA));
  EXPECT_EQ(vault->secrets["w"], R"({"a":"acc-A","r":"ref-A","g":1})");
  const int before = calls();
  EXPECT_TRUE(cache.keep("w", kPairA));
  EXPECT_EQ(cache.fill("w"), entry_held(kPairA));
  EXPECT_TRUE(cache.clear("w"));
  EXPECT_TRUE(cache.clear("w"));
  EXPECT_EQ(calls(), before + 1) << "one removal";
  EXPECT_EQ(log.lines(), std::vector<std::string>{"keychain entry cleared"});
}

// A refusal is an answer, yet not for good: a keychain that refuses for a
// few seconds takes the write on a later try; one that goes on refusing is
// given up after a bounded number of tries, and the log says so.
TEST_F(TokenCacheTest, ARefusedWriteIsAskedAgainABoundedNumberOfTimesAndNeverLogsTheToken) {
  fail(&MemoryVault::fail_set, "access denied");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(cache.keep("w", kPairA));
  EXPECT_FALSE(cache.keep("w", kPairA)) << "asked once; the catch-up asks again";
  EXPECT_EQ(cache.fill("w"), entry_held(kPairA)) << "held in memory for this run";
  ASSERT_TRUE(eventually([&] { return vault->sets >= 3; }));
  fail(&MemoryVault::fail_set, "");
  ASSERT_TRUE(eventually([&] { return secrets_of(*vault)["w"] == secure_tokens::to_secret(kPairA); }));
  EXPECT_TRUE(eventually([&] { return cache.keep("w", kPairA); }));
  EXPECT_TRUE(log.has("keychain write refused, asked again: access denied"));
  EXPECT_TRUE(log.has("keychain answered late; the session is kept"));

  // Refused for good: given up, and not asked again.
  fail(&MemoryVault::fail_set, "access denied");
  EXPECT_FALSE(cache.keep("w", kPairB));
  ASSERT_TRUE(eventually([&] {
    auto last = cache.last_change("w");
    return last && last->state == secure_tokens::ChangeState::GivenUp;
  }));
  const int sets = vault->sets;
  EXPECT_EQ(cache.last_change("w")->refusals, secure_tokens::kRefusalsBeforeGivingUp);
  std::this_thread::sleep_for(kQuick.last * 2);
  EXPECT_EQ(vault->sets, sets);
  EXPECT_FALSE(cache.owes("w"));
  EXPECT_TRUE(log.has("keychain write refused 6 times, given up; held in memory for this run: access denied"));
  std::string err = testing::internal::GetCapturedStderr();
  for (const auto& text : {log.raw(), err}) {
    EXPECT_EQ(text.find("acc-A"), std::string::npos);
    EXPECT_EQ(text.find("ref-B"), std::string::npos);
  }
}

// A read the keychain does not answer, or answers with a refusal, never
// reads as "no entry": it is owed and asked again on its own, and what it
// finds is taken when it comes.
TEST_F(TokenCacheTest, AFailedReadIsOwedAndAskedAgainOnItsOwn) {
  vault->secrets["w"] = secure_tokens::to_secret(kPairA);
  std::string failure;
  while (failure.size() < 500) failure += "no service ";
  fail(&MemoryVault::fail_get, failure);
  std::atomic<int> news{0};
  cache.on_late_news([&] { ++news; });
  const Held first = cache.fill("w");
  EXPECT_EQ(first.state, Held::State::Unknown);
  EXPECT_EQ(first.trouble, Trouble::Refused);
  EXPECT_EQ(cache.reads_owed(), Trouble::Refused);
  EXPECT_FALSE(cache.answering());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"keychain read failed: " + failure.substr(0, 120)});
  ASSERT_TRUE(eventually([&] { return vault->gets >= 3; }));
  EXPECT_EQ(log.lines().size(), 1u) << "said once";
  fail(&MemoryVault::fail_get, "");
  ASSERT_TRUE(eventually([&] { return cache.fill("w") == entry_held(kPairA); }));
  EXPECT_TRUE(eventually([&] { return news > 0; }));
  EXPECT_TRUE(cache.answering());
  EXPECT_EQ(vault->deletes, 0);
  EXPECT_TRUE(log.has("keychain answered late; its tokens are in use"));
}

TEST_F(TokenCacheTest, AnUnreadableSecretIsToldApart) {
  for (const char* secret : {"not json", R"({"a":"x","a":"y"})"}) {
    vault->secrets["w"] = secret;
    TokenCache fresh{vault};
    EXPECT_EQ(fresh.fill("w").state, Held::State::Unreadable) << secret;
    EXPECT_EQ(vault->secrets["w"], secret);
  }
  EXPECT_EQ(vault->deletes, 0);
}

TEST_F(TokenCacheTest, SignOutEmptiesTheEntryWhenItCannotBeDeleted) {
  ASSERT_TRUE(cache.keep("w", kPairA));
  std::string failure;
  while (failure.size() < 500) failure += "cannot delete ";
  fail(&MemoryVault::fail_delete, failure);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(cache.clear("w"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[tokens] could not delete the keychain entry (" + failure + "); emptied it instead\n");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"keychain entry emptied, not deleted: " + failure.substr(0, 120)});
  EXPECT_EQ(vault->secrets["w"], R"({"a":null,"r":null})");
  const int before = calls();
  EXPECT_TRUE(cache.clear("w")) << "made";
  EXPECT_EQ(calls(), before);
  TokenCache next_run{vault};
  EXPECT_EQ(next_run.fill("w"), entry_held(Entry{}));
}

// Nothing is logged as done that was not done: a removal the keychain
// refuses says so, and is asked again until it is made.
TEST_F(TokenCacheTest, ARemovalThatCanNeitherDeleteNorEmptyIsToldAndAskedAgain) {
  ASSERT_TRUE(cache.keep("w", kPairA));
  fail(&MemoryVault::fail_delete, "no delete");
  fail(&MemoryVault::fail_set, "no write");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(cache.clear("w"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[tokens] could not delete or empty the keychain entry: no delete\n");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"keychain entry not cleared: no delete"});
  EXPECT_EQ(cache.fill("w"), kNone) << "this run takes it as gone";
  EXPECT_TRUE(cache.owes("w"));
  const int deletes = vault->deletes;
  ASSERT_TRUE(eventually([&] { return vault->deletes > deletes; })) << "asked again";
  fail(&MemoryVault::fail_delete, "");
  ASSERT_TRUE(eventually([&] { return !secrets_of(*vault).count("w"); }));
  EXPECT_TRUE(eventually([&] { return !cache.owes("w"); }));
  EXPECT_TRUE(log.has("keychain entry cleared"));
}

TEST_F(TokenCacheTest, ForgetOfAnUnknownIdStillRemoves) {
  EXPECT_TRUE(cache.forget("never-seen"));
  EXPECT_EQ(vault->deletes, 1);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"keychain entry cleared"});
  ASSERT_TRUE(cache.keep("w", kPairA));
  EXPECT_TRUE(cache.forget("w"));
  EXPECT_FALSE(vault->secrets.count("w"));
  EXPECT_EQ(cache.fill("w"), kNone);
  EXPECT_EQ(vault->gets, 1) << "forget drops what the cache knew, so the next load reads again";
}

// A locked entry is never read as missing, and the program's own asking
// never starts an unlock prompt: a change the user makes may unlock it.
TEST_F(TokenCacheTest, ALockedEntryIsWaitedForAndUnlockedOnlyForTheUsersOwnChange) {
  vault->secrets["w"] = secure_tokens::to_secret(kPairA);
  vault->locked = {"w"};
  const Held held = cache.fill("w");
  EXPECT_EQ(held.state, Held::State::Unknown);
  EXPECT_EQ(held.trouble, Trouble::Locked);
  // The catch-up's own asking again does not unlock.
  {
    std::lock_guard lock(vault->mutex);
    vault->unlock_on_ask = true;
  }
  TokenCache quiet{vault, secure_tokens::kAnswerBound, kQuick};
  EXPECT_FALSE(quiet.clear("w", secure_tokens::Unlock::DoNot));
  EXPECT_EQ(quiet.last_change("w")->trouble, Trouble::Locked);
  std::this_thread::sleep_for(kQuick.last);
  EXPECT_TRUE(secrets_of(*vault).count("w")) << "still locked, still there";
  EXPECT_TRUE(quiet.owes("w"));
  // A sign-out the user makes answers the unlock prompt.
  EXPECT_TRUE(cache.clear("w", secure_tokens::Unlock::Ask));
  EXPECT_FALSE(secrets_of(*vault).count("w"));
  EXPECT_TRUE(eventually([&] { return !quiet.owes("w"); })) << "the other's removal is made too, once unlocked";
}

TEST_F(TokenCacheTest, ConcurrentCallersLeaveEveryEntryConsistent) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string id = "w" + std::to_string(i % 5);
        switch ((i + t) % 4) {
          case 0:
            cache.keep(id, Entry{{"acc-" + std::to_string(t), std::nullopt}, static_cast<std::uint64_t>(i)});
            break;
          case 1:
            cache.fill(id);
            break;
          case 2:
            cache.clear(id);
            break;
          default:
            cache.forget(id);
            break;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Whatever the interleaving, the cache and the keychain agree afterwards.
  const Entry final{{"final", "final"}, 99};
  for (int i = 0; i < 5; ++i) {
    const std::string id = "w" + std::to_string(i);
    ASSERT_TRUE(cache.keep(id, final));
    EXPECT_EQ(cache.fill(id), entry_held(final));
    EXPECT_EQ(secrets_of(*vault)[id], secure_tokens::to_secret(final));
  }
}

// A long list's entries come from one bulk read; what it cannot answer for,
// or a keychain without one, falls back to reading entry by entry, with the
// same rules (a locked entry is never taken for missing).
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
    EXPECT_EQ(fresh.fill("a").state, up ? Held::State::Entry : Held::State::Unknown) << c.name;
    EXPECT_EQ(fresh.fill("bad").state, up ? Held::State::Unreadable : Held::State::Unknown) << c.name;
    EXPECT_EQ(fresh.fill("locked").state, Held::State::Unknown) << c.name;
    EXPECT_EQ(fresh.fill("none").state, up ? Held::State::None : Held::State::Unknown) << c.name;
    EXPECT_EQ(v->bulk_gets, c.bulk_gets) << c.name;
    EXPECT_EQ(v->gets, c.gets) << c.name;
    EXPECT_EQ(v->deletes, 0) << c.name;
  }
}

TEST_F(TokenCacheTest, PrefetchLeavesOneEntryAndKnownEntriesToTheirOwnRead) {
  vault->secrets["w"] = secure_tokens::to_secret(kPairA);
  vault->secrets["v"] = secure_tokens::to_secret(kPairB);
  cache.prefetch({"w"});
  EXPECT_EQ(vault->bulk_gets, 0);
  EXPECT_EQ(cache.fill("w"), entry_held(kPairA));
  cache.prefetch({"w", "v"});  // only "v" is unknown: one read is as cheap
  EXPECT_EQ(vault->bulk_gets, 0);
  EXPECT_EQ(cache.fill("v"), entry_held(kPairB));
  EXPECT_EQ(vault->gets, 2);
}

namespace {

using secure_tokens::Read;
using secure_tokens::Unlock;
using secure_tokens::Vault;

// A vault whose calls wait at a gate while it is shut, as a keychain that
// does not answer; opened, they go on to an in-memory vault in arrival order.
class GateVault final : public Vault {
 public:
  fw::Result<Read> get(const std::string& id) override {
    return pass([&] { return inner->get(id); });
  }
  fw::Result<void> set(const std::string& id, const Entry& entry, Unlock unlock) override {
    return pass([&] { return inner->set(id, entry, unlock); });
  }
  fw::Result<void> delete_entry(const std::string& id, Unlock unlock) override {
    return pass([&] { return inner->delete_entry(id, unlock); });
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
  TokenCache cache{vault, kBound, kQuick};
  std::atomic<int> late_news{0};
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
  cache.on_late_news([this] { ++late_news; });
  vault->shut();
  Held first;
  auto waited = timed([&] { first = cache.fill("w"); });
  EXPECT_EQ(first.state, Held::State::Unknown);
  EXPECT_EQ(first.trouble, Trouble::NotAnswering);
  EXPECT_GE(waited, kBound);
  EXPECT_LT(waited, kBound + 2s);
  // While it is silent nobody waits: the next read fails at once.
  waited = timed([&] { EXPECT_EQ(cache.fill("v").state, Held::State::Unknown); });
  EXPECT_LT(waited, kBound);
  EXPECT_TRUE(log.has("keychain read failed: the keychain is not answering (no answer within 300 ms)"));

  vault->open();
  ASSERT_TRUE(eventually([&] { return late_news > 0 && cache.fill("v") == entry_held(kPairB); }));
  EXPECT_EQ(cache.fill("w"), entry_held(kPairA));
  EXPECT_TRUE(cache.answering());
  EXPECT_EQ(vault->inner->deletes, 0);
  EXPECT_TRUE(log.has("keychain answered late; its tokens are in use"));
}

// A keychain that gives up on a read by itself (its client's own time-out)
// and answers only a minute later: the read is asked again with no other
// call to carry it, however long that takes, and the tokens come.
TEST_F(TokenCacheTest, AReadTheKeychainGaveUpOnIsAskedAgainUntilItAnswers) {
  vault->secrets["w"] = secure_tokens::to_secret(kPairA);
  fail(&MemoryVault::fail_get, "the keychain is not answering (Timeout was reached)");
  std::atomic<int> news{0};
  cache.on_late_news([&] { ++news; });
  EXPECT_EQ(cache.fill("w").state, Held::State::Unknown);
  ASSERT_TRUE(eventually([&] { return vault->gets >= 4; })) << "asked again, and again";
  fail(&MemoryVault::fail_get, "");
  ASSERT_TRUE(eventually([&] { return cache.fill("w") == entry_held(kPairA); }));
  EXPECT_TRUE(eventually([&] { return news > 0; }));
  EXPECT_FALSE(cache.reads_owed());
}

TEST_F(SilentKeychainTest, ALateAnswerNeverOverwritesANewerSignIn) {
  vault->inner->secrets["w"] = secure_tokens::to_secret(kPairA);
  vault->shut();
  EXPECT_EQ(cache.fill("w").state, Held::State::Unknown);
  // Signed in again while the keychain is silent: held in memory at once.
  EXPECT_LT(timed([&] { EXPECT_FALSE(cache.keep("w", kPairB)); }), kBound);
  EXPECT_EQ(cache.fill("w"), entry_held(kPairB));
  vault->open();
  // The old read's answer is dropped; the new pair is written after it.
  ASSERT_TRUE(eventually([&] { return secrets_of(*vault->inner)["w"] == secure_tokens::to_secret(kPairB); }));
  EXPECT_EQ(cache.fill("w"), entry_held(kPairB));
  ASSERT_TRUE(eventually([&] { return cache.keep("w", kPairB); })) << "kept in the keychain, no longer in memory only";
  EXPECT_TRUE(log.has("keychain answered late; the session is kept"));
  EXPECT_FALSE(log.has("keychain answered late; its tokens are in use"));
}

// A sign-out while the keychain is silent: told once, asked again, and
// told done when it is.
TEST_F(SilentKeychainTest, AnUnansweredRemovalIsToldOnceAndWhenItGoesThrough) {
  vault->inner->secrets["x"] = secure_tokens::to_secret(kPairA);
  vault->shut();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(cache.clear("x"));
  const auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.starts_with("keychain entry not cleared: "); }),
            1);
  EXPECT_FALSE(log.has("keychain entry cleared")) << "nothing logged as done that was not done";
  vault->open();
  ASSERT_TRUE(eventually([&] { return !secrets_of(*vault->inner).count("x"); }));
  EXPECT_TRUE(eventually([&] { return log.has("keychain entry cleared"); }));
  EXPECT_TRUE(cache.clear("x"));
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
  EXPECT_EQ(secrets_of(*vault->inner)["w"], secure_tokens::to_secret(kPairB)) << "A's late write did not land last";
  EXPECT_EQ(cache.fill("w"), entry_held(kPairB));
  EXPECT_EQ(cache.fill("x"), kNone) << "the signed-out id takes no late tokens";
  EXPECT_FALSE(secrets_of(*vault->inner).count("x"));
}

namespace {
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
  EXPECT_EQ(cache.fill("out"), kNone);
  EXPECT_EQ(count_lines(log.lines(), "keychain answered late; the session is kept"), 2u);
}

// An owed write is checked when the line gets to it: a newer write asked
// after the catch-up began, and answered, stays the last one.
TEST_F(SilentKeychainTest, ACatchUpWriteNeverLandsAfterANewerOne) {
  TokenCache patient{vault, 3s, kQuick};
  {
    std::lock_guard lock(vault->inner->mutex);
    vault->inner->fail_set = "the keychain is not answering (Timeout was reached)";
  }
  EXPECT_FALSE(patient.keep("a", kPairB));
  EXPECT_FALSE(patient.keep("w", kPairA));
  // The catch-up makes the owed write of "a" first and waits for it; the
  // write of A for "w" comes after it.
  vault->shut();
  {
    std::lock_guard lock(vault->inner->mutex);
    vault->inner->fail_set.clear();
  }
  ASSERT_TRUE(eventually([&] { return vault->waiting() == 1; }));
  std::thread newer([&] { EXPECT_TRUE(patient.keep("w", kPairB)); });
  // The newer write gets on the line behind the catch-up's first write.
  std::this_thread::sleep_for(200ms);
  vault->open();
  newer.join();
  // A call made after the catch-up's write of A has had its turn.
  EXPECT_TRUE(patient.keep("z", kPairA));
  EXPECT_EQ(secrets_of(*vault->inner)["w"], secure_tokens::to_secret(kPairB));
  EXPECT_EQ(patient.fill("w"), entry_held(kPairB));
}

// A keychain that answers again while a command makes several calls, and
// holds the next one: the line waits again, yet the command waits the bound
// once in all, and the call it did not wait for is still made.
TEST_F(SilentKeychainTest, ACommandWaitsAtMostTheBoundForAllItsCalls) {
  vault->shut();
  secure_tokens::CommandWait command;
  EXPECT_GE(timed([&] { EXPECT_FALSE(cache.keep("x", kPairA)); }), kBound);
  vault->let_through(1);  // the write of "x" is answered, late
  ASSERT_TRUE(eventually([&] { return !cache.owes("x"); }));
  EXPECT_LT(timed([&] { EXPECT_FALSE(cache.keep("y", kPairB)); }), kBound / 2);
  EXPECT_TRUE(cache.owes("y"));
  vault->open();
  ASSERT_TRUE(eventually([&] { return secrets_of(*vault->inner)["y"] == secure_tokens::to_secret(kPairB); }));
  EXPECT_TRUE(eventually([&] { return cache.keep("y", kPairB); })) << "kept, no longer in memory only";
}

// A quit gives what is owed a short chance: it returns as soon as the
// keychain has made it, and no later than asked.
TEST_F(SilentKeychainTest, AQuitWaitsForWhatIsOwedAtMostItsGrace) {
  EXPECT_TRUE(cache.settle_by(std::chrono::steady_clock::now())) << "nothing owed, no wait";
  vault->shut();
  EXPECT_FALSE(cache.keep("w", kPairA));
  EXPECT_LT(timed([&] { EXPECT_FALSE(cache.settle_by(std::chrono::steady_clock::now() + 200ms)); }), 1s);
  std::thread opener([&] {
    std::this_thread::sleep_for(100ms);
    vault->open();
  });
  EXPECT_LT(timed([&] { EXPECT_TRUE(cache.settle_by(std::chrono::steady_clock::now() + 5s)); }), 3s);
  opener.join();
  EXPECT_EQ(secrets_of(*vault->inner)["w"], secure_tokens::to_secret(kPairA));
}
