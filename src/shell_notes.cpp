/*
 * Queues sign-out notes for the main window's page and hands them over as JSON. post pushes a note
 * into the application's managed ShellNotes, then emits a null-payload event to the main window.
 * That page answers with take_shell_notes, which empties the whole queue at once and converts each
 * note with to_json.
 */
#include "shell_notes.hpp"

#include <algorithm>

#include "events.hpp"
#include "fw/app.hpp"
#include "window_labels.hpp"

namespace shell_notes {

nlohmann::ordered_json to_json(const Note& note) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // Only two kinds exist, so every note that is not SignedOut is written as "signOutRequested".
  out["kind"] = note.kind == Note::Kind::SignedOut ? "signedOut" : "signOutRequested";
  out["id"] = note.id;
  out["linkCode"] = note.link_code;
  return out;
}

void ShellNotes::push(Note note) {
  std::lock_guard lock(mutex_);
  // Equality compares kind, id and link code. An equal note is skipped only while it is still
  // queued; after take_all it can be queued again.
  if (std::find(notes_.begin(), notes_.end(), note) != notes_.end()) return;
  // At 32 queued notes the oldest one goes first, so the queue never holds more than kCapacity.
  if (notes_.size() >= kCapacity) notes_.pop_front();
  notes_.push_back(std::move(note));
}

std::vector<Note> ShellNotes::take_all() {
  std::deque<Note> taken;
  {
    std::lock_guard lock(mutex_);
    // The swap leaves the queue empty under the lock, and the notes are moved out after the lock
    // is released.
    taken.swap(notes_);
  }
  return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

std::size_t ShellNotes::size() const {
  std::lock_guard lock(mutex_);
  return notes_.size();
}

void post(fw::App& app, Note note) {
  try {
    // Without a managed queue the note is lost, but the main window is still poked.
    if (auto queue = app.state<ShellNotes>()) queue->push(std::move(note));
    // A repeated note still pokes the main page again.
    app.emit_to(std::string(tv::labels::kMain), std::string(tv::events::kShellNotes), nullptr);
  } catch (...) {
    // Posting never fails its caller; a lost poke is picked up by the next pull.
  }
}

fw::Result<nlohmann::ordered_json> take_shell_notes(const std::string& window_label, ShellNotes& queue) {
  // The refusal comes before take_all, so no other window can empty the queue.
  if (window_label != tv::labels::kMain) return fw::fail("Refused: only the main window reads these");
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& note : queue.take_all()) out.push_back(to_json(note));
  return out;
}

}  // namespace shell_notes
