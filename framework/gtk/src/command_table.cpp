/*
 * Holds command rows sorted by name and answers calls against them. The constructor sorts the rows
 * once, so that find can binary-search them. read_args only reads a call's parameters and reports
 * their failure. dispatch replies to a call itself or hands it to a worker. Exceptions from either
 * path become a failure text for the caller, not a throw.
 */
#include <algorithm>
#include <exception>

#include "fw/app.hpp"
#include "fw/command_row.hpp"

namespace fw {

// Sorting by name is what find's lower_bound relies on, and infos_ is filled after it, so it lists
// commands in that same order.
CommandTable::CommandTable(std::vector<rows::Row> rows) : rows_(std::move(rows)) {
  std::sort(rows_.begin(), rows_.end(),
            [](const rows::Row& a, const rows::Row& b) { return a.info.name < b.info.name; });
  for (const rows::Row& r : rows_) infos_.push_back(r.info);
}

const rows::Row* CommandTable::find(std::string_view name) const {
  auto it = std::lower_bound(rows_.begin(), rows_.end(), name,
                             [](const rows::Row& r, std::string_view n) { return r.info.name < n; });
  // lower_bound lands on the first row whose name is not less than `name`. Looking up "a|b" when
  // only "a|c" exists lands on "a|c", and the equality check turns that into null.
  return it != rows_.end() && it->info.name == name ? &*it : nullptr;
}

Result<void> CommandTable::read_args(const Invoke& call) const {
  const rows::Row* row = find(call.command);
  if (!row) return fail("Command " + call.command + " not found");
  try {
    return row->read(call);
  } catch (const std::exception& e) {
    return fail(rows::failure_text(call.command, e.what()));
  } catch (...) {
    return fail(rows::failure_text(call.command, nullptr));
  }
}

// Answers false only when no row has the name, so the caller can route the call elsewhere. True
// means the call was run, rejected or queued.
bool CommandTable::dispatch(Invoke& call) const {
  try {
    const rows::Row* row = find(call.command);
    if (!row) return false;

    if (row->info.thread == Thread::Main) {
      row->run(call);  // guarded inside: see rows::row
      return true;
    }

    // Task and ordered commands read their parameters and run their handler
    // on a worker; the reply is sent from there. The work owns a copy of the
    // call.
    if (!call.app) {
      call.responder.reject("command `" + call.command + "` was called without an application");
      return true;
    }
    // The work captures a copy of the call, so the reply can still be sent after the caller's
    // Invoke is gone; `row` points into this table's rows_.
    auto work = [row, task_call = call]() mutable { row->run(task_call); };
    // Ordered rows go through spawn_ordered and every other non-main row goes through spawn.
    if (row->info.thread == Thread::Ordered) call.app->spawn_ordered(std::move(work));
    else call.app->spawn(std::move(work));
  } catch (const std::exception& e) {
    call.responder.reject(rows::failure_text(call.command, e.what()));
  } catch (...) {
    call.responder.reject(rows::failure_text(call.command, nullptr));
  }
  return true;
}

}  // namespace fw
