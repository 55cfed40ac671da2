#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "fake_app.hpp"
#include "log_tail.hpp"
#include "session_log.hpp"

namespace sl = session_log;

TEST(SessionLogFilter, CutAndDropRules) {
  using sl::detail::acceptable;
  using sl::detail::cut_chars;
  const std::string run40(40, 'a');
  struct Case {
    std::string text;
    bool written;
  };
  const Case cases[] = {
      {"", true},
      {"plain words", true},
      {"token eyJhbGciOi", false},
      {"EYJ and ey J are fine", true},
      {std::string(298, '.') + "eyJ", true},  // cut to "..eyJ" minus its last letter? see below
      {run40, true},
      {run40 + "b", false},
      {run40 + "." + run40, true},
      {std::string(260, ' ') + run40 + "b", true},  // the 41st character falls beyond the cut
      {"line\n", false},
      {"tab\there", false},
      {"del\x7f", false},
      {"c1 \xc2\x85 next line", false},
      {"caf\xc3\xa9 and \xc3\xa9\xc3\xa9", true},
  };
  for (const auto& c : cases) EXPECT_EQ(acceptable(cut_chars(c.text, sl::kCutChars)), c.written) << c.text;

  EXPECT_EQ(cut_chars(std::string(301, 'x'), 300).size(), 300u);
  std::string accents;
  for (int i = 0; i < 301; ++i) accents += "\xc3\xa9";
  EXPECT_EQ(cut_chars(accents, 300).size(), 600u);
  // "eyJ" that begins at the 299th character is cut to "ey" and written.
  EXPECT_EQ(cut_chars(std::string(298, '.') + "eyJ", 300), std::string(298, '.') + "ey");
}

TEST(SessionLogFile, AppendsOwnerOnlyLinesAndRotatesPastTheLimit) {
  fake::TempDir dir("tv-log");
  auto file = dir.path() / "session.log";
  sl::detail::append(file, "first", 42);
  EXPECT_EQ(fake::read_file(file), "42 first\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto older = dir.path() / "session.log.1";
  fake::write_file(file, std::string(sl::kSizeLimit, 'x'));
  sl::detail::append(file, "at limit", 1);
  EXPECT_FALSE(fake::fs::exists(older));
  EXPECT_EQ(fake::fs::file_size(file), sl::kSizeLimit + 11);

  fake::write_file(older, "previous copy");
  sl::detail::append(file, "moved", 2);
  EXPECT_EQ(fake::read_file(file), "2 moved\n");
  EXPECT_EQ(fake::fs::file_size(older), sl::kSizeLimit + 11);
}

TEST(SessionLogCommand, PrefixesShellAndStampsSeconds) {
  fake::FakeApp app;
  fake::LogTail log(app);
  sl::session_log("main", "page says hi");
  sl::note("");
  std::string raw = log.raw();
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"shell page says hi", ""}));
  EXPECT_GT(std::stoull(raw), 1700000000ull);
  EXPECT_EQ(*sl::path(), app.log_dir() / "session.log");
}

TEST(SessionLogFile, LinesFromManyThreadsNeverInterleave) {
  fake::TempDir dir("tv-log");
  auto file = dir.path() / "session.log";
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i)
        sl::detail::append(file, "thread " + std::to_string(t) + " line " + std::to_string(i), 7);
    });
  for (auto& thread : threads) thread.join();
  std::istringstream in(fake::read_file(file));
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) EXPECT_TRUE(line.starts_with("7 thread ")) << line;
  EXPECT_EQ(count, 800);
}

TEST(SessionLogCommand, PageLinesThatLookLikeTokensAreDropped) {
  fake::FakeApp app;
  fake::LogTail log(app);
  struct Case {
    std::string line;
    bool written;
  };
  const Case cases[] = {
      {"frame loaded link=alpha-team", true},
      {"workspace 3f2a9c1e-4b7d-4e21-9a55-0c8d7e6f5a4b switched", true},  // an id, not a token
      {"took 12345678901234567890123 ms", true},                          // digits only, 23
      {"notification_settings_changed", true},                            // words
      {"key 9f86d081884c7d659a2feaa0c55ad015", false},                    // hex, 32
      {"key 9f86d081884c7d659a2feaa0", false},                            // hex, 24
      {"key 9f86d081884c7d659a2feaa", true},                              // hex, 23
      {"token=Xq3_vB9-kLm2Pz7wYt4R", false},                              // base64url, mixed
      {"token=Xq3vB9kLm2Pz7wYt4R", true},                                 // 18 long
      {"refresh rt-e-gERpSaBcDeFgHiJkLmNoP", false},                      // a refresh token without digits
      {"msg requestTokenRefresh from=x", true},                           // a method name, 19 long
      {"link=team-alpha-engineering-group", true},                        // a long code in one case
      {"link=Engineering-Team-Berlin", true},                             // a long code in title case
      {"link=Berlin-Office-2024-Engineering", true},                      // its digits kept together
      {"msg onNotificationSettingsChanged", true},                        // a method name, 29 long
      {"refresh rt-Kx9_mQ2vLp8ZtR4nWb7YcE1d", false},                     // a refresh token with digits
      {"secret gERpSaBcDeFgHiJkLmNoPqRs", false},                         // case changing at random
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(sl::detail::looks_like_token("shell " + c.line), !c.written);
    sl::session_log("main", c.line);
    EXPECT_EQ(log.has("shell " + c.line), c.written);
  }
}

// A page that logs in a loop: each window gets its burst, then one line per
// interval, and the next line it writes says how many were left out. The
// start-up lines stay in the file.
// A pop-out's label is too long a run for the log: the count of what its
// pages left out names it by its workspace, and is written.
TEST(SessionLogCommand, WhatAPopOutLeftOutIsToldUnderItsWorkspace) {
  fake::FakeApp app;
  fake::LogTail log(app);
  const std::string id = "3f2a9c1e-4b7d-4e21-9a55-0c8d7e6f5a4b";
  const std::string label = "popout-" + id + "-0123456789abcdef01234567";
  const std::uint64_t t0 = 5'000'000;
  for (unsigned i = 0; i <= sl::kPageLineBurst; ++i) sl::detail::page_line(label, "p", t0);
  sl::detail::page_line(label, "next", t0 + sl::kPageLineIntervalMs);
  const auto lines = log.lines();
  const std::vector<std::string> tail(lines.end() - 2, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"shell left out 1 lines window=popout:" + id, "shell next"}));
}

TEST(SessionLogCommand, APageThatLogsInALoopKeepsTheStartUpLines) {
  fake::FakeApp app;
  fake::LogTail log(app);
  sl::note("launch v1.2.0");
  const std::uint64_t t0 = 1'000'000;
  for (int i = 0; i < 20000; ++i) sl::detail::page_line("flooder", "loop " + std::to_string(i), t0 + i / 100);
  sl::detail::page_line("main", "main page line", t0 + 200);
  auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "launch v1.2.0");
  // 200 ms of looping: the burst, nothing more.
  EXPECT_EQ(lines.size(), 1 + sl::kPageLineBurst + 1);
  EXPECT_EQ(lines[1], "shell loop 0");
  EXPECT_EQ(lines[sl::kPageLineBurst], "shell loop " + std::to_string(sl::kPageLineBurst - 1));
  EXPECT_EQ(lines.back(), "shell main page line") << "another window has a budget of its own";

  // One interval on: one more line, after the count of those left out.
  sl::detail::page_line("flooder", "later", t0 + sl::kPageLineIntervalMs - 1);
  sl::detail::page_line("flooder", "at last", t0 + sl::kPageLineIntervalMs);
  sl::detail::page_line("flooder", "too soon", t0 + sl::kPageLineIntervalMs + 1);
  lines = log.lines();
  const std::vector<std::string> tail(lines.end() - 2, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "shell left out " + std::to_string(20000 - sl::kPageLineBurst + 1) + " lines window=flooder",
                      "shell at last"}));

  // Windows past the table's room share one budget.
  for (std::size_t w = 0; w < sl::kPageLineWindows + 5; ++w)
    for (unsigned i = 0; i <= sl::kPageLineBurst; ++i)
      sl::detail::page_line("popout-" + std::to_string(w), "p", t0 + 300 + sl::kPageLineIntervalMs);
  lines = log.lines();
  EXPECT_LT(std::count(lines.begin(), lines.end(), "shell p"),
            static_cast<long>(sl::kPageLineWindows * (sl::kPageLineBurst + 1)));
  EXPECT_EQ(lines.front(), "launch v1.2.0");
}

// Every line a window's page causes comes out of that window's budget: its
// own lines and the native lines its messages cause alike. Lines about the
// messages a page dropped have a small budget of their own, so a flood of
// them leaves the admitted lines theirs.
TEST(SessionLogCommand, WhatAPageCausesCountsAgainstItsWindowsBudgets) {
  enum class Flood { Native, Page, Dropped };
  struct Case {
    const char* name;
    Flood flood;
    unsigned count;
    std::size_t written;  // flood lines written
    bool next_written;    // an admitted page line right after
  };
  const Case cases[] = {
      {"native lines of a chat's own sign-ins", Flood::Native, 5000, sl::kPageLineBurst, false},
      {"page lines", Flood::Page, 5000, sl::kPageLineBurst, false},
      {"lines about dropped messages", Flood::Dropped, 5000, sl::kDroppedLineBurst, true},
      {"a few lines about dropped messages", Flood::Dropped, 5, 5, true},
  };
  fake::FakeApp app;
  fake::LogTail log(app);
  sl::note("launch v1.2.0");
  const std::uint64_t t0 = 7'000'000;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string window = "budget-" + std::to_string(++n);
    const std::string text = "flood " + window;
    for (unsigned i = 0; i < c.count; ++i) {
      if (c.flood == Flood::Native) sl::detail::window_line(window, text, t0);
      else
        sl::detail::page_line(window, text, t0, c.flood == Flood::Dropped ? sl::Budget::Dropped : sl::Budget::Admitted);
    }
    sl::detail::page_line(window, "next " + window, t0);
    const auto lines = log.lines();
    const std::string written = c.flood == Flood::Native ? text : "shell " + text;
    EXPECT_EQ(static_cast<std::size_t>(std::count(lines.begin(), lines.end(), written)), c.written);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "shell next " + window), c.next_written ? 1 : 0);
    EXPECT_EQ(lines.front(), "launch v1.2.0");
  }

  // One dropped-line interval on: one more line about dropped messages,
  // after the count of those left out.
  sl::detail::page_line("budget-3", "again", t0 + sl::kDroppedLineIntervalMs, sl::Budget::Dropped);
  const auto lines = log.lines();
  const std::vector<std::string> tail(lines.end() - 2, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "shell left out " + std::to_string(5000 - sl::kDroppedLineBurst) + " lines window=budget-3",
                      "shell again"}));
}

TEST(SessionLogFile, APlantedLinkIsNotWrittenThrough) {
  fake::TempDir dir("tv-log");
  auto victim = dir.path() / "victim";
  fake::write_file(victim, "precious");
  fake::fs::permissions(victim,
                        fake::fs::perms::owner_read | fake::fs::perms::owner_write | fake::fs::perms::others_read);
  fake::fs::create_symlink(victim, dir.path() / "session.log");
  sl::detail::append(dir.path() / "session.log", "line", 1);
  EXPECT_EQ(fake::read_file(victim), "precious");
  EXPECT_EQ(fake::read_file(dir.path() / "session.log"), "1 line\n") << "the link is replaced by a log of our own";
  EXPECT_TRUE((fake::fs::status(victim).permissions() & fake::fs::perms::others_read) != fake::fs::perms::none)
      << "another file's mode is left alone";
}
