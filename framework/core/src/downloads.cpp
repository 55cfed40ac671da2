#include "fw/downloads.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "fw/text.hpp"

namespace fw::downloads {

namespace {

// The longest extension kept whole when a long name is cut.
constexpr std::size_t kMaxExtension = 16;

// Where the extension begins ("." included), or npos; a leading dot is no
// extension.
std::size_t extension_at(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view::npos : dot;
}

}  // namespace

std::string file_name(std::string_view suggested) {
  const std::size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string clean = text::one_line(suggested, text::Controls::Drop);
  const std::size_t first = clean.find_first_not_of('.');
  clean = first == std::string::npos ? std::string() : clean.substr(first);
  if (clean.size() > kMaxName) {
    const std::size_t dot = extension_at(clean);
    const std::string extension =
        dot != std::string::npos && clean.size() - dot <= kMaxExtension ? clean.substr(dot) : std::string();
    clean = text::cut_utf8(clean, kMaxName - extension.size(), text::Ellipsis::No) + extension;
  }
  // A cut or a trimmed name may end in white space or dots left over from
  // the middle: the name stays as cut, but never empty.
  return clean.empty() ? std::string("download") : clean;
}

std::string numbered(std::string_view name, int n) {
  const std::string suffix = " (" + std::to_string(n) + ")";
  const std::size_t dot = extension_at(name);
  std::string stem(dot == std::string_view::npos ? name : name.substr(0, dot));
  const std::string extension(dot == std::string_view::npos ? std::string_view() : name.substr(dot));
  if (stem.size() + suffix.size() + extension.size() > kMaxName)
    stem = text::cut_utf8(stem, kMaxName - std::min(kMaxName, suffix.size() + extension.size()), text::Ellipsis::No);
  return stem + suffix + extension;
}

std::filesystem::path folder(const std::filesystem::path& home, const std::filesystem::path& configured) {
  const auto normal = [](const std::filesystem::path& p) {
    auto n = p.lexically_normal();
    return n.has_filename() || n == n.root_path() ? n : n.parent_path();
  };
  if (configured.is_absolute() && normal(configured) != normal(home)) return configured;
  return home / "Downloads";
}

std::uint64_t margin(std::uint64_t size) { return std::min(std::clamp(size / 20, kMinMargin, kMaxMargin), size / 4); }

bool leaves_margin(Space space, std::uint64_t to_come) {
  const std::uint64_t keep = margin(space.size);
  return space.available >= keep && space.available - keep >= to_come;
}

std::uint64_t claimed(const Claims& claims, std::uint64_t device) {
  const auto it = claims.pending.find(device);
  return it == claims.pending.end() ? 0 : it->second;
}

namespace {

std::uint64_t plus(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

}  // namespace

bool leaves_margin(const Claims& claims, std::uint64_t device, Space space, std::uint64_t to_come) {
  return leaves_margin(space, plus(claimed(claims, device), to_come));
}

bool claim(Claims& claims, std::uint64_t device, Space space, std::uint64_t bytes) {
  if (!leaves_margin(claims, device, space, bytes)) return false;
  if (bytes > 0) claims.pending[device] = plus(claimed(claims, device), bytes);
  return true;
}

void release(Claims& claims, std::uint64_t device, std::uint64_t bytes) {
  const auto it = claims.pending.find(device);
  if (it == claims.pending.end()) return;
  it->second -= std::min(bytes, it->second);
  if (it->second == 0) claims.pending.erase(it);
}

std::string_view failure_text(Failure failure) {
  switch (failure) {
    case Failure::ConnectionLost:
      return "the connection ended before the whole file arrived";
    case Failure::NoRoom:
      return "too little space would be left on the disk";
    case Failure::DiskFull:
      return "the disk is full";
    case Failure::NotWritten:
      return "it could not be written to the disk";
    case Failure::NoFreeName:
      return "the download folder has no free name for it";
    case Failure::Cancelled:
      return "the download was cancelled";
    case Failure::Other:
      break;
  }
  return "something went wrong while saving it";
}

Failure failure_of(int error) {
  switch (error) {
    case 0:
      return Failure::Other;
    case EEXIST:
      return Failure::NoFreeName;
    case ENOSPC:
    case EDQUOT:
      return Failure::DiskFull;
    default:
      return Failure::NotWritten;
  }
}

namespace {

// Opens the folder `name` of `at` without following a link, and takes its
// lock. Answers the open folder, or -1 when it is no folder or somebody holds
// it. On a file system that has no locks the folder is answered unlocked
// where `unlocked` allows it: a download still gets its folder there, and a
// sweep, which never allows it, leaves every folder alone.
int open_and_hold(int at, const char* name, bool unlocked) {
  const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || !unlocked)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Removes what the open folder `fd` holds: its files, never anything a link
// in it leads to.
void empty_folder(int fd) {
  const int listing = ::dup(fd);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    ::unlinkat(fd, entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace

std::optional<WorkFolder> make_work(const std::filesystem::path& root, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec || ::chmod(root.c_str(), 0700) != 0) {
    error = ec ? ec.message() : std::strerror(errno);
    return std::nullopt;
  }
  // A sweep of another process may take a folder between its making and its
  // lock: it is made again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string pattern = (root / "XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      error = std::strerror(errno);
      return std::nullopt;
    }
    const int fd = open_and_hold(AT_FDCWD, pattern.c_str(), /*unlocked=*/true);
    struct stat held {};
    struct stat there {};
    if (fd >= 0 && ::fstat(fd, &held) == 0 && ::lstat(pattern.c_str(), &there) == 0 && held.st_dev == there.st_dev &&
        held.st_ino == there.st_ino)
      return WorkFolder{pattern, fd};
    if (fd >= 0) ::close(fd);
  }
  error = "no private folder could be held";
  return std::nullopt;
}

bool remove_work(WorkFolder& work) {
  if (work.path.empty()) return true;
  const int fd =
      work.held >= 0 ? work.held : ::open(work.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) empty_folder(fd);
  const bool removed = ::rmdir(work.path.c_str()) == 0 || errno == ENOENT;
  // The lock goes last: until the folder is gone, no sweep takes it.
  if (fd >= 0) ::close(fd);
  work.held = -1;
  return removed;
}

int sweep_work(const std::filesystem::path& root) {
  const int at = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (at < 0) return 0;
  const int listing = ::dup(at);
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (!dir) {
    if (listing >= 0) ::close(listing);
    ::close(at);
    return 0;
  }
  int swept = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    const int fd = open_and_hold(at, entry->d_name, /*unlocked=*/false);
    if (fd < 0) continue;  // in use, or no folder
    empty_folder(fd);
    if (::unlinkat(at, entry->d_name, AT_REMOVEDIR) == 0) ++swept;
    ::close(fd);
  }
  ::closedir(dir);
  ::close(at);
  return swept;
}

}  // namespace fw::downloads
