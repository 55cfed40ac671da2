#include <gtest/gtest.h>

#include <thread>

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
