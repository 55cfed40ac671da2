#include "fw/ts_bindings.hpp"

#include <algorithm>
#include <set>
#include <string_view>

namespace fw {

namespace {

constexpr std::string_view kHeader = "// Generated at build time from the native command table. Do not edit.\n";

// The member a parameter takes in the page's argument object; empty for the
// values the native side supplies itself.
std::string member(const ParamInfo& p) {
  const std::string key(p.key);
  switch (p.kind) {
    case ParamKind::Application:
    case ParamKind::CallingWindow:
    case ParamKind::ManagedState:
      return {};
    case ParamKind::Text:
      return key + ": string";
    case ParamKind::OptionalText:
      return key + "?: string | null";
    case ParamKind::Boolean:
      return key + ": boolean";
    case ParamKind::OptionalBoolean:
      return key + "?: boolean | null";
    case ParamKind::U32:
    case ParamKind::ClampedU32:
      return key + ": number";
    case ParamKind::OptionalU64:
    case ParamKind::OptionalNumber:
      return key + "?: number | null";
    case ParamKind::TextArray:
      return key + ": string[]";
    case ParamKind::Json:
      return key + "?: unknown";
  }
  return {};
}

std::string quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

std::string ts_function_name(std::string_view command) {
  constexpr std::string_view kPlugin = "plugin:";
  if (command.substr(0, kPlugin.size()) == kPlugin) command.remove_prefix(kPlugin.size());
  std::string out;
  bool upper = false;
  for (char c : command) {
    if (c == '_' || c == '|' || c == '-' || c == ':') {
      upper = !out.empty();
      continue;
    }
    out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return out;
}

std::string ts_commands_module(const std::vector<CommandInfo>& framework, const std::vector<CommandInfo>& program) {
  std::vector<CommandInfo> commands = framework;
  commands.insert(commands.end(), program.begin(), program.end());
  std::sort(commands.begin(), commands.end(),
            [](const CommandInfo& a, const CommandInfo& b) { return a.name < b.name; });
  std::string out(kHeader);
  out += "import { invoke } from '@fw/core';\n";

  std::set<std::string_view> declarations;
  for (const auto& c : commands) declarations.insert(c.declarations.begin(), c.declarations.end());
  for (std::string_view d : declarations) {
    out += "\n";
    out += d;
    out += "\n";
  }

  std::string table = "\n// Every command: its arguments and its reply.\nexport interface Commands {\n";
  std::string functions;
  for (const auto& c : commands) {
    std::vector<std::string> members;
    for (const auto& p : c.params)
      if (auto m = member(p); !m.empty()) members.push_back(std::move(m));
    std::string args = "{";
    for (std::size_t i = 0; i < members.size(); ++i) args += (i ? "; " : " ") + members[i];
    args += members.empty() ? "}" : " }";
    const std::string reply = c.reply_type.empty() ? "null" : c.reply_type;
    table += "  " + quoted(c.name) + ": { args: " + args + "; reply: " + reply + " };\n";

    functions += "\nexport function " + ts_function_name(c.name);
    if (members.empty()) {
      functions += "(): Promise<" + reply + "> {\n  return invoke(" + quoted(c.name) + ");\n}\n";
    } else {
      // A command whose arguments are all optional may be called without any.
      const bool all_optional = std::all_of(members.begin(), members.end(),
                                            [](const std::string& m) { return m.find("?:") != std::string::npos; });
      functions += "(args: " + args + (all_optional ? " = {}" : "") + "): Promise<" + reply + "> {\n  return invoke(" +
                   quoted(c.name) + ", args);\n}\n";
    }
  }
  table += "}\n";
  out += table;
  out += "\nexport type CommandName = keyof Commands;\n";
  out += functions;
  out += "\n// The program's own commands, for the page modules that are handed them.\nexport const commands = {\n";
  for (const auto& c : program) out += "  " + ts_function_name(c.name) + ",\n";
  out += "};\n";
  return out;
}

std::string ts_events_module(const std::vector<EventInfo>& events) {
  std::string out(kHeader);
  out += "import { listen, type UnlistenFn } from '@fw/core';\n";
  out += "\n// Every event the native side sends: its name and its payload.\nexport interface Events {\n";
  for (const auto& e : events) out += "  " + quoted(e.name) + ": " + std::string(e.payload_type) + ";\n";
  out += "}\n\nexport type EventName = keyof Events;\n";
  out += "\nexport const EVENT_NAMES: readonly EventName[] = [\n";
  for (const auto& e : events) out += "  " + quoted(e.name) + ",\n";
  out += "];\n";
  out += R"(
// Calls `handler` with the payload of every `name` event until the returned
// function is called.
export function onEvent<K extends EventName>(
  name: K,
  handler: (payload: Events[K]) => void,
): Promise<UnlistenFn> {
  return listen<Events[K]>(name, (event) => handler(event.payload));
}
)";
  return out;
}

}  // namespace fw
