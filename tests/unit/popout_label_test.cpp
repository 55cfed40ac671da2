/*
 * Tests for pop-out window labels. label_for joins a workspace id and a 24-hex conversation id
 * into "popout-<workspace>-<id>", and workspace_of_label reads the workspace back.
 * close_for_workspace and popout_request_signout run against a fake app and use that workspace
 * part, so only windows of the named workspace are affected.
 */
#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "popout.hpp"
#include "shell_notes.hpp"
#include "workspace.hpp"

namespace {
// The id is 24 hex digits, the length is_object_id accepts.
const std::string kId = "0123456789abcdef01234567";
}

// Both letter cases pass. 23 or 25 digits, a non-hex letter and non-ASCII bytes are refused.
TEST(PopoutLabel, ObjectIds) {
  EXPECT_TRUE(popout::is_object_id(kId));
  EXPECT_TRUE(popout::is_object_id("0123456789ABCDEF01234567"));
  EXPECT_FALSE(popout::is_object_id(kId.substr(1)));
  EXPECT_FALSE(popout::is_object_id(kId + "0"));
  EXPECT_FALSE(popout::is_object_id("g123456789abcdef01234567"));
  EXPECT_FALSE(
      popout::is_object_id("\xc3\xa9"
                           "23456789abcdef01234567"));
}

TEST(PopoutLabel, NamesTheWorkspaceAndTheConversation) {
  const std::string ws = "6f1c2a3e-9b7d-4c5e-8f00-0123456789ab";
  // The conversation id is lowercased inside the label.
  EXPECT_EQ(popout::label_for(ws, "0123456789ABCDEF01234567"), "popout-" + ws + "-" + kId);
  EXPECT_EQ(popout::workspace_of_label(popout::label_for(ws, kId)), ws);
  // Two saved links with one code are two workspaces: their pop-outs of one
  // conversation are two windows.
  EXPECT_NE(popout::label_for("w1", kId), popout::label_for("w2", kId));
  // A pop-out for no saved workspace names none.
  EXPECT_EQ(popout::label_for("", kId), "popout--" + kId);
  // An empty workspace still builds "popout--<id>", but parsing that label gives nullopt.
  EXPECT_EQ(popout::workspace_of_label(popout::label_for("", kId)), std::nullopt);
}

// The workspace part may contain dashes, as the UUID case shows, and may be 1 to 64 characters
// long: 64 passes and 65 fails. The prefix is case sensitive, and spaces, dots, a trailing dash or
// a short id give nullopt.
TEST(PopoutLabel, WorkspaceOfLabel) {
  struct Case {
    std::string label;
    std::optional<std::string> workspace;
  };
  const Case cases[] = {
      {"main", std::nullopt},
      {"widget", std::nullopt},
      {"popout-w1-" + kId, "w1"},
      {"popout-6f1c2a3e-9b7d-4c5e-8f00-0123456789ab-" + kId, "6f1c2a3e-9b7d-4c5e-8f00-0123456789ab"},
      {"popout-w1-0123456789ABCDEF01234567", "w1"},
      {"popout-" + kId, std::nullopt},
      {"popout--" + kId, std::nullopt},
      {"popout-" + std::string(64, 'x') + "-" + kId, std::string(64, 'x')},
      {"popout-" + std::string(65, 'x') + "-" + kId, std::nullopt},
      {"Popout-w1-" + kId, std::nullopt},
      {"popout-w 1-" + kId, std::nullopt},
      {"popout-w.1-" + kId, std::nullopt},
      {"popout-w1-" + kId + "-", std::nullopt},
      {"popout-w1-" + kId.substr(1), std::nullopt},
      {"popout-", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(popout::workspace_of_label(c.label), c.workspace) << c.label;
}

TEST(PopoutLabel, CloseForWorkspaceLeavesAnotherWorkspaceOfTheSameCode) {
  fake::FakeApp app;
  auto& a1 = app.add_window(popout::label_for("w1", kId));
  auto& a2 = app.add_window(popout::label_for("w1", "fedcba9876543210fedcba98"));
  auto& same_conversation = app.add_window(popout::label_for("w2", kId));
  auto& nameless = app.add_window(popout::label_for("", kId));
  auto& main = app.add_window("main");
  // Only the two labels whose workspace part is exactly "w1" are closed. The same conversation in
  // w2, the nameless pop-out and main stay open.
  EXPECT_EQ(popout::close_for_workspace(app, "w1"), 2u);
  // Closing is queued, so no window has seen a request until run_pending.
  EXPECT_EQ(a1.close_requests, 0) << "requests run on the main loop, after the call";
  app.run_pending();
  EXPECT_TRUE(a1.closed);
  EXPECT_TRUE(a2.closed);
  EXPECT_FALSE(same_conversation.closed);
  EXPECT_FALSE(nameless.closed);
  EXPECT_FALSE(main.closed);
  EXPECT_EQ(popout::close_for_workspace(app, "nobody"), 0u);
  // An empty workspace matches nothing, not even the nameless pop-out.
  EXPECT_EQ(popout::close_for_workspace(app, ""), 0u);
}

// Only a pop-out with a named workspace may ask, and only for the workspace in its own label. An
// unknown workspace fails after those checks. Each accepted request posts one note with the id and
// link code.
TEST(PopoutLabel, SignOutRequestSpeaksOnlyForTheWindowsOwnWorkspace) {
  fake::FakeApp app;
  auto notes = std::make_shared<shell_notes::ShellNotes>();
  app.manage(notes);
  // Two saved links with one code, on two services.
  auto store = app.store("workspaces.json");
  ASSERT_TRUE(store);
  const auto entry = [](const char* id, const char* base) {
    workspace::Workspace ws;
    ws.id = id;
    ws.link_code = "team";
    ws.name = "Team";
    ws.primary_color = "#6C5CE7";
    ws.base_url = base;
    return workspace::to_json(ws);
  };
  (*store)->set("workspaces", nlohmann::json::array({entry("evil", "http://127.0.0.1:1"), entry("mine", "https://a")}));
  ASSERT_TRUE((*store)->save());

  const auto mine = popout::label_for("mine", kId);
  const auto evil = popout::label_for("evil", kId);
  struct Case {
    std::string label, workspace, error;  // error empty: a note is posted
  };
  const Case cases[] = {
      {"main", "mine", "Refused: only a pop-out asks this"},
      {"widget", "mine", "Refused: only a pop-out asks this"},
      {popout::label_for("", kId), "mine", "Refused: only a pop-out asks this"},
      {evil, "mine", "Refused: this window does not own that workspace"},
      {mine, "evil", "Refused: this window does not own that workspace"},
      {popout::label_for("gone", kId), "gone", "Workspace not found"},
      {evil, "evil", ""},
      {mine, "mine", ""},
  };
  for (const auto& c : cases) {
    auto result = popout::popout_request_signout(app, c.label, c.workspace);
    EXPECT_EQ(result.ok() ? "" : result.error(), c.error) << c.label << " " << c.workspace;
  }
  std::vector<std::string> taken;
  // take_all drains the notes, which come out in the order they were posted.
  for (const auto& note : notes->take_all()) taken.push_back(shell_notes::to_json(note).dump());
  EXPECT_EQ(taken, (std::vector<std::string>{R"({"kind":"signOutRequested","id":"evil","linkCode":"team"})",
                                             R"({"kind":"signOutRequested","id":"mine","linkCode":"team"})"}));
}
