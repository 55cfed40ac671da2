// What a command table row says about its command, apart from its handler:
// name, thread, reply kind, parameters in reading order and the page-side
// type of the reply. The page wrappers are generated from these.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fw {

enum class Thread {
  Main,     // runs inside the dispatch, on the main thread
  Task,     // runs on the worker pool; the dispatch returns at once
  Ordered,  // runs on the ordered worker, in call order; the dispatch returns at once
};

enum class Reply {
  Null,         // null, whatever the handler gives back
  NullOrError,  // null, or the handler's error text
  Value,        // the handler's value as JSON, or its error text
};

enum class ParamKind {
  Application,    // the application handle
  CallingWindow,  // the label of the calling window
  ManagedState,   // a managed state object, by type
  Text,
  OptionalText,
  Boolean,
  OptionalBoolean,
  U32,
  ClampedU32,  // a whole number held to the u32 range
  OptionalU64,
  OptionalNumber,
  TextArray,
  Json,  // any JSON value, absent read as null
};

struct ParamInfo {
  ParamKind kind;
  std::string_view key;  // the JSON key; for managed state the field name
};

struct CommandInfo {
  std::string_view name;
  Thread thread;
  Reply reply;
  std::vector<ParamInfo> params;
  std::string reply_type;                      // TypeScript type of the reply
  std::vector<std::string_view> declarations;  // TypeScript declarations it names
};

// An event the native side sends to pages, with the TypeScript type of its
// payload.
struct EventInfo {
  std::string_view name;
  std::string_view payload_type;
};

}  // namespace fw
