/*
 * Checks the queue of notes meant for the main window: it holds at most 32 notes, drops the oldest
 * first and ignores a note equal to one already queued. post signals the main window with a null
 * payload even when the note was a repeat. Only the label main may drain the queue, which it gets
 * as a JSON array in push order.
 */
#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "shell_notes.hpp"

using shell_notes::Note;

TEST(ShellNotes, QueueKeepsTheLast32DistinctNotes) {
  shell_notes::ShellNotes queue;
  // Pushing 33 notes evicts the first one, link0, so the oldest note kept is link1.
  for (int i = 0; i < 33; ++i)
    queue.push(Note::sign_out_requested("w" + std::to_string(i), "link" + std::to_string(i)));
  auto taken = queue.take_all();
  ASSERT_EQ(taken.size(), 32u);
  EXPECT_EQ(taken.front().link_code, "link1");
  EXPECT_TRUE(queue.take_all().empty());

  queue.push(Note::signed_out("w", "a"));
  queue.push(Note::signed_out("w", "b"));
  // A note equal to one still queued is not added again, so three pushes leave two.
  queue.push(Note::signed_out("w", "a"));
  EXPECT_EQ(queue.size(), 2u);
}

TEST(ShellNotes, PostPokesTheMainWindowEvenForARepeat) {
  fake::FakeApp app;
  app.manage(std::make_shared<shell_notes::ShellNotes>());
  shell_notes::post(app, Note::sign_out_requested("w1", "team"));
  shell_notes::post(app, Note::sign_out_requested("w1", "team"));
  EXPECT_EQ(app.count_emitted("main", "shell://notes"), 2);
  EXPECT_TRUE(app.emitted.back().payload.is_null());
  EXPECT_EQ(app.state<shell_notes::ShellNotes>()->size(), 1u);
}

TEST(ShellNotes, OnlyTheMainWindowTakesThem) {
  shell_notes::ShellNotes queue;
  queue.push(Note::signed_out("w1", "team"));
  queue.push(Note::sign_out_requested("w1", "team"));
  // The label must match main exactly, so a different case or a pop-out label is refused.
  for (const char* label : {"widget", "popout-w1-0123456789abcdef01234567", "Main"}) {
    auto refused = shell_notes::take_shell_notes(label, queue);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Refused: only the main window reads these");
  }
  auto taken = shell_notes::take_shell_notes("main", queue);
  ASSERT_TRUE(taken);
  EXPECT_EQ(
      taken->dump(),
      R"([{"kind":"signedOut","id":"w1","linkCode":"team"},{"kind":"signOutRequested","id":"w1","linkCode":"team"}])");
  EXPECT_EQ(shell_notes::take_shell_notes("main", queue)->dump(), "[]");
}
