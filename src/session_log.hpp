// The session log: a small plain-text diary of notable actions ("session.log"
// in the application log directory), one line per entry: whole Unix seconds,
// a blank and the text. Lines that could carry a token are dropped whole, and
// the file is moved aside to "session.log.1" once it grows past 256 KiB.
//
// Threads: every function may be called from any thread. The log's own lock
// is always the last lock taken, so callers may hold theirs while writing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fw {
class App;
}

namespace session_log {

inline constexpr std::size_t kCutChars = 300;
inline constexpr std::size_t kRunLimit = 40;
inline constexpr std::uintmax_t kSizeLimit = 262144;
// Lines from the pages are also dropped when they hold a run of this many
// hexadecimal digits, or a run of at least kMixedRunLimit base64url
// characters that mixes capitals and small letters the way random text does:
// letters next to digits at kDigitSwitches places or more, or a change of
// case between neighbouring letters for every kLettersPerCaseSwitch letters.
// Words, names and link codes ("Engineering-Team-Berlin", "Team-2024")
// change case once per word and keep their digits together.
inline constexpr std::size_t kHexRunLimit = 24;
inline constexpr std::size_t kMixedRunLimit = 20;
inline constexpr std::size_t kDigitSwitches = 2;
inline constexpr std::size_t kLettersPerCaseSwitch = 3;

// How many lines each window's pages may cause: a burst, then one more per
// interval; past it a line is dropped, and the next line written for that
// window is preceded by "shell left out <n> lines window=<label>". A page
// that logs in a loop, or a chat whose messages make native code log in a
// loop, cannot move the start-up lines out of the file and its older copy.
// Lines about messages a page dropped come out of a smaller budget of their
// own, so that they never take the lines of what the page admitted. Windows
// past kPageLineWindows share one budget of each kind.
inline constexpr unsigned kPageLineBurst = 100;
inline constexpr std::uint64_t kPageLineIntervalMs = 5000;
inline constexpr unsigned kDroppedLineBurst = 20;
inline constexpr std::uint64_t kDroppedLineIntervalMs = 15000;
inline constexpr std::size_t kPageLineWindows = 32;

// Which of a window's budgets a line comes out of.
enum class Budget { Admitted, Dropped };

// Sets the log file to app.log_dir()/session.log and creates the directory.
// The first successful call wins; until then every line is discarded.
void init(fw::App& app);

// Appends one time-stamped line (cut to 300 characters), or drops it when it
// looks as if it carries a token. Never fails.
void note(std::string_view text);

// Handler of the page command "session_log": writes "shell " + line, within
// the calling window's budget (`dropped`: the one for lines about messages
// the page dropped).
void session_log(const std::string& window, std::string_view line, const std::optional<bool>& dropped = std::nullopt);

// A line native code writes because of what a window's page asked for
// (a sign-in, a token update): within that window's budget.
void window_note(const std::string& window, std::string_view text);

// While one is held on a thread, the lines written there because of what a
// window's page asked for count against that window's budget, as
// window_note's do: the command a page's message runs holds one, and what
// it leads to (the keychain's lines of a sign-out, say) is that page's,
// also when it is written later, after the keychain answered.
class CausedBy {
 public:
  explicit CausedBy(std::string window);
  ~CausedBy();
  CausedBy(const CausedBy&) = delete;
  CausedBy& operator=(const CausedBy&) = delete;

 private:
  std::string outer_;
};
// The window held on this thread, or "" for none.
std::string current_cause();
// A line caused by `window`'s page, within its budget; `window` "" is the
// program's own line (note).
void note_for(const std::string& window, std::string_view text);

// The log file once init has succeeded.
std::optional<std::filesystem::path> path();

// Building blocks, exposed so that they can be tested on their own.
namespace detail {
// The first `max_chars` Unicode characters of UTF-8 text.
std::string cut_chars(std::string_view text, std::size_t max_chars);
// True when the (already cut) line may be written.
bool acceptable(std::string_view line);
// True when the line holds a run that looks like an opaque token (see
// kHexRunLimit and kMixedRunLimit).
bool looks_like_token(std::string_view line);
// Rotates `file` when it is too large, then appends "<seconds> <line>\n".
void append(const std::filesystem::path& file, std::string_view line, std::uint64_t seconds);
// A page line of `window` at `now_ms` (a monotonic clock), within the
// window's budget of that kind.
void page_line(const std::string& window, std::string_view line, std::uint64_t now_ms,
               Budget budget = Budget::Admitted);
// Starts every window's budgets afresh.
void forget_budgets();
// A native line caused by `window`'s page, within its admitted lines' budget.
void window_line(const std::string& window, std::string_view text, std::uint64_t now_ms);
}  // namespace detail

}  // namespace session_log
