#include "fw/downloads.hpp"

#include <gtest/gtest.h>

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
