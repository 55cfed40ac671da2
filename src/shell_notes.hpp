// The shell-notes queue: a mailbox through which native code tells the main
// window's page about sign-outs. Posting queues a note and pokes the main
// window with "shell://notes"; the main page pulls every queued note with the
// command "take_shell_notes".
//
// Threads: post and take may be called from any thread; the queue's mutex is
// held only for the list operation, never across the event emission.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fw/result.hpp"
#include "fw/ts_type.hpp"

namespace fw {
class App;
}

namespace shell_notes {

struct Note {
  enum class Kind { SignedOut, SignOutRequested };
  Kind kind = Kind::SignedOut;
  std::string id;
  std::string link_code;

  static Note signed_out(std::string id, std::string link_code) {
    return Note{Kind::SignedOut, std::move(id), std::move(link_code)};
  }
  static Note sign_out_requested(std::string id, std::string link_code) {
    return Note{Kind::SignOutRequested, std::move(id), std::move(link_code)};
  }
  friend bool operator==(const Note&, const Note&) = default;
};

// {"kind":"signedOut","id":…,"linkCode":…} or
// {"kind":"signOutRequested","id":…,"linkCode":…}, members in that order.
nlohmann::ordered_json to_json(const Note& note);

inline constexpr std::size_t kCapacity = 32;

// The queue, registered as managed state by start-up.
class ShellNotes {
 public:
  // Queues the note unless an equal one is queued; drops the oldest beyond 32.
  void push(Note note);
  // Takes every queued note out, oldest first.
  std::vector<Note> take_all();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Note> notes_;
};

// Queues the note in the application's managed ShellNotes and emits
// "shell://notes" (payload null) to the window "main". Never fails; without a
// managed queue the note is dropped.
void post(fw::App& app, Note note);

// Handler of "take_shell_notes": the queued notes as a JSON array, or
// "Refused: only the main window reads these" for any window but "main".
fw::Result<nlohmann::ordered_json> take_shell_notes(const std::string& window_label, ShellNotes& queue);

}  // namespace shell_notes

namespace fw {
template <>
struct TsType<shell_notes::Note> {
  static std::string name() { return "ShellNote"; }
  static constexpr std::string_view declaration = R"(export type ShellNote =
  | { kind: 'signedOut'; id: string; linkCode: string }
  | { kind: 'signOutRequested'; id: string; linkCode: string };)";
};
}  // namespace fw
