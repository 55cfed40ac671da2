// Where a download a page starts goes, and under which name. A page chooses
// the name it suggests, so the name is reduced to a plain file name of the
// download folder: no folder part, no leading dot (a hidden file, or a file
// the desktop reads as settings), nothing that changes how the name reads,
// and never the name of a file that is there already.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace fw::downloads {

// The longest file name kept, in bytes (file systems take 255).
inline constexpr std::size_t kMaxName = 200;
// How many numbered names ("name (2).ext" …) are tried before giving up.
inline constexpr int kMaxNumbered = 1000;

// The file name for a suggested one: its last path part (after "/" or "\"),
// control and direction characters dropped, white space runs made one space,
// both ends trimmed, leading dots removed, cut to kMaxName bytes (keeping a
// short extension); "download" when nothing is left.
std::string file_name(std::string_view suggested);

// The n-th name tried for `name` (n >= 2): " (n)" before the extension, as
// in "report (2).pdf"; a name without an extension gets it at the end.
std::string numbered(std::string_view name, int n);

// The download folder: the desktop's configured one (`configured`, may be
// empty) unless it is missing or the home folder itself, else "Downloads" in
// the home folder.
std::filesystem::path folder(const std::filesystem::path& home, const std::filesystem::path& configured);

// A file system as a download sees it, in bytes: what an ordinary user may
// still write there, and its whole size.
struct Space {
  std::uint64_t available = 0;
  std::uint64_t size = 0;
};

inline constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// What a download leaves free on a file system, whatever it is: enough for
// the desktop to go on saving its settings, logs and sessions.
inline constexpr std::uint64_t kMinMargin = 256 * kMiB;
// No more than this is kept back on a large disk with room to spare.
inline constexpr std::uint64_t kMaxMargin = 4096 * kMiB;

// What a download must leave free on a file system of `size` bytes: 5 % of
// it, at least kMinMargin and at most kMaxMargin, but no more than a quarter
// of a small one (a memory stick, a small partition), so that it still takes
// downloads at all.
std::uint64_t margin(std::uint64_t size);

// Whether `to_come` more bytes written there still leave the margin free.
bool leaves_margin(Space space, std::uint64_t to_come);

// What the downloads being copied into each file system (by its device
// number) still have to write there. Each look at the free space of a file
// system counts what the others still need, so that downloads that end
// together cannot each pass the margin on their own.
struct Claims {
  std::map<std::uint64_t, std::uint64_t> pending;
};

// What is still to be written on `device`.
std::uint64_t claimed(const Claims& claims, std::uint64_t device);

// Whether `to_come` more bytes leave the margin free once everything claimed
// on `device` is written too.
bool leaves_margin(const Claims& claims, std::uint64_t device, Space space, std::uint64_t to_come);

// Claims `bytes` on `device` when they leave the margin as above; answers
// whether it did.
bool claim(Claims& claims, std::uint64_t device, Space space, std::uint64_t bytes);

// Gives back up to `bytes` claimed on `device`: written by now, or no longer
// to come.
void release(Claims& claims, std::uint64_t device, std::uint64_t bytes);

// Why a download was not kept.
enum class Failure {
  ConnectionLost,  // the site's connection ended before the whole file arrived
  NoRoom,          // stopped: the disk would have been left nearly full
  DiskFull,        // a write failed for want of space
  NotWritten,      // a write, a folder or a move failed for another reason
  NoFreeName,      // every name the download could take is taken
  Cancelled,       // cancelled by the engine, not by the program
  Other,
};

// What the user is told of a failure, in plain words that follow
// "<file> was not saved: ".
std::string_view failure_text(Failure failure);

// The failure of writing, moving or naming a file with the errno `error`.
Failure failure_of(int error);

// A download's private folder under a root of the program's: made fresh, the
// user's alone, for one download, and held (locked) by the process while the
// download uses it. A process that ends lets go of its folders whatever way
// it ends, so a folder nobody holds is one a crash left behind.
struct WorkFolder {
  std::filesystem::path path;
  int held = -1;  // the folder, open and locked while it is in use
};

// Makes and holds a new private folder under `root` (made 0700 when
// missing). Answers it, or nothing with `error` set.
std::optional<WorkFolder> make_work(const std::filesystem::path& root, std::string& error);

// Empties and removes the folder (its own entries only; no link in it is
// followed), then lets it go. Answers false when the folder stays.
bool remove_work(WorkFolder& work);

// Removes, with what they hold, the folders under `root` that no running
// process holds: what downloads cut short by a crash left. Answers how many
// went.
int sweep_work(const std::filesystem::path& root);

}  // namespace fw::downloads
