#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fw/store.hpp"

namespace fs = std::filesystem;

namespace {

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("tv-store-" + std::to_string(::getpid()) + "-" +
                                              std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
std::string read(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(Store, MissingFileLoadsEmptyAndSaves) {
  TempDir dir;
  auto store = fw::Store::load(dir.path / "a.json");
  EXPECT_EQ(store->length(), 0u);
  store->set("k", 1);
  ASSERT_TRUE(store->save());
  EXPECT_EQ(read(dir.path / "a.json"), R"({"k":1})");
  EXPECT_EQ(fs::status(dir.path / "a.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Store, UnreadableFileIsKeptAsideBeforeTheFirstSave) {
  for (const std::string bad : {"not json", "[1,2]", "\"text\"", "{\"a\":"}) {
    TempDir dir;
    write(dir.path / "s.json", bad);
    auto store = fw::Store::load(dir.path / "s.json");
    EXPECT_TRUE(store->was_unreadable()) << bad;
    EXPECT_EQ(store->length(), 0u);
    store->set("x", true);
    ASSERT_TRUE(store->save());
    EXPECT_EQ(read(dir.path / "s.json.unreadable"), bad);
    EXPECT_EQ(read(dir.path / "s.json"), R"({"x":true})");
    // A second save does not overwrite what was kept.
    store->set("y", 2);
    ASSERT_TRUE(store->save());
    EXPECT_EQ(read(dir.path / "s.json.unreadable"), bad);
  }
}

TEST(Store, RegistrySharesOneStorePerNameAndRefusesPaths) {
  TempDir dir;
  fw::StoreRegistry registry(dir.path);
  auto a = registry.open("settings.json");
  auto b = registry.open("settings.json");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());
  for (const std::string bad : {"", ".", "..", "../x.json", "a/b.json"}) EXPECT_FALSE(registry.open(bad)) << bad;
}
