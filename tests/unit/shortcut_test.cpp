/*
 * Exercises the global shortcut settings. It covers reading the quick switcher combination and its
 * switches from settings.json, where wrong types fall back to defaults and nothing is written, and
 * every refusal of quick_switcher_set. It also covers what happens when no X11 display lets
 * anything be grabbed, and the hot-key handler. The atomic QS_ID holds the id of the registered
 * quick switcher combination and is shared by every test, so the fixture zeroes it around each
 * one; while it is zero the handler ignores every press.
 */
#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "shortcut.hpp"
#include "tray.hpp"

using fake::FakeApp;
using fake::read_file;

namespace {

class ShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override { shortcut::QS_ID.store(0); }
  void TearDown() override { shortcut::QS_ID.store(0); }
  void write_settings(const std::string& text) { fake::write_file(settings_path(), text); }
  // The settings file lives in the fake app's data directory, and several tests check that it is
  // absent to prove nothing was stored.
  std::filesystem::path settings_path() const { return app.data_dir() / "settings.json"; }
  FakeApp app;
};

TEST(HotKeyParse, IdsDependOnlyOnTheCombination) {
  auto a = shortcut::parse("CmdOrCtrl+Shift+K");
  auto b = shortcut::parse("ctrl+shift+k");
  ASSERT_TRUE(a.ok() && b.ok());
  // Parsing folds case, and CmdOrCtrl and Ctrl give the same id. By these expectations Ctrl+Shift
  // combinations share 0x208 in the high 16 bits and differ in the low bits, while Ctrl+Alt+F5 has
  // 0x9 there.
  EXPECT_EQ(a->id(), 0x0208001Du);
  EXPECT_EQ(b->id(), a->id());
  EXPECT_EQ(shortcut::kMiniWindowKey.id(), 0x0208001Eu);
  EXPECT_EQ(shortcut::parse("Ctrl+Shift+L")->id(), 0x0208001Eu);
  EXPECT_EQ(shortcut::parse("Ctrl+Alt+F5")->id(), (0x9u << 16) | 70u);
  EXPECT_EQ(shortcut::parse("Ctrl+Shift+Comma")->id(), (0x208u << 16) | 4u);
  EXPECT_EQ(fw::GlobalShortcutPlugin::key_name(19), "KeyA");
  EXPECT_EQ(fw::GlobalShortcutPlugin::key_name(44), "KeyZ");
  // A combination needs exactly one known key after its modifiers.
  EXPECT_FALSE(shortcut::parse("Ctrl+Shift").ok());
  EXPECT_FALSE(shortcut::parse("Ctrl+Shift+K+J").ok());
  EXPECT_FALSE(shortcut::parse("Ctrl+Shift+Nope").ok());
}

TEST_F(ShortcutTest, DefaultsWithoutFile) {
  EXPECT_TRUE(shortcut::is_enabled(app));
  EXPECT_TRUE(shortcut::quick_switcher_enabled(app));
  EXPECT_EQ(shortcut::quick_switcher_accelerator(app), "CmdOrCtrl+Shift+K");
  EXPECT_EQ(nlohmann::ordered_json(shortcut::quick_switcher_get(app)).dump(),
            R"({"accelerator":"CmdOrCtrl+Shift+K","enabled":true,"registered":false})");
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

TEST_F(ShortcutTest, WrongTypesReadAsDefaultsAndReadsNeverWrite) {
  // Each value has the wrong type or, for Shift+K, is not an accepted combination, so all three
  // read as their defaults.
  const std::string text =
      R"({"globalShortcut":"false","quickSwitcherShortcut":"Shift+K","quickSwitcherShortcutEnabled":0})";
  write_settings(text);
  // The modification time is kept so the test can prove that no read rewrote the file, not even
  // with the same bytes.
  const auto mtime = std::filesystem::last_write_time(settings_path());
  EXPECT_TRUE(shortcut::is_enabled(app));
  EXPECT_TRUE(shortcut::quick_switcher_enabled(app));
  EXPECT_EQ(shortcut::quick_switcher_accelerator(app), "CmdOrCtrl+Shift+K");
  (void)shortcut::quick_switcher_get(app);
  EXPECT_EQ(read_file(settings_path()), text);
  EXPECT_EQ(std::filesystem::last_write_time(settings_path()), mtime);
}

TEST_F(ShortcutTest, StoredValuesAreReadNormalised) {
  write_settings(
      R"({"globalShortcut":false,"quickSwitcherShortcut":" shift+ctrl+j ","quickSwitcherShortcutEnabled":false})");
  EXPECT_FALSE(shortcut::is_enabled(app));
  EXPECT_FALSE(shortcut::quick_switcher_enabled(app));
  // Stored text is trimmed, case-folded and put into a fixed modifier order, so " shift+ctrl+j "
  // reads as Ctrl+Shift+J.
  EXPECT_EQ(shortcut::quick_switcher_accelerator(app), "Ctrl+Shift+J");
  write_settings(R"({"quickSwitcherShortcut":42})");
  // A fresh FakeApp over the same root reads the rewritten file, where a number in place of the
  // combination gives the default.
  FakeApp fresh{app.root()};
  EXPECT_EQ(shortcut::quick_switcher_accelerator(fresh), "CmdOrCtrl+Shift+K");
}

TEST_F(ShortcutTest, EveryRefusalReachesTheCallerAndNothingIsStored) {
  // The length limit applies before trimming: the valid default plus 30 spaces, 47 characters in
  // all, is refused as too long. Ctrl+Shift+L is refused because it is the mini window's key.
  const std::pair<std::string, std::string> cases[] = {
      {"CmdOrCtrl+Shift+K" + std::string(30, ' '), "That shortcut is too long"},
      {"Ctrl+Shift+Enter", "That key can't be used"},
      {"Ctrl+Shift+K+J", "Use one key plus modifiers"},
      {"Ctrl+Shift", "Add a key after the modifiers"},
      {"Super+Ctrl+Shift+K", "Windows and Super key combos belong to the system"},
      {"Ctrl+K", "Use Ctrl or Cmd with Shift or Alt"},
      {"Ctrl+Shift+L", "That shortcut opens the mini chat window"},
      {"Ctrl+Shift+A", "The system or other apps use that shortcut"},
  };
  for (const auto& [input, sentence] : cases) {
    auto r = shortcut::quick_switcher_set(app, input);
    ASSERT_FALSE(r.ok()) << input;
    EXPECT_EQ(r.error(), sentence);
  }
  // None of the refusals created the settings file.
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

TEST_F(ShortcutTest, SetWhileOffStoresWithoutRegistering) {
  write_settings(R"({"quickSwitcherShortcutEnabled":false})");
  // The quick switcher is off, so the normalised combination is stored and QS_ID stays 0.
  auto r = shortcut::quick_switcher_set(app, " alt + ctrl + j ");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "Ctrl+Alt+J");
  EXPECT_EQ(shortcut::QS_ID.load(), 0u);
  EXPECT_EQ(nlohmann::json::parse(read_file(settings_path()))["quickSwitcherShortcut"], "Ctrl+Alt+J");
}

TEST_F(ShortcutTest, SameCombinationNeedsNoRegistration) {
  // Without an X11 display nothing can be grabbed; the same combination in
  // another spelling must still be stored.
  ASSERT_TRUE(shortcut::setup(app).ok());
  auto r = shortcut::quick_switcher_set(app, "Ctrl+Shift+K");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "Ctrl+Shift+K");
  // Although nothing was grabbed, QS_ID ends at the id this combination shares with the default
  // spelling.
  EXPECT_EQ(shortcut::QS_ID.load(), 0x0208001Du);
  EXPECT_EQ(nlohmann::json::parse(read_file(settings_path()))["quickSwitcherShortcut"], "Ctrl+Shift+K");
}

TEST_F(ShortcutTest, NoX11DisplayPrintsEachKeyAndStartsAnyway) {
  testing::internal::CaptureStderr();
  auto r = shortcut::setup(app);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok());
  // One line is printed for each key setup tries: the quick switcher combination and the mini
  // window key.
  EXPECT_EQ(err,
            "[shortcut] could not register the quick switcher combo: global shortcuts need an X11 display\n"
            "[shortcut] could not register Cmd/Ctrl+Shift+L: global shortcuts need an X11 display\n");
  EXPECT_EQ(shortcut::QS_ID.load(), 0u);

  // A new combination that cannot be registered changes nothing.
  auto set = shortcut::quick_switcher_set(app, "Ctrl+Shift+J");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error(), "Another app is already using that shortcut");
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
  auto enable = shortcut::quick_switcher_enable(app, true);
  ASSERT_FALSE(enable.ok());
  EXPECT_EQ(enable.error(), "Another app is already using that shortcut");
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
  // Turning global shortcuts on fails here as well.
  EXPECT_FALSE(shortcut::set_enabled(app, true).ok());
}

TEST_F(ShortcutTest, TurningTheQuickSwitcherOffStoresAndUnchecksTheTray) {
  ASSERT_TRUE(shortcut::setup(app).ok());
  auto state = std::make_shared<tray::TrayState>();
  state->quick_switcher_item = std::make_shared<tray::MenuHandle>("Quick switcher", true, true);
  app.manage<tray::TrayState>(state);
  // The default combination is marked as registered so that disabling has an id to clear.
  shortcut::QS_ID.store(0x0208001D);
  ASSERT_TRUE(shortcut::quick_switcher_enable(app, false).ok());
  EXPECT_EQ(shortcut::QS_ID.load(), 0u);
  EXPECT_FALSE(state->quick_switcher_item->checked());
  EXPECT_FALSE(shortcut::quick_switcher_enabled(app));
  ASSERT_TRUE(shortcut::set_enabled(app, false).ok());
  // The settings are written as compact JSON, so a substring check finds the stored false.
  EXPECT_EQ(read_file(settings_path()).find("\"globalShortcut\":false") != std::string::npos, true);
}

TEST_F(ShortcutTest, HotKeyHandlerActsOnPressesOfTheQuickSwitcherOnly) {
  const std::uint32_t qs = 0x0208001D;
  // Only a Pressed state for the id held in QS_ID emits the event; a release, a zero QS_ID or
  // another id does nothing.
  shortcut::on_hot_key(app, qs, fw::HotKeyState::Pressed);
  EXPECT_TRUE(app.emitted.empty());  // QS_ID is 0: no press counts
  shortcut::QS_ID.store(qs);
  shortcut::on_hot_key(app, qs, fw::HotKeyState::Released);
  EXPECT_TRUE(app.emitted.empty());
  shortcut::on_hot_key(app, qs, fw::HotKeyState::Pressed);
  ASSERT_EQ(app.emitted.size(), 1u);
  EXPECT_EQ(app.emitted[0].event, "shortcut://quick-switcher");
  EXPECT_TRUE(app.emitted[0].payload.is_null());
  shortcut::on_hot_key(app, 0x0208001F, fw::HotKeyState::Pressed);
  EXPECT_EQ(app.emitted.size(), 1u);
}

}  // namespace
