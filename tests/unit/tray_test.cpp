/*
 * Tests the tray's menu model and the actions behind its entries: do-not-disturb deadlines and
 * payloads, status and unread-summary updates, and which menu ids emit events or quit. The
 * deadline lives in the process-wide DND_UNTIL, and set_dnd and expire_dnd read and write it. Menu
 * handles reach the tray code through the TrayState that registered_state places in the fake app,
 * and each emitted event is recorded there for inspection.
 */
#include <gtest/gtest.h>

#include <string>

#include "fake_app.hpp"
#include "tray.hpp"

using fake::FakeApp;

namespace {

// The MenuHandle arguments are the text, whether the entry is enabled, and whether it is checked.
// The starting values match what menu_model gives for a fresh menu.
std::shared_ptr<tray::TrayState> registered_state(FakeApp& app) {
  auto state = std::make_shared<tray::TrayState>();
  state->unread_item = std::make_shared<tray::MenuHandle>("No unread messages", false, false);
  state->dnd_menu = std::make_shared<tray::MenuHandle>("Do not disturb", true, false);
  state->status_menu = std::make_shared<tray::MenuHandle>("Status \u00B7 Active", true, false);
  state->status_active_item = std::make_shared<tray::MenuHandle>("Active", true, true);
  state->status_away_item = std::make_shared<tray::MenuHandle>("Away", true, false);
  state->quick_switcher_item = std::make_shared<tray::MenuHandle>("Quick switcher", true, true);
  // set_dnd and on_menu_entry look the state up through the app, so the handles must be registered
  // before those calls to be updated.
  app.manage<tray::TrayState>(state);
  return state;
}

class TrayTest : public ::testing::Test {
 protected:
  // DND_UNTIL is shared by every test in the process. It is reset on both sides so a deadline set
  // in one test cannot change the result of another.
  void SetUp() override { tray::DND_UNTIL.store(0); }
  void TearDown() override { tray::DND_UNTIL.store(0); }
  FakeApp app;
};

TEST(MenuModel, ThirteenEntriesWithExactTextsAndStartStates) {
  // The three flags set the checks on the autostart, mini window shortcut and quick switcher
  // shortcut entries, which are rows 6, 7 and 8.
  const auto menu = tray::menu_model(true, false, true);
  ASSERT_EQ(menu.size(), 13u);
  struct Row {
    const char* id;
    tray::EntryKind kind;
    const char* text;
    const char* accelerator;
    bool enabled;
    bool checked;
  };
  using K = tray::EntryKind;
  const Row rows[] = {
      {"open", K::Item, "Open Tarnivelle", "Ctrl+O", true, false},
      {"widget", K::Item, "Mini chat window", "Ctrl+Shift+L", true, false},
      {"unread", K::Item, "No unread messages", "", false, false},
      {"", K::Separator, "", "", true, false},
      {"status", K::Submenu, "Status \xC2\xB7 Active", "", true, false},
      {"dnd", K::Submenu, "Do not disturb", "", true, false},
      {"autostart", K::CheckItem, "Start at login", "", true, true},
      {"global_shortcut", K::CheckItem, "Mini window shortcut in other apps", "", true, false},
      {"quick_switcher_shortcut", K::CheckItem, "Quick switcher shortcut in other apps", "", true, true},
      {"quick_switcher_change", K::Item, "Change quick switcher shortcut\xE2\x80\xA6", "", true, false},
      {"updates", K::Item, "Check for updates", "", true, false},
      {"", K::Separator, "", "", true, false},
      {"quit", K::Item, "Quit", "Ctrl+Q", true, false},
  };
  for (std::size_t i = 0; i < 13; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(menu[i].id, rows[i].id);
    EXPECT_EQ(menu[i].kind, rows[i].kind);
    EXPECT_EQ(menu[i].text, rows[i].text);
    // Stored accelerators use CmdOrCtrl, and display_accelerator shows that part as Ctrl here. Row
    // 0 is checked raw below.
    EXPECT_EQ(tray::display_accelerator(menu[i].accelerator), rows[i].accelerator);
    EXPECT_EQ(menu[i].enabled, rows[i].enabled);
    EXPECT_EQ(menu[i].checked, rows[i].checked);
  }
  EXPECT_EQ(menu[0].accelerator, "CmdOrCtrl+O");

  const auto& status = menu[4].children;
  ASSERT_EQ(status.size(), 3u);
  EXPECT_EQ(status[0].id, "status_active");
  EXPECT_TRUE(status[0].checked);
  EXPECT_EQ(status[0].kind, K::CheckItem);
  EXPECT_EQ(status[1].id, "status_away");
  EXPECT_FALSE(status[1].checked);
  EXPECT_EQ(status[1].kind, K::CheckItem);
  EXPECT_EQ(status[2].id, "status_custom");
  EXPECT_EQ(status[2].text, "Set a custom status\xE2\x80\xA6");

  const auto& dnd = menu[5].children;
  ASSERT_EQ(dnd.size(), 4u);
  // The timed choices carry their length in minutes in the id, 60 and 480.
  const char* dnd_rows[][2] = {
      {"dnd_60", "For 1 hour"}, {"dnd_480", "For 8 hours"}, {"dnd_on", "Until I turn it off"}, {"dnd_off", "Turn off"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(dnd[i].id, dnd_rows[i][0]);
    EXPECT_EQ(dnd[i].text, dnd_rows[i][1]);
  }
  // The toggles follow their owners at start.
  const auto other = tray::menu_model(false, true, false);
  EXPECT_FALSE(other[6].checked);
  EXPECT_TRUE(other[7].checked);
  EXPECT_FALSE(other[8].checked);
}

TEST(DndPayload, ExactBytes) {
  // The "until turned off" value serialises as the largest 64-bit unsigned number. A blank label
  // with deadline 0 gives a null label and leaves out "until".
  EXPECT_EQ(tray::dnd_payload("on", tray::kDndForever).dump(), R"({"label":"on","until":18446744073709551615})");
  EXPECT_EQ(tray::dnd_payload("1h", 1700000000000).dump(), R"({"label":"1h","until":1700000000000})");
  EXPECT_EQ(tray::dnd_payload("", 0).dump(), R"({"label":null})");
  EXPECT_EQ(tray::dnd_menu_text("8h", 5), "Do not disturb \xC2\xB7 8h");
  EXPECT_EQ(tray::dnd_menu_text("", 0), "Do not disturb");
}

TEST(DndDeadline, FromMinutes) {
  // No minutes means off (0). Zero minutes means no end. Otherwise the deadline is now plus
  // minutes times 60000, so 60 minutes at 1000 gives 3601000.
  EXPECT_EQ(tray::dnd_deadline(std::nullopt, 1000), 0u);
  EXPECT_EQ(tray::dnd_deadline(0, 1000), tray::kDndForever);
  EXPECT_EQ(tray::dnd_deadline(60, 1000), 1000u + 3600000u);
  EXPECT_EQ(tray::dnd_deadline(480, 1000), 1000u + 28800000u);
  // A clock before the epoch reads as 0.
  EXPECT_EQ(tray::dnd_deadline(60, 0), 3600000u);
  // Never reaches the "until turned off" value by overflow.
  EXPECT_EQ(tray::dnd_deadline(tray::kDndForever, 1000), tray::kDndForever - 1);
}

TEST_F(TrayTest, DndChoicesStoreAnnounceAndRetitle) {
  auto state = registered_state(app);
  // The deadline comes from the clock inside set_dnd, so it is bounded by readings taken just
  // before and just after the call.
  const auto before = tray::now_ms();
  tray::set_dnd(app, 60, "1h");
  const auto after = tray::now_ms();
  const auto deadline = tray::DND_UNTIL.load();
  EXPECT_GE(deadline, before + 3600000);
  EXPECT_LE(deadline, after + 3600000);
  EXPECT_EQ(state->dnd_menu->text(), "Do not disturb \xC2\xB7 1h");
  ASSERT_EQ(app.emitted.size(), 1u);
  EXPECT_EQ(app.emitted[0].event, "tray://dnd");
  EXPECT_EQ(app.emitted[0].payload, (nlohmann::json{{"label", "1h"}, {"until", deadline}}));

  tray::set_dnd(app, 0, "on");
  EXPECT_EQ(tray::DND_UNTIL.load(), tray::kDndForever);
  EXPECT_EQ(app.emitted.back().payload.dump(), R"({"label":"on","until":18446744073709551615})");
  EXPECT_EQ(state->dnd_menu->text(), "Do not disturb \xC2\xB7 on");

  // The 1-hour expiry finds another deadline and leaves it alone.
  tray::expire_dnd(app, deadline);
  EXPECT_EQ(tray::DND_UNTIL.load(), tray::kDndForever);
  EXPECT_EQ(app.emitted.size(), 2u);

  tray::set_dnd(app, std::nullopt, "");
  EXPECT_EQ(tray::DND_UNTIL.load(), 0u);
  EXPECT_EQ(state->dnd_menu->text(), "Do not disturb");
  EXPECT_EQ(app.emitted.back().payload.dump(), R"({"label":null})");
  // Turning off again still announces it.
  tray::set_dnd(app, std::nullopt, "");
  // Four events: 1h, on, off and off again. The expiry added none.
  EXPECT_EQ(app.emitted.size(), 4u);
}

TEST_F(TrayTest, OnlyTheLatestTimedChoiceExpires) {
  tray::set_dnd(app, 480, "8h");
  const auto eight = tray::DND_UNTIL.load();
  tray::set_dnd(app, 60, "1h");
  const auto one = tray::DND_UNTIL.load();
  // The 8-hour timer fires after the 1-hour choice replaced it, so it finds a different deadline
  // and leaves it alone. Only the expiry carrying the current deadline turns it off.
  tray::expire_dnd(app, eight);
  EXPECT_EQ(tray::DND_UNTIL.load(), one);
  tray::expire_dnd(app, one);
  EXPECT_EQ(tray::DND_UNTIL.load(), 0u);
  EXPECT_EQ(app.emitted.back().payload.dump(), R"({"label":null})");
}

TEST_F(TrayTest, DndWithoutTrayStateStillStoresAndEmits) {
  // No TrayState is registered, so there is no menu to retitle, but the deadline and the event
  // still follow.
  tray::set_dnd(app, 0, "on");
  EXPECT_EQ(tray::DND_UNTIL.load(), tray::kDndForever);
  EXPECT_EQ(app.emitted.size(), 1u);
}

TEST_F(TrayTest, SetStatusByKind) {
  auto state = registered_state(app);
  // The label is ignored for "away". Only the away item ends up checked, and the kind becomes 1.
  ASSERT_TRUE(tray::tray_set_status(*state, "away", "ignored").ok());
  EXPECT_EQ(state->status_menu->text(), "Status \xC2\xB7 Away");
  EXPECT_FALSE(state->status_active_item->checked());
  EXPECT_TRUE(state->status_away_item->checked());
  EXPECT_EQ(state->status_kind, 1);

  // A custom label is cleaned as clean_label does: the direction character becomes a space that
  // merges with the next, and the ends are trimmed. Both fixed items lose their check.
  ASSERT_TRUE(tray::tray_set_status(*state, "custom", "  \tIn a\u202E meeting \t").ok());
  EXPECT_EQ(state->status_menu->text(), "Status \xC2\xB7 In a meeting");
  EXPECT_FALSE(state->status_active_item->checked());
  EXPECT_FALSE(state->status_away_item->checked());
  EXPECT_EQ(state->status_kind, 2);

  for (const std::optional<std::string>& label : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ASSERT_TRUE(tray::tray_set_status(*state, "custom", label).ok());
    EXPECT_EQ(state->status_menu->text(), "Status \xC2\xB7 Custom");
  }
  // A 100-character label is cut to 80.
  ASSERT_TRUE(tray::tray_set_status(*state, "custom", std::string(100, 'x')).ok());
  EXPECT_EQ(state->status_menu->text(), "Status \xC2\xB7 " + std::string(80, 'x'));

  ASSERT_TRUE(tray::tray_set_status(*state, "active", std::nullopt).ok());
  EXPECT_EQ(state->status_menu->text(), "Status \xC2\xB7 Active");
  EXPECT_TRUE(state->status_active_item->checked());
  EXPECT_EQ(state->status_kind, 0);

  // Status names are matched exactly and case-sensitively. A refused name returns the error and
  // leaves the text and kind from the last accepted call.
  for (const char* bad : {"Active", "busy", ""}) {
    auto r = tray::tray_set_status(*state, bad, "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "unknown status");
    EXPECT_EQ(state->status_menu->text(), "Status \xC2\xB7 Active");
    EXPECT_EQ(state->status_kind, 0);
  }
}

TEST_F(TrayTest, SummaryAndUnreadEntry) {
  auto state = registered_state(app);
  tray::Toggles toggles;
  // Disabled and empty at start: activating it only raises the main window.
  tray::on_menu_entry(app, toggles, "unread");
  EXPECT_TRUE(app.emitted.empty());

  // A chat's name goes in cleaned: no control or direction characters, one
  // line, 80 characters at most.
  ASSERT_TRUE(tray::tray_set_summary(*state, std::string("Team \u00B7 3 unread\x01"), std::string("ws-1")).ok());
  EXPECT_EQ(state->unread_item->text(), "Team \u00B7 3 unread");
  // The leading direction character is trimmed and the newline becomes a space. "evil name " is 10
  // code points, so 70 of the 300 letters fit within 80.
  ASSERT_TRUE(tray::tray_set_summary(*state, "\u202Eevil\nname " + std::string(300, 'x'), std::string("ws-1")).ok());
  EXPECT_EQ(state->unread_item->text(), "evil name " + std::string(70, 'x'));
  EXPECT_TRUE(state->unread_item->enabled());
  tray::on_menu_entry(app, toggles, "unread");
  ASSERT_EQ(app.emitted.size(), 1u);
  EXPECT_EQ(app.emitted[0].event, "tray://open-workspace");
  EXPECT_EQ(app.emitted[0].payload.dump(), R"("ws-1")");

  // A label without a target leaves the entry with nowhere to open, so activating it emits nothing
  // and the count stays at 1.
  ASSERT_TRUE(tray::tray_set_summary(*state, std::string("Label only"), std::nullopt).ok());
  tray::on_menu_entry(app, toggles, "unread");
  EXPECT_EQ(app.emitted.size(), 1u);

  // With no label the entry goes back to its default text and is disabled, but the new target is
  // still stored.
  ASSERT_TRUE(tray::tray_set_summary(*state, std::nullopt, std::string("ws-2")).ok());
  EXPECT_EQ(state->unread_item->text(), "No unread messages");
  EXPECT_FALSE(state->unread_item->enabled());
  EXPECT_EQ(state->open_target, std::optional<std::string>("ws-2"));
}

TEST_F(TrayTest, StatusClicksAskThePageAndKeepTheConfirmedMarks) {
  auto state = registered_state(app);
  tray::Toggles toggles;
  // The click has already moved the mark, as GTK does before the handler.
  (void)state->status_away_item->set_checked(true);
  tray::on_menu_entry(app, toggles, "status_away");
  ASSERT_EQ(app.emitted.size(), 1u);
  EXPECT_EQ(app.emitted[0].event, "tray://set-status");
  EXPECT_EQ(app.emitted[0].payload.dump(), R"({"state":"away"})");
  EXPECT_TRUE(state->status_active_item->checked());
  EXPECT_FALSE(state->status_away_item->checked());
}

TEST_F(TrayTest, EntriesThatEmitAndQuit) {
  tray::Toggles toggles;
  const std::pair<const char*, const char*> cases[] = {
      {"status_custom", "tray://status-custom"},
      {"quick_switcher_change", "tray://shortcut-settings"},
      {"updates", "tray://check-updates"},
  };
  for (auto [id, event] : cases) {
    app.emitted.clear();
    tray::on_menu_entry(app, toggles, id);
    ASSERT_EQ(app.emitted.size(), 1u) << id;
    EXPECT_EQ(app.emitted[0].event, event);
    EXPECT_TRUE(app.emitted[0].payload.is_null());
  }
  app.emitted.clear();
  // Ids are matched exactly, so case or spacing variants, submenu ids and unknown ids do nothing.
  // "quit" asks the app to exit with code 0, which the fake records.
  for (const char* id : {"status", "dnd", "Open", "open ", "", "other"}) tray::on_menu_entry(app, toggles, id);
  EXPECT_TRUE(app.emitted.empty());
  EXPECT_FALSE(app.exit_code);
  tray::on_menu_entry(app, toggles, "quit");
  EXPECT_EQ(app.exit_code, std::optional<int>(0));
}

}  // namespace
