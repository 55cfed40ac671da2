#include "session_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "fw/app.hpp"
#include "fw/rate_limit.hpp"
#include "fw/text.hpp"
#include "popout.hpp"

namespace session_log {

namespace fs = std::filesystem;

namespace {

// Guards no data: it serialises the size check, the move and the append.
std::mutex& log_lock() {
  static std::mutex lock;
  return lock;
}

std::optional<fs::path> g_path;  // set once by init, then read-only
std::mutex g_path_mutex;

std::uint64_t now_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

bool is_token_char(char32_t c) {
  return c < 0x80 && (fw::text::is_ascii_alnum(static_cast<char>(c)) || c == '-' || c == '_');
}

// Malformed bytes count as one character each (U+FFFD), so that every byte
// of the input belongs to exactly one character.
using fw::text::next_code_point;

// The pages' line budgets, two per window label, and the lines each has
// left out since it last wrote one.
struct PageBudget {
  explicit PageBudget(Budget kind)
      : rate(kind == Budget::Admitted ? fw::RateLimit(kPageLineBurst, kPageLineIntervalMs)
                                      : fw::RateLimit(kDroppedLineBurst, kDroppedLineIntervalMs)) {}
  fw::RateLimit rate;
  std::uint64_t left_out = 0;
};
std::mutex g_pages_mutex;
using Budgets = std::map<std::pair<std::string, Budget>, PageBudget, std::less<>>;
Budgets& page_budgets() {
  static Budgets budgets;
  return budgets;
}
const std::string kOtherWindows = "other";

// Takes a line from `window`'s budget of `kind`. Answers whether the line
// may be written, and the count of the lines left out before it (with the
// label they are counted under).
struct Taken {
  bool allowed = false;
  std::uint64_t left_out = 0;
  std::string label;
};
Taken take_line(const std::string& window, Budget kind, std::uint64_t now_ms) {
  std::lock_guard guard(g_pages_mutex);
  auto& budgets = page_budgets();
  auto it = budgets.find(std::pair(window, kind));
  if (it == budgets.end()) {
    const std::size_t of_kind = static_cast<std::size_t>(
        std::count_if(budgets.begin(), budgets.end(), [kind](const auto& b) { return b.first.second == kind; }));
    const std::string& key = of_kind < kPageLineWindows ? window : kOtherWindows;
    it = budgets.try_emplace(std::pair(key, kind), kind).first;
  }
  auto& budget = it->second;
  if (!budget.rate.take(now_ms).allowed) {
    ++budget.left_out;
    return {};
  }
  return {true, std::exchange(budget.left_out, 0), it->first.first};
}

// Writes a budgeted line, after the count of those its budget left out. A
// pop-out's label is longer than the log lets an id run be: it is named by
// its workspace, as every line of the log names it.
bool take_and_tell(const std::string& window, Budget kind, std::uint64_t now_ms) {
  const Taken taken = take_line(window, kind, now_ms);
  if (taken.allowed && taken.left_out > 0)
    note("shell left out " + std::to_string(taken.left_out) + " lines window=" + popout::log_name(taken.label));
  return taken.allowed;
}

}  // namespace

namespace detail {

std::string cut_chars(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < max_chars) {
    next_code_point(text, i);
    ++count;
  }
  return std::string(text.substr(0, i));
}

bool acceptable(std::string_view line) {
  if (line.find("eyJ") != std::string_view::npos) return false;
  std::size_t run = 0;
  for (std::size_t i = 0; i < line.size();) {
    char32_t c = next_code_point(line, i);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
    run = is_token_char(c) ? run + 1 : 0;
    if (run > kRunLimit) return false;
  }
  return true;
}

bool looks_like_token(std::string_view line) {
  // Runs of hexadecimal digits, and runs of base64url characters that mix
  // capitals, small letters and digits at random, are how opaque tokens and
  // keys look; words, link codes and ids with dashes do not look like that.
  struct Run {
    std::size_t length = 0, letters = 0, case_switches = 0, digit_switches = 0;
    bool upper = false, lower = false;
    char last = 0;
    bool random() const {
      return length >= kMixedRunLimit && upper && lower &&
             (digit_switches >= kDigitSwitches || case_switches * kLettersPerCaseSwitch >= letters);
    }
  } run;
  std::size_t hex = 0;
  for (char c : line) {
    hex = fw::text::hex_value(c) >= 0 ? hex + 1 : 0;
    if (hex >= kHexRunLimit) return true;
    if (!fw::text::is_ascii_alnum(c) && c != '-' && c != '_') {
      if (run.random()) return true;
      run = {};
      continue;
    }
    ++run.length;
    const bool upper = fw::text::is_ascii_upper(c), lower = fw::text::is_ascii_lower(c);
    run.upper = run.upper || upper;
    run.lower = run.lower || lower;
    if (upper || lower) ++run.letters;
    // Neighbours only: "-" and "_" stand between words.
    const char p = run.last;
    if ((upper && fw::text::is_ascii_lower(p)) || (lower && fw::text::is_ascii_upper(p))) ++run.case_switches;
    if ((fw::text::is_ascii_digit(c) && fw::text::is_ascii_alpha(p)) ||
        (fw::text::is_ascii_alpha(c) && fw::text::is_ascii_digit(p)))
      ++run.digit_switches;
    run.last = c;
  }
  return run.random();
}

void append(const fs::path& file, std::string_view line, std::uint64_t seconds) {
  std::lock_guard lock(log_lock());
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (!ec && size > kSizeLimit) {
    fs::path older = file;
    older.replace_extension("log.1");
    fs::rename(file, older, ec);  // a failure leaves the file where it is
  }
  // The log names the user's chat links and windows: readable by its owner
  // only. A link planted in its place is not followed, and only a file of
  // ours has its mode narrowed.
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(file.c_str(), kFlags, 0600);
  if (fd < 0 && errno == ELOOP && ::unlink(file.c_str()) == 0) fd = ::open(file.c_str(), kFlags, 0600);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return;
  }
  if ((st.st_mode & 0777) != 0600) ::fchmod(fd, 0600);
  std::string entry = std::to_string(seconds);
  entry += ' ';
  entry.append(line);
  entry += '\n';
  std::size_t done = 0;
  while (done < entry.size()) {
    ssize_t n = ::write(fd, entry.data() + done, entry.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace detail

void init(fw::App& app) {
  std::lock_guard guard(g_path_mutex);
  if (g_path) return;
  fs::path dir;
  try {
    dir = app.log_dir();
  } catch (...) {
    std::fprintf(stderr, "[session-log] no log folder: the diary stays off\n");
    return;
  }
  if (dir.empty()) return;
  std::error_code ec;
  fs::create_directories(dir, ec);
  g_path = dir / "session.log";
}

std::optional<fs::path> path() {
  std::lock_guard guard(g_path_mutex);
  return g_path;
}

void note(std::string_view text) {
  try {
    std::string line = detail::cut_chars(text, kCutChars);
    if (!detail::acceptable(line)) return;
    auto file = path();
    if (!file) return;
    detail::append(*file, line, now_seconds());
  } catch (...) {
    // The diary never fails its caller.
  }
}

namespace detail {

void page_line(const std::string& window, std::string_view line, std::uint64_t now_ms, Budget budget) {
  if (!take_and_tell(window, budget, now_ms)) return;
  std::string text = "shell ";
  text.append(line);
  // Page lines are the ones most likely to quote a token by mistake, so they
  // pass a stricter check as well.
  if (looks_like_token(cut_chars(text, kCutChars))) return;
  note(text);
}

void forget_budgets() {
  std::lock_guard guard(g_pages_mutex);
  page_budgets().clear();
}

void window_line(const std::string& window, std::string_view text, std::uint64_t now_ms) {
  if (take_and_tell(window, Budget::Admitted, now_ms)) note(text);
}

}  // namespace detail

void session_log(const std::string& window, std::string_view line, const std::optional<bool>& dropped) {
  detail::page_line(window, line, fw::monotonic_ms(), dropped.value_or(false) ? Budget::Dropped : Budget::Admitted);
}

void window_note(const std::string& window, std::string_view text) {
  detail::window_line(window, text, fw::monotonic_ms());
}

namespace {
thread_local std::string t_cause;
}  // namespace

CausedBy::CausedBy(std::string window) : outer_(std::exchange(t_cause, std::move(window))) {}

CausedBy::~CausedBy() { t_cause = std::move(outer_); }

std::string current_cause() { return t_cause; }

void note_for(const std::string& window, std::string_view text) {
  if (window.empty()) note(text);
  else window_note(window, text);
}

}  // namespace session_log
