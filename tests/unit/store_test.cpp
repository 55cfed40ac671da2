/*
 * Tests fw::Store, a JSON object held in memory and saved to one file, and the registry that opens
 * stores by bare file name. A file that is not a JSON object, is nested too deep, is too large, or
 * is a link or a pipe loads as an empty store flagged unreadable. The first save then keeps the
 * old file aside under a free .unreadable name before writing. Saves never write through links,
 * and a failed save names the file and leaves memory matching the file on disk.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "fake_app.hpp"
#include "fw/limits.hpp"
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
  // Saves write compact JSON, and the file can be read and written by its owner only.
  EXPECT_EQ(read_file(dir.path() / "a.json"), R"({"k":1})");
  EXPECT_EQ(fs::status(dir.path() / "a.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// What a caller keeps parsed from a value stands while that value's revision
// does: a change of the value moves it, a change of another key does not,
// and a change that changed nothing, a clear or a failed save (which reads
// the file again) behave as they say.
TEST(Store, AValuesRevisionMovesWithEveryChangeOfItAndOnlyThen) {
  TempDir dir;
  auto store = fw::Store::load(dir.path() / "a.json");
  store->set("list", nlohmann::json::array({1, 2}));
  auto rev = store->revision("list");

  store->set("other", 1);
  EXPECT_EQ(store->revision("list"), rev) << "another key's change";

  // An update whose callback returns false reports false and leaves the revision alone; on an
  // absent key it creates nothing.
  EXPECT_FALSE(store->update("list", [](nlohmann::json&) { return false; }));
  EXPECT_EQ(store->revision("list"), rev) << "a change that changed nothing";
  EXPECT_FALSE(store->update("absent", [](nlohmann::json&) { return false; }));
  EXPECT_FALSE(store->has("absent"));

  EXPECT_TRUE(store->update("list", [](nlohmann::json& list) {
    list[0] = 9;
    return true;
  }));
  EXPECT_GT(store->revision("list"), rev);
  EXPECT_EQ(store->get("list"), nlohmann::json::array({9, 2}));
  rev = store->revision("list");

  // A clear moves the revision of the key it removed, and a reload moves it again.
  store->clear();
  EXPECT_GT(store->revision("list"), rev);
  rev = store->revision("list");
  store->reload();
  EXPECT_GT(store->revision("list"), rev);
}

TEST(Store, UnreadableFileIsKeptAsideBeforeTheFirstSave) {
  // Text that is not JSON, JSON that is not an object, and truncated JSON all count as unreadable.
  for (const std::string bad : {"not json", "[1,2]", "\"text\"", "{\"a\":"}) {
    TempDir dir;
    write_file(dir.path() / "s.json", bad);
    auto store = fw::Store::load(dir.path() / "s.json");
    EXPECT_TRUE(store->was_unreadable()) << bad;
    EXPECT_EQ(store->length(), 0u);
    store->set("x", true);
    ASSERT_TRUE(store->save());
    // The first save moves the damaged file aside byte for byte, then writes the new object in its
    // place.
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
  // Only a bare file name is accepted: empty, dot, dot-dot and anything with a separator are
  // refused.
  for (const std::string bad : {"", ".", "..", "../x.json", "a/b.json"}) EXPECT_FALSE(registry.open(bad)) << bad;
}

TEST(StoreHardening, FilesPastTheBoundsAreKeptAsideLikeDamagedOnes) {
  struct Case {
    const char* what;
    std::string content;
  };
  // The first case nests 200000 arrays; the second wraps kStoreFile bytes in eight more
  // characters, so the file is past that size.
  const Case cases[] = {
      {"nested too deep", "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + "}"},
      {"too large", "{\"a\":\"" + std::string(fw::limits::kStoreFile, 'x') + "\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.path() / "settings.json", c.content);
    auto store = fw::Store::load(dir.path() / "settings.json");
    EXPECT_TRUE(store->was_unreadable());
    EXPECT_EQ(store->length(), 0u);
    store->set("k", 1);
    ASSERT_TRUE(store->save());
    // Sizes are compared rather than the large contents.
    EXPECT_EQ(read_file(dir.path() / "settings.json.unreadable").size(), c.content.size());
    EXPECT_EQ(read_file(dir.path() / "settings.json"), R"({"k":1})");
  }
}

TEST(StoreHardening, EachIncidentKeepsItsOwnCopy) {
  TempDir dir;
  const auto file = dir.path() / "s.json";
  for (const std::string bad : {"first", "second", "third"}) {
    write_file(file, bad);
    auto store = fw::Store::load(file);
    store->set("k", 1);
    ASSERT_TRUE(store->save());
  }
  // Each damaged load keeps its own copy: the first takes .unreadable, the second .unreadable.2
  // and the third .unreadable.3.
  EXPECT_EQ(read_file(dir.path() / "s.json.unreadable"), "first");
  EXPECT_EQ(read_file(dir.path() / "s.json.unreadable.2"), "second");
  EXPECT_EQ(read_file(dir.path() / "s.json.unreadable.3"), "third");

  // Copies (rather than moves) take a free name too, and never follow a link.
  fs::create_symlink(dir.path() / "victim", dir.path() / "t.json.unreadable");
  write_file(dir.path() / "t.json", "damaged");
  // A link at t.json.unreadable counts as a taken name, so the copy goes to .2 and nothing is
  // written through the link to victim.
  auto copy = fw::keep_aside(dir.path() / "t.json", /*move=*/false);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->filename(), "t.json.unreadable.2");
  EXPECT_EQ(read_file(*copy), "damaged");
  EXPECT_FALSE(fs::exists(dir.path() / "victim"));
  EXPECT_EQ(fs::status(*copy).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(StoreHardening, SavesNeverWriteThroughAPlantedLink) {
  TempDir dir;
  const auto victim = dir.path() / "victim";
  write_file(victim, "precious");
  fs::permissions(victim,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  const auto before = fs::status(victim).permissions();
  // The temporary, and the store file itself.
  fs::create_symlink(victim, dir.path() / "a.json.tmp");
  fs::create_symlink(victim, dir.path() / "b.json");
  // a.json has a link at its temporary name a.json.tmp; b.json is itself a link, so it loads as
  // unreadable and the link itself is what gets kept aside.
  for (const char* name : {"a.json", "b.json"}) {
    SCOPED_TRACE(name);
    auto store = fw::Store::load(dir.path() / name);
    store->set("k", 1);
    ASSERT_TRUE(store->save());
    EXPECT_EQ(read_file(dir.path() / name), R"({"k":1})");
    EXPECT_FALSE(fs::is_symlink(dir.path() / name));
  }
  EXPECT_EQ(read_file(victim), "precious");
  // Neither the victim's contents nor its mode changed, so no save wrote through either link or
  // changed its target's mode.
  EXPECT_EQ(fs::status(victim).permissions(), before);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "b.json.unreadable")) << "the planted link itself is kept aside";

  // A pipe in the file's place neither blocks the load nor is written to.
  ASSERT_EQ(::mkfifo((dir.path() / "c.json").c_str(), 0600), 0);
  auto piped = fw::Store::load(dir.path() / "c.json");
  EXPECT_TRUE(piped->was_unreadable());
  piped->set("k", 1);
  ASSERT_TRUE(piped->save());
  EXPECT_EQ(read_file(dir.path() / "c.json"), R"({"k":1})");
}

TEST(StoreHardening, AFailedSaveNamesTheFileAndKeepsMemoryAsTheFileIs) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> break_folder, mend_folder;
    std::string error;
  };
  const Case cases[] = {
      // Something in the temporary's place that is not ours to remove.
      {"blocked temporary", [](const fs::path& f) { fs::create_directories(f / "workspaces.json.tmp" / "x"); },
       [](const fs::path& f) { fs::remove_all(f / "workspaces.json.tmp"); },
       "cannot save workspaces.json: File exists"},
      {"read-only folder", [](const fs::path& f) { fs::permissions(f, fs::perms::owner_read | fs::perms::owner_exec); },
       [](const fs::path& f) { fs::permissions(f, fs::perms::owner_all); },
       "cannot save workspaces.json: Permission denied"},
      // A file the next start could not read is never written.
      {"past the read limit", [](const fs::path&) {}, [](const fs::path&) {},
       "cannot save workspaces.json: it would be larger than 16 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "read-only folder" && ::geteuid() == 0) continue;  // root writes anyway
    TempDir dir;
    const auto folder = dir.path() / "data";
    fs::create_directories(folder);
    auto store = fw::Store::load(folder / "workspaces.json");
    store->set("kept", 1);
    ASSERT_TRUE(store->save());
    c.break_folder(folder);
    // Only the size case stores kStoreFile bytes; the others store a single character, so the
    // broken folder alone makes the save fail.
    store->set("lost", std::string(c.error.ends_with("MiB") ? fw::limits::kStoreFile : 1, 'x'));
    auto saved = store->save();
    // The folder is mended before any assertion, because an ASSERT that returned early would
    // otherwise leave a read-only folder behind for TempDir to remove.
    c.mend_folder(folder);
    ASSERT_FALSE(saved);
    // The error reads cannot save followed by the file name and the reason, which is the system's
    // error text when the file system refused.
    EXPECT_EQ(saved.error(), c.error);
    // After the failure memory matches the file again: the unsaved key is gone and the saved one
    // stays.
    EXPECT_FALSE(store->has("lost"));
    EXPECT_EQ(store->get("kept"), nlohmann::json(1));
    EXPECT_EQ(read_file(folder / "workspaces.json"), R"({"kept":1})");
  }
}
