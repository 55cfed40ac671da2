// The command surface: every native command a page may call, and the
// dispatcher the framework hands each admitted call to.
//
// The table (src/commands.cpp) has one row per command: its name, its
// parameters in reading order with their kinds, its reply kind, the thread it
// runs on, and its handler (see fw/command_row.hpp).
#pragma once

#include <vector>

#include "fw/command_info.hpp"
#include "fw/invoke.hpp"
#include "fw/result.hpp"

namespace tv {

// All rows, sorted by name.
const std::vector<fw::CommandInfo>& command_table();

// Reads the parameters of the call's command in row order, exactly as the
// dispatch would, without running anything; the first failure's text. For a
// name that is not a command: "Command {name} not found". Main thread (it may
// look up managed state).
fw::Result<void> read_command_args(const fw::Invoke& call);

// The framework's command handler. False when the name is not a command; then
// nothing has replied. True when exactly one reply has been sent or, for a
// task command, will be sent by the task. Main thread. Never throws.
bool dispatch(fw::Invoke& call);

}  // namespace tv
