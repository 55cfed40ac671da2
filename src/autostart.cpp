#include "autostart.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace autostart {
namespace {

// "{description} (os error {code})", the form the callers show.
std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::string join(std::string left, std::string_view right) {
  if (left.empty() || left.back() != '/') left += '/';
  left += right;
  return left;
}

// Replaces every byte sequence that is not well-formed UTF-8 by U+FFFD.
std::string to_utf8_lossy(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size();) {
    const unsigned char b0 = static_cast<unsigned char>(in[i]);
    std::size_t len = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    bool good = len > 0 && i + len <= in.size();
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; good && k < len; ++k) {
      const unsigned char b = static_cast<unsigned char>(in[i + k]);
      if ((b & 0xC0) != 0x80) good = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (good && len > 1) {
      const char32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
      if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) good = false;
    }
    if (good) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += "\uFFFD";
      ++i;
    }
  }
  return out;
}

// An absolute directory from a variable, or nothing. The XDG base-directory
// rules treat an empty or relative value as unset, and so does this: an
// entry beside the working directory would never be read at login.
std::optional<std::string> absolute(const char* value) {
  if (!value || value[0] != '/') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> executable_path() {
  if (const char* appimage = std::getenv("APPIMAGE")) return std::string(appimage);
  std::string buffer(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

// mkdir -p with mode 0777 less the umask; existing directories are fine.
int make_directories(const std::string& path) {
  std::size_t pos = 0;
  while (true) {
    pos = path.find('/', pos + 1);
    const std::string prefix = path.substr(0, pos);
    if (!prefix.empty() && mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    if (pos == std::string::npos) break;
  }
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return 0;
}

}  // namespace

std::optional<std::string> entry_path_from(const char* xdg_config_home, const char* home) {
  std::optional<std::string> base = absolute(xdg_config_home);
  if (!base) {
    auto h = absolute(home);
    if (!h) return std::nullopt;
    base = join(*h, ".config");
  }
  return join(join(*base, "autostart"), kEntryName);
}

std::optional<std::string> entry_path() {
  return entry_path_from(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

bool is_enabled() {
  const auto path = entry_path();
  if (!path) return false;
  struct stat st {};
  return stat(path->c_str(), &st) == 0;
}

fw::Result<std::string> entry_text(std::string_view executable) {
  const std::string path = to_utf8_lossy(executable);
  // A line break or any other control character cannot stand in the one line
  // of a desktop entry's key; writing it would split the entry or smuggle in
  // keys of its own.
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7F)
      return fw::fail("the app executable path contains a control character and cannot be written into the autostart entry");
  }
  // Quoting of the desktop-entry format: inside double quotes '"', '`', '$'
  // and '\' take a backslash; then the value's own escape doubles every
  // backslash; '%' would start a field code and is written "%%".
  std::string quoted;
  for (char c : path) {
    switch (c) {
      case '"':
      case '`':
      case '$':
        quoted += "\\\\";
        quoted += c;
        break;
      case '\\':
        quoted += "\\\\\\\\";
        break;
      case '%':
        quoted += "%%";
        break;
      default:
        quoted += c;
    }
  }
  return std::string("[Desktop Entry]\n") + "Type=Application\n" + "Name=" + kProductName + "\n" +
         "Exec=\"" + quoted + "\"\n" + "X-GNOME-Autostart-enabled=true\n";
}

fw::Result<void> set_enabled(bool on) {
  const auto path = entry_path();
  if (!path) return fw::fail("no home directory");
  if (!on) {
    if (unlink(path->c_str()) != 0 && errno != ENOENT) return fw::fail(os_error(errno));
    return fw::ok();
  }
  const auto executable = executable_path();
  if (!executable) return fw::fail("cannot locate the app executable");
  auto text = entry_text(*executable);
  if (!text) return fw::fail(text.error());

  const std::string directory = path->substr(0, path->rfind('/'));
  if (const int error = make_directories(directory)) return fw::fail(os_error(error));

  // A link planted at the entry's place is not written through.
  const int fd = open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fw::fail(os_error(errno));
  const std::string& content = *text;
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      close(fd);
      return fw::fail(os_error(error));
    }
    written += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0) return fw::fail(os_error(errno));
  return fw::ok();
}

}  // namespace autostart
