// The command surface: every native command a page may call, and the
// dispatcher the framework hands each admitted call to.
//
// The table (src/commands.cpp) has one row per command: its name, its
// parameters in reading order with their kinds, its reply kind, the thread it
// runs on, and its handler. A row whose handler has not landed yet is complete
// in every other column and answers "Command {name} not found" until it does.
#pragma once

#include <string_view>
#include <vector>

#include "fw/invoke.hpp"
#include "fw/result.hpp"

namespace tv {

enum class Thread {
  Main,   // runs inside the dispatch, on the main thread
  Task,   // runs on the worker pool; the dispatch returns at once
};

enum class Reply {
  Null,          // null, whatever the handler gives back
  NullOrError,   // null, or the handler's error text
  Value,         // the handler's value as JSON, or its error text
};

enum class ParamKind {
  Application,     // the application handle
  CallingWindow,   // the label of the calling window
  ManagedState,    // a managed state object, by type
  Text,
  OptionalText,
  Boolean,
  OptionalBoolean,
  U32,
  ClampedU32,
  OptionalU64,
  OptionalNumber,
  TextArray,
};

struct ParamInfo {
  ParamKind kind;
  std::string_view key;   // the JSON key; for managed state the field name
};

struct CommandInfo {
  std::string_view name;
  Thread thread;
  Reply reply;
  std::vector<ParamInfo> params;
  bool wired;   // false while the handler belongs to work not landed yet
};

// All rows, sorted by name.
const std::vector<CommandInfo>& command_table();

// Reads the parameters of the call's command in row order, exactly as the
// dispatch would, without running anything; the first failure's text. For a
// name that is not a command: "Command {name} not found". Main thread (it may
// look up managed state).
fw::Result<void> read_command_args(const fw::Invoke& call);

// The framework's command handler. False when the name is not a command (or
// its handler has not landed); then nothing has replied. True when exactly
// one reply has been sent or, for a task command, will be sent by the task.
// Main thread. Never throws.
bool dispatch(fw::Invoke& call);

}  // namespace tv
