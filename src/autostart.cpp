#include "autostart.hpp"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "fw/store.hpp"

namespace autostart {
namespace {

namespace fs = std::filesystem;

// "{description} (os error {code})", the form the callers show.
std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

// An absolute directory from a variable, or nothing. The XDG base-directory
// rules treat an empty or relative value as unset, and so does this: an
// entry beside the working directory would never be read at login.
std::optional<fs::path> absolute(const char* value) {
  if (!value || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

std::optional<std::string> executable_path() {
  if (const char* appimage = std::getenv("APPIMAGE")) return std::string(appimage);
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return std::nullopt;
  return self.string();
}

// The quoting of the desktop-entry format's Exec key: inside double quotes
// '"', '`', '$' and '\' take a backslash, and '%' would start a field code,
// so it is written "%%". (Shell quoting with single quotes is not allowed
// there.) The key file adds the value's own escape on top.
std::string exec_quoted(std::string_view path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

}  // namespace

std::optional<std::string> entry_path_from(const char* xdg_config_home, const char* home) {
  std::optional<fs::path> base = absolute(xdg_config_home);
  if (!base) {
    auto h = absolute(home);
    if (!h) return std::nullopt;
    base = *h / ".config";
  }
  return (*base / "autostart" / kEntryName).string();
}

std::optional<std::string> entry_path() { return entry_path_from(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")); }

bool is_enabled() {
  const auto path = entry_path();
  std::error_code ec;
  return path && fs::exists(*path, ec);
}

fw::Result<std::string> entry_text(std::string_view executable) {
  // A line break or any other control character cannot stand in the one line
  // of a desktop entry's key; writing it would split the entry or smuggle in
  // keys of its own.
  for (unsigned char c : executable) {
    if (c < 0x20 || c == 0x7F)
      return fw::fail(
          "the app executable path contains a control character and cannot be written into the autostart entry");
  }
  // The entry is text: bytes that are not UTF-8 become U+FFFD.
  g_autofree gchar* path = g_utf8_make_valid(executable.data(), static_cast<gssize>(executable.size()));
  g_autoptr(GKeyFile) entry = g_key_file_new();
  constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;
  g_key_file_set_string(entry, kGroup, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  g_key_file_set_string(entry, kGroup, G_KEY_FILE_DESKTOP_KEY_NAME, kProductName);
  g_key_file_set_string(entry, kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, exec_quoted(path).c_str());
  g_key_file_set_string(entry, kGroup, "X-GNOME-Autostart-enabled", "true");
  gsize length = 0;
  g_autofree gchar* text = g_key_file_to_data(entry, &length, nullptr);
  return std::string(text, length);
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

  std::error_code ec;
  fs::create_directories(fs::path(*path).parent_path(), ec);
  if (ec) return fw::fail(os_error(ec.value()));
  // A link planted at the entry's place is refused rather than replaced: it
  // is not ours to remove. (Were one planted after this look, the rename
  // below would replace it; it is never written through.)
  if (fs::is_symlink(fs::symlink_status(*path, ec))) return fw::fail(os_error(ELOOP));
  if (auto error = fw::write_file_atomically(*path, *text, 0666)) return fw::fail(os_error(error.value()));
  return fw::ok();
}

}  // namespace autostart
