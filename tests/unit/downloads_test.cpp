#include "fw/downloads.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "fake_app.hpp"

namespace dl = fw::downloads;

TEST(DownloadNames, OnlyAPlainFileNameOfTheDownloadFolder) {
  struct Case {
    std::string suggested, name;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../.bashrc", "bashrc"},
      {"/home/user/.config/autostart/x.desktop", "x.desktop"},
      {"a\\b\\c.txt", "c.txt"},
      {".profile", "profile"},
      {"...", "download"},
      {"", "download"},
      {"  spaced \t\n name .txt  ", "spaced name .txt"},
      {"invoice\u202Efdp.exe", "invoicefdp.exe"},
      {"tab\x01\x7F\u2066.txt", "tab.txt"},
      {"\u00E9t\u00E9.pdf", "\u00E9t\u00E9.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(dl::file_name(c.suggested), c.name) << c.suggested;

  const std::string long_name = dl::file_name(std::string(300, 'a') + ".pdf");
  EXPECT_EQ(long_name.size(), dl::kMaxName);
  EXPECT_TRUE(long_name.ends_with("a.pdf"));
  EXPECT_LE(dl::file_name(std::string(150, 'x') + "\u00E9" + std::string(300, 'y')).size(), dl::kMaxName);
}

TEST(DownloadNames, NumberedBeforeTheExtension) {
  EXPECT_EQ(dl::numbered("report.pdf", 2), "report (2).pdf");
  EXPECT_EQ(dl::numbered("archive.tar.gz", 3), "archive.tar (3).gz");
  EXPECT_EQ(dl::numbered("README", 2), "README (2)");
  EXPECT_LE(dl::numbered(std::string(dl::kMaxName - 4, 'a') + ".pdf", 999).size(), dl::kMaxName);
  EXPECT_TRUE(dl::numbered(std::string(dl::kMaxName - 4, 'a') + ".pdf", 999).ends_with(" (999).pdf"));
}

TEST(DownloadFolder, TheConfiguredOneUnlessItIsHome) {
  EXPECT_EQ(dl::folder("/home/ann", "/home/ann/Dl"), "/home/ann/Dl");
  EXPECT_EQ(dl::folder("/home/ann", ""), "/home/ann/Downloads");
  EXPECT_EQ(dl::folder("/home/ann", "/home/ann"), "/home/ann/Downloads");
  EXPECT_EQ(dl::folder("/home/ann", "/home/ann/"), "/home/ann/Downloads");
  EXPECT_EQ(dl::folder("/home/ann/", "/home/ann/./"), "/home/ann/Downloads");
  EXPECT_EQ(dl::folder("/home/ann", "relative"), "/home/ann/Downloads");
}

TEST(DownloadRoom, AMarginOfTheFileSystemStaysFree) {
  constexpr std::uint64_t MiB = std::uint64_t{1} << 20, GiB = std::uint64_t{1} << 30;
  struct Case {
    std::uint64_t size, margin;
  } margins[] = {
      {0, 0},
      {48 * MiB, 12 * MiB},   // a quarter of a small one
      {1 * GiB, 256 * MiB},   // a quarter is the least margin
      {2 * GiB, 256 * MiB},   // the least margin
      {10 * GiB, 512 * MiB},  // 5 %
      {80 * GiB, 4 * GiB},    // 5 % reaches the most margin
      {2048 * GiB, 4 * GiB},  // the most margin
      {~std::uint64_t{0}, 4 * GiB},
  };
  for (const auto& c : margins) EXPECT_EQ(dl::margin(c.size), c.margin) << c.size;

  struct Room {
    dl::Space space;
    std::uint64_t to_come;
    bool leaves;
  } rooms[] = {
      {{40 * MiB, 48 * MiB}, 28 * MiB, true},
      {{40 * MiB, 48 * MiB}, 28 * MiB + 1, false},
      {{12 * MiB, 48 * MiB}, 0, true},
      {{12 * MiB - 1, 48 * MiB}, 0, false},  // already below the margin
      {{0, 0}, 0, true},
      {{0, 0}, 1, false},
      {{100 * GiB, 2048 * GiB}, 96 * GiB, true},
      {{100 * GiB, 2048 * GiB}, ~std::uint64_t{0}, false},
      {{~std::uint64_t{0}, ~std::uint64_t{0}}, ~std::uint64_t{0} - 4 * GiB, true},
  };
  for (const auto& r : rooms)
    EXPECT_EQ(dl::leaves_margin(r.space, r.to_come), r.leaves) << r.space.available << " " << r.to_come;
}

// Copies that run into one file system at once: each claims what it still
// has to write there, and another download passes only when the free space
// keeps its margin after all that is claimed is written too.
TEST(DownloadRoom, WhatRunningCopiesStillNeedCountsAgainstTheMargin) {
  constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  const dl::Space small{52 * MiB, 64 * MiB};  // 16 MiB margin: 36 MiB to give
  enum Op { Claim, Release };
  struct Step {
    Op op;
    std::uint64_t device;
    dl::Space space;
    std::uint64_t bytes;
    bool passes;          // for a claim
    std::uint64_t after;  // claimed on the device afterwards
  } steps[] = {
      {Claim, 1, small, 30 * MiB, true, 30 * MiB},
      {Claim, 1, small, 30 * MiB, false, 30 * MiB},  // the second of two that end together
      {Claim, 1, small, 6 * MiB, true, 36 * MiB},    // what is left, exactly
      {Claim, 1, small, 1, false, 36 * MiB},
      {Claim, 2, small, 30 * MiB, true, 30 * MiB},    // another file system has its own
      {Release, 1, small, 10 * MiB, true, 26 * MiB},  // written meanwhile...
      // ...so the disk has that much less free: the claim left counts the rest.
      {Claim, 1, {42 * MiB, 64 * MiB}, 1, false, 26 * MiB},
      {Release, 1, small, 26 * MiB, true, 0},
      {Claim, 1, {42 * MiB, 64 * MiB}, 26 * MiB, true, 26 * MiB},
      {Release, 1, small, kMax, true, 0},  // never below nothing
      {Release, 3, small, 5, true, 0},     // nothing claimed there
      {Claim, 1, small, 0, true, 0},
      {Claim, 4, {kMax, kMax}, kMax - 4 * (std::uint64_t{1} << 30), true, kMax - 4 * (std::uint64_t{1} << 30)},
      {Claim, 4, {kMax, kMax}, kMax, false, kMax - 4 * (std::uint64_t{1} << 30)},  // no overflow
  };
  dl::Claims claims;
  int n = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(++n);
    if (s.op == Claim) EXPECT_EQ(dl::claim(claims, s.device, s.space, s.bytes), s.passes);
    else dl::release(claims, s.device, s.bytes);
    EXPECT_EQ(dl::claimed(claims, s.device), s.after);
  }
}

namespace {

void write_file(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text; }

}  // namespace

// A crash leaves a download's private folder behind; the next run's sweep
// removes it, and never a folder a running download holds, nor what a link
// in a left folder leads to.
TEST(DownloadWorkFolders, ASweepRemovesOnlyWhatNoRunningProcessHolds) {
  fake::TempDir dir{"tv-work"};
  const auto root = dir.path() / "downloads";
  std::string error;
  auto held = dl::make_work(root, error);
  ASSERT_TRUE(held) << error;
  struct stat st {};
  ASSERT_EQ(::stat(held->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  write_file(held->path / "download", "in progress");

  // A run that crashed: its folder is there, and nobody holds it.
  auto crashed = dl::make_work(root, error);
  ASSERT_TRUE(crashed) << error;
  EXPECT_NE(crashed->path, held->path);
  write_file(crashed->path / "download", "cut short");
  const auto outside = dir.path() / "notes.txt";
  write_file(outside, "the user's");
  std::filesystem::create_symlink(outside, crashed->path / "download~");
  ::close(crashed->held);
  write_file(root / "stray", "not a folder");

  EXPECT_EQ(dl::sweep_work(root), 1);
  EXPECT_FALSE(std::filesystem::exists(crashed->path));
  EXPECT_TRUE(std::filesystem::exists(held->path / "download"));
  EXPECT_TRUE(std::filesystem::exists(root / "stray"));
  std::ifstream kept(outside);
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "the user's");

  EXPECT_TRUE(dl::remove_work(*held));
  EXPECT_FALSE(std::filesystem::exists(held->path));
  EXPECT_EQ(held->held, -1);
  EXPECT_EQ(dl::sweep_work(root), 0);
  EXPECT_EQ(dl::sweep_work(dir.path() / "missing"), 0);
}
