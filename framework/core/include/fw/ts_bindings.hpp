// Typed page wrappers, as TypeScript source, from command and event tables:
// one function per command with its parameters, their kinds and the reply
// type, and the event names with their payload types. The page build
// type-checks every call against them.
#pragma once

#include <string>
#include <vector>

#include "fw/command_info.hpp"

namespace fw {

// The module "commands.gen.ts": imports `invoke` from "@fw/core". Besides
// one function per command, the object `commands` holds the program's own
// commands (`program`) by function name.
std::string ts_commands_module(const std::vector<CommandInfo>& framework, const std::vector<CommandInfo>& program);

// The module "events.gen.ts": imports `listen` from "@fw/core".
std::string ts_events_module(const std::vector<EventInfo>& events);

// "plugin:window|set_theme" -> "windowSetTheme", "add_workspace" -> "addWorkspace".
std::string ts_function_name(std::string_view command);

}  // namespace fw
