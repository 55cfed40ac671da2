/*
 * Tests the autostart helpers that work out where the desktop entry lives, build its text, and
 * write or remove it. The path comes from XDG_CONFIG_HOME or HOME, which EnvGuard changes for one
 * test and restores when it is destroyed. The file tests point those variables into a TempDir, so
 * is_enabled and set_enabled only touch a throwaway config tree.
 */
#include <gtest/gtest.h>
#include <glib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include "autostart.hpp"
#include "fake_app.hpp"

using fake::read_file;
using fake::TempDir;

namespace {

// Sets or unsets environment variables for one test and puts them back.
class EnvGuard {
 public:
  void set(const char* name, const char* value) {
    // Only the first set of a name records its old value, so however often a test changes a
    // variable, the destructor restores the value from before the test.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  // Puts each recorded variable back, unsetting those that were unset before.
  ~EnvGuard() {
    for (auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

 private:
  // nullopt records that the variable did not exist, as opposed to holding an empty value.
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(AutostartPath, FromVariables) {
  // A trailing slash on either variable does not double the separator, and without a config
  // directory the path falls back to ".config" under the home directory.
  EXPECT_EQ(autostart::entry_path_from("/x/cfg/", "/home/u"), "/x/cfg/autostart/tarnivelle.desktop");
  EXPECT_EQ(autostart::entry_path_from("/x/cfg", "/home/u"), "/x/cfg/autostart/tarnivelle.desktop");
  EXPECT_EQ(autostart::entry_path_from(nullptr, "/home/u"), "/home/u/.config/autostart/tarnivelle.desktop");
  EXPECT_EQ(autostart::entry_path_from(nullptr, "/home/u/"), "/home/u/.config/autostart/tarnivelle.desktop");
  EXPECT_EQ(autostart::entry_path_from(nullptr, nullptr), std::nullopt);
  // Empty or relative values count as unset, as the XDG rules say.
  EXPECT_EQ(autostart::entry_path_from("", "/home/u"), "/home/u/.config/autostart/tarnivelle.desktop");
  EXPECT_EQ(autostart::entry_path_from("rel/cfg", "/home/u"), "/home/u/.config/autostart/tarnivelle.desktop");
  // An empty home counts as none, so no path can be formed.
  EXPECT_EQ(autostart::entry_path_from(nullptr, ""), std::nullopt);
}

TEST(AutostartEntry, FiveLinesExactly) {
  auto text = autostart::entry_text("/opt/Tarnivelle/tarnivelle");
  ASSERT_TRUE(text.ok());
  // Exactly five lines, each ending in a newline, with the executable path in double quotes.
  EXPECT_EQ(*text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Tarnivelle\n"
            "Exec=\"/opt/Tarnivelle/tarnivelle\"\n"
            "X-GNOME-Autostart-enabled=true\n");
}

// Every path that can be written reads back, through the desktop-entry
// format's two layers of escaping, as exactly the same single argument.
TEST(AutostartEntry, QuotedPathsReadBackUnchanged) {
  // Spaces, double quotes, backslashes, shell characters, percent signs, non-ASCII text and single
  // quotes must all survive both layers of escaping.
  const std::string paths[] = {
      "/opt/My Apps/tarnivelle", "/opt/we\"ird/app",   "/opt/back\\slash/app", "/opt/$HOME/`cmd`/app",
      "/opt/100%/%f/app",        "/opt/caf\u00E9/app", "/opt/'single'/app",
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    auto text = autostart::entry_text(path);
    ASSERT_TRUE(text.ok());
    g_autoptr(GKeyFile) file = g_key_file_new();
    // Loading through GKeyFile undoes the key-file value escaping, the first of the two layers.
    ASSERT_TRUE(g_key_file_load_from_data(file, text->c_str(), text->size(), G_KEY_FILE_NONE, nullptr));
    g_autofree char* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    ASSERT_NE(exec, nullptr);
    // Field codes: "%%" stands for one "%".
    std::string unfielded;
    for (const char* p = exec; *p; ++p) {
      unfielded += *p;
      if (p[0] == '%' && p[1] == '%') ++p;
    }
    int argc = 0;
    g_auto(GStrv) argv = nullptr;
    // Shell-style word splitting must yield exactly one argument, equal to the original path.
    ASSERT_TRUE(g_shell_parse_argv(unfielded.c_str(), &argc, &argv, nullptr));
    ASSERT_EQ(argc, 1);
    EXPECT_EQ(std::string(argv[0]), path);
  }
  // The double quote gets its backslash (doubled by the value escape).
  EXPECT_NE(autostart::entry_text("/a\"b")->find("Exec=\"/a\\\\\"b\"\n"), std::string::npos);
}

TEST(AutostartEntry, PathsThatCannotBeOneLineAreRefused) {
  // Newline, carriage return, tab and escape characters cannot be written on one Exec line, so
  // entry_text refuses them.
  for (const char* path : {"/opt/a\nb", "/opt/a\rb", "/opt/a\tb", "/opt/\x1b[0m"}) {
    auto text = autostart::entry_text(path);
    ASSERT_FALSE(text.ok()) << path;
    EXPECT_NE(text.error().find("cannot be written"), std::string::npos);
  }
}

TEST(AutostartFiles, OnOffAndWhatIsOnDisk) {
  TempDir dir;
  EnvGuard env;
  const std::string config = (dir.path() / "deep" / "config").string();
  env.set("XDG_CONFIG_HOME", config.c_str());
  // A path with a space and quotes; the file written must equal entry_text of this value, showing
  // that APPIMAGE is preferred over the running executable.
  env.set("APPIMAGE", "/opt/Tarnivelle \"B\".AppImage");
  const std::string entry = config + "/autostart/tarnivelle.desktop";

  EXPECT_FALSE(autostart::is_enabled());
  ASSERT_TRUE(autostart::set_enabled(true).ok());
  EXPECT_TRUE(autostart::is_enabled());
  EXPECT_EQ(read_file(entry), *autostart::entry_text("/opt/Tarnivelle \"B\".AppImage"));
  // On again rewrites the same content.
  ASSERT_TRUE(autostart::set_enabled(true).ok());
  ASSERT_TRUE(autostart::set_enabled(false).ok());
  EXPECT_FALSE(autostart::is_enabled());
  // Turning autostart off removes only the entry; the autostart directory stays.
  EXPECT_TRUE(std::filesystem::is_directory(config + "/autostart"));
  // Off when nothing is there succeeds.
  EXPECT_TRUE(autostart::set_enabled(false).ok());

  // Without APPIMAGE the running executable is written.
  env.set("APPIMAGE", nullptr);
  ASSERT_TRUE(autostart::set_enabled(true).ok());
  // The target of /proc/self/exe is the running executable's path.
  EXPECT_NE(read_file(entry).find("Exec=\"" + std::filesystem::read_symlink("/proc/self/exe").string() + "\""),
            std::string::npos);
}

TEST(AutostartFiles, FailuresCarryTheSystemText) {
  TempDir dir;
  EnvGuard env;
  // A file where the autostart directory should be.
  const std::string config = (dir.path() / "cfg").string();
  std::filesystem::create_directories(config);
  std::ofstream(config + "/autostart") << "not a directory";
  env.set("XDG_CONFIG_HOME", config.c_str());
  auto r = autostart::set_enabled(true);
  ASSERT_FALSE(r.ok());
  // Errors carry the system's message followed by the errno value, here 20 for "Not a directory".
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");

  // A directory at the entry path: it counts as on, and cannot be removed.
  const std::string config2 = (dir.path() / "cfg2").string();
  // A directory at the entry path is enough for is_enabled to report autostart as on, yet removing
  // it fails with errno 21.
  std::filesystem::create_directories(config2 + "/autostart/tarnivelle.desktop");
  env.set("XDG_CONFIG_HOME", config2.c_str());
  EXPECT_TRUE(autostart::is_enabled());
  r = autostart::set_enabled(false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");

  env.set("XDG_CONFIG_HOME", nullptr);
  env.set("HOME", nullptr);
  // With neither variable set, is_enabled reports off, and both directions of set_enabled fail
  // with a fixed message.
  EXPECT_FALSE(autostart::is_enabled());
  EXPECT_EQ(autostart::set_enabled(true).error(), "no home directory");
  EXPECT_EQ(autostart::set_enabled(false).error(), "no home directory");
}

}  // namespace
