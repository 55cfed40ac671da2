#include <gtest/gtest.h>

#include <filesystem>

#include "fake_app.hpp"
#include "fw/store.hpp"

namespace fs = std::filesystem;

using fake::read_file;
using fake::TempDir;
using fake::write_file;

TEST(Store, MissingFileLoadsEmptyAndSaves) {
  TempDir dir;
  auto store = fw::Store::load(dir.path() / "a.json");
  EXPECT_EQ(store->length(), 0u);
  store->set("k", 1);
  ASSERT_TRUE(store->save());
  EXPECT_EQ(read_file(dir.path() / "a.json"), R"({"k":1})");
  EXPECT_EQ(fs::status(dir.path() / "a.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Store, UnreadableFileIsKeptAsideBeforeTheFirstSave) {
  for (const std::string bad : {"not json", "[1,2]", "\"text\"", "{\"a\":"}) {
    TempDir dir;
    write_file(dir.path() / "s.json", bad);
    auto store = fw::Store::load(dir.path() / "s.json");
    EXPECT_TRUE(store->was_unreadable()) << bad;
    EXPECT_EQ(store->length(), 0u);
    store->set("x", true);
    ASSERT_TRUE(store->save());
    EXPECT_EQ(read_file(dir.path() / "s.json.unreadable"), bad);
    EXPECT_EQ(read_file(dir.path() / "s.json"), R"({"x":true})");
    // A second save does not overwrite what was kept.
    store->set("y", 2);
    ASSERT_TRUE(store->save());
    EXPECT_EQ(read_file(dir.path() / "s.json.unreadable"), bad);
  }
}

TEST(Store, RegistrySharesOneStorePerNameAndRefusesPaths) {
  TempDir dir;
  fw::StoreRegistry registry(dir.path());
  auto a = registry.open("settings.json");
  auto b = registry.open("settings.json");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());
  for (const std::string bad : {"", ".", "..", "../x.json", "a/b.json"}) EXPECT_FALSE(registry.open(bad)) << bad;
}
