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
  vault->fail_delete = std::string(500, 'd');
  testing::internal::CaptureStderr();
  EXPECT_TRUE(cache.clear("w"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[tokens] could not delete the keychain entry (" + std::string(500, 'd') + "); emptied it instead\n");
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
