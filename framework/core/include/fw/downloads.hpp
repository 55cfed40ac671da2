// Where a download a page starts goes, and under which name. A page chooses
// the name it suggests, so the name is reduced to a plain file name of the
// download folder: no folder part, no leading dot (a hidden file, or a file
// the desktop reads as settings), nothing that changes how the name reads,
// and never the name of a file that is there already.
#pragma once

#include <cstddef>
#include <filesystem>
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

}  // namespace fw::downloads
