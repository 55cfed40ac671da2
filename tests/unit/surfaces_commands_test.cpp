// The window and store commands of the pop-outs, the mini window and the
// main window against an application without windows, stores or plugins:
// which failures pass through, which get a prefix, and which are no error.
#include <gtest/gtest.h>

#include "bridge.hpp"
#include "fake_app.hpp"
#include "popout.hpp"
#include "shell_notes.hpp"
#include "widget.hpp"

namespace {

using fake::FakeApp;

// Main-loop work runs at once: the pop-out task waits for its answer.
const FakeApp::Options kBare{.main_loop = fake::Run::Now, .windows = false, .stores = false};

std::string error_of(const fw::Result<void>& result) { return result.ok() ? "ok" : result.error(); }

TEST(SurfacesWithoutWindows, MissingWindowsAreNoError) {
  FakeApp app{kBare};
  EXPECT_EQ(error_of(bridge::window_close(app)), "ok");
  EXPECT_EQ(error_of(bridge::window_minimize(app)), "ok");
  EXPECT_EQ(error_of(bridge::window_maximize(app)), "ok");
  EXPECT_EQ(error_of(bridge::set_screenshot_protection(app, true)), "ok");
  EXPECT_EQ(error_of(bridge::set_clipboard(app, "text")), "ok");
  EXPECT_EQ(error_of(bridge::set_badge(app, 3, std::nullopt, true)), "ok");
  EXPECT_EQ(error_of(widget::widget_hide(app)), "ok");
  EXPECT_EQ(error_of(widget::widget_minimize(app)), "ok");
  EXPECT_EQ(error_of(widget::widget_open_full(app)), "ok");
}

TEST(SurfacesWithoutWindows, FailuresCarryTheirPrefixOrNone) {
  FakeApp app{kBare};
  EXPECT_EQ(error_of(bridge::update_unread(app, "main", 1, std::nullopt)), "Store error: no stores in this test");
  EXPECT_EQ(error_of(bridge::theme_loaded(app, "#fff")), "Store error: no stores in this test");
  EXPECT_EQ(error_of(bridge::open_system_settings(app, "privacy")), "No system settings page on this OS");
  EXPECT_EQ(error_of(bridge::open_external(app, "file:///etc/passwd")),
            "Refused: only http(s), mailto and tel links open externally");
  EXPECT_EQ(error_of(bridge::open_external(app, "https://example.org")).rfind("Opener error: ", 0), 0u);

  // The window layer's own error text reaches the page unprefixed.
  auto toggled = widget::toggle(app);
  ASSERT_FALSE(toggled.ok());
  EXPECT_EQ(toggled.error(), "no windows in this test");
  auto opened = popout::open_popout(app, "main", "Team", std::string(24, 'A'), std::nullopt, 600.0, 600.0);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "no windows in this test");
}

TEST(SurfacesWithoutWindows, PopoutRefusalsComeBeforeAnyWindowWork) {
  FakeApp app{kBare};
  const std::string id(24, 'a');
  EXPECT_EQ(error_of(popout::open_popout(app, "main", "", id, std::nullopt, {}, {})),
            "Refused: not a conversation of a chat link");
  EXPECT_EQ(error_of(popout::open_popout(app, "main", "Team", id, std::string(), {}, {})), "Refused: bad thread id");
}

TEST(PopoutSignout, OnlyAPopoutLabelPostsANote) {
  FakeApp app{kBare};
  auto notes = std::make_shared<shell_notes::ShellNotes>();
  app.manage(notes);
  const std::string id(24, 'c');
  for (const std::string& label : std::vector<std::string>{"main", "widget", "popout-" + id, "popout-a.b-" + id}) {
    EXPECT_EQ(error_of(popout::popout_request_signout(app, label, "a")), "Refused: only a pop-out asks this") << label;
  }
  // Without a store the workspace cannot be found.
  EXPECT_EQ(error_of(popout::popout_request_signout(app, "popout-my-ws-" + id, "my-ws")), "Workspace not found");
  EXPECT_EQ(notes->size(), 0u);
}

// A pop-out a chat asks for takes the focus only while the window that asked
// has it: never from another program, nor from another of the program's
// windows.
TEST(PopoutFocus, APopOutTakesTheFocusOnlyWhileTheAskingWindowHasIt) {
  FakeApp app{FakeApp::Options{.main_loop = fake::Run::Now}};
  auto& main = app.add_window("main");
  auto& mini = app.add_window("widget");
  auto& popout = app.add_window("popout-team-" + std::string(24, 'f'));
  struct Case {
    std::string caller;
    fake::FakeWindow* focused;
    bool takes;
  };
  // Five new windows beside the one open: within the cap on open pop-outs.
  char digit = '0';
  for (const Case& c : {Case{"main", &main, true}, Case{"main", &mini, false}, Case{"main", &popout, false},
                        Case{popout.label(), &popout, true}, Case{popout.label(), &main, false}}) {
    SCOPED_TRACE(c.caller + " asks, focused: " + (c.focused ? c.focused->label() : std::string("none")));
    for (auto* window : {&main, &mini, &popout}) window->focused = window == c.focused;
    const std::string conv(24, ++digit);
    const auto open = [&] {
      return error_of(popout::open_popout_window(
          app, popout::OpenRequest{.link_code = "Team", .conversation_id = conv, .caller_label = c.caller}));
    };
    EXPECT_EQ(open(), "ok");
    auto* window = static_cast<fake::FakeWindow*>(app.get_window(popout::label_for("", conv)));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->created_focused, c.takes);
    EXPECT_EQ(window->focused, c.takes);
    EXPECT_TRUE(window->visible);
    // Asked for again while minimized: brought forward only with the focus.
    window->minimized = true;
    window->focused = false;
    EXPECT_EQ(open(), "ok");
    EXPECT_EQ(window->minimized, !c.takes);
    EXPECT_EQ(window->focused, c.takes);
  }
}

}  // namespace
