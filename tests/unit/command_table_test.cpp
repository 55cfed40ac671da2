// The command table against an independent transcription of the rows the
// pages rely on: keys, kinds and order of the parameters, reply and thread.
// A misspelt key or a swapped pair of parameters would only show up as a
// rejected call in a page otherwise.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "commands.hpp"
#include "fw/command_row.hpp"
#include "fw/ts_bindings.hpp"

namespace {

// "[app]", "[window]", "[state:<field>]", "key:<kind>"; reply and thread last.
const std::map<std::string, std::string> kRows = {
    {"add_workspace", "[app] linkCode:text name:text logo:text? primaryColor:text? baseUrl:text -> value ordered"},
    {"get_workspaces", "[app] [window] -> value ordered"},
    {"switch_workspace", "[app] id:text -> value ordered"},
    {"remove_workspace", "[app] id:text -> null|error ordered"},
    {"reorder_workspaces", "[app] ids:text[] -> null|error ordered"},
    {"set_workspace_muted", "[app] id:text muted:bool -> null|error ordered"},
    {"set_workspace_notify", "[app] id:text level:text -> value ordered"},
    {"clear_app_data", "[app] -> null|error ordered"},
    {"login_success",
     "[app] [window] linkCode:text linkName:text? linkLogo:text? primaryColor:text? userId:text "
     "username:text accessToken:text refreshToken:text? expireInSeconds:u64? id:text? -> value ordered"},
    {"update_workspace_tokens",
     "[app] [window] id:text accessToken:text? refreshToken:text? expireInSeconds:u64? -> null|error ordered"},
    {"on_logout", "[app] [window] id:text? -> null ordered"},
    {"get_workspace_session", "[app] [window] id:text? -> value ordered"},
    {"build_app_header", "linkCode:text platform:text version:text secret:text -> value"},
    {"session_log", "[window] line:text dropped:bool? -> null"},
    {"take_shell_notes", "[window] [state:notes] -> value"},
    {"notify", "[app] title:text body:text -> null|error"},
    {"set_badge", "[app] total:u32 (clamped) appName:text? recording:bool? -> null"},
    {"theme_loaded", "[app] primaryColor:text -> null|error ordered"},
    {"update_unread", "[app] [window] count:u32 appName:text? id:text? -> null|error ordered"},
    {"window_close", "[app] -> null|error"},
    {"window_minimize", "[app] -> null|error"},
    {"window_maximize", "[app] -> null|error"},
    {"set_screenshot_protection", "[app] enabled:bool -> null|error"},
    {"open_system_settings", "[app] pane:text -> null|error"},
    {"open_external", "[app] url:text -> null|error"},
    {"set_clipboard", "[app] text:text -> null"},
    {"toggle_widget", "[app] -> value"},
    {"widget_hide", "[app] -> null|error"},
    {"widget_minimize", "[app] -> null|error"},
    {"widget_open_full", "[app] -> null|error"},
    {"tray_set_status", "[state:state] kind:text label:text? -> null|error"},
    {"tray_set_summary", "[state:state] label:text? workspaceId:text? -> null|error"},
    {"quick_switcher_get", "[app] -> value"},
    {"quick_switcher_set", "[app] accelerator:text -> value"},
    {"quick_switcher_enable", "[app] on:bool -> null|error"},
    {"autostart_get", "-> value"},
    {"autostart_set", "[state:state] on:bool -> value"},
    {"open_popout_window",
     "[app] [window] linkCode:text conversationId:text threadId:text? width:number? height:number? "
     "workspaceId:text? -> null|error"},
    {"popout_request_signout", "[app] [window] workspaceId:text -> null|error"},
    {"check_vorn_permissions", "-> value"},
    {"vorn_start_call", "-> null"},
    {"vorn_end_call", "-> null"},
    {"vorn_recording_started", "-> null"},
    {"vorn_recording_stopped", "-> null"},
    {"webinar_promote_audio", "enabled:bool -> null"},
    {"request_vorn_permission", "kind:text -> value task"},
};

// Renders a command row in the notation of kRows. Context parameters (application, calling window,
// managed state) print only their bracket form, and every other parameter prints its key and kind;
// then come the reply kind and, for task or ordered rows, the thread. For example, an Application
// parameter followed by a Text parameter id, with a NullOrError reply on the ordered thread, gives
// [app] id:text -> null|error ordered.
std::string describe(const fw::CommandInfo& info) {
  std::string out;
  for (const auto& param : info.params) {
    std::string key(param.key);
    switch (param.kind) {
      case fw::ParamKind::Application:
        out += "[app] ";
        // Nothing follows the switch in the loop body, so continue here and break below both move
        // on to the next parameter.
        continue;
      case fw::ParamKind::CallingWindow:
        out += "[window] ";
        continue;
      case fw::ParamKind::ManagedState:
        // The managed-state entry uses the parameter's key as the field name, as in [state:notes].
        out += "[state:" + key + "] ";
        continue;
      case fw::ParamKind::Text:
        out += key + ":text ";
        break;
      case fw::ParamKind::OptionalText:
        out += key + ":text? ";
        break;
      case fw::ParamKind::Boolean:
        out += key + ":bool ";
        break;
      case fw::ParamKind::OptionalBoolean:
        out += key + ":bool? ";
        break;
      case fw::ParamKind::U32:
        out += key + ":u32 ";
        break;
      case fw::ParamKind::ClampedU32:
        out += key + ":u32 (clamped) ";
        break;
      case fw::ParamKind::OptionalU64:
        out += key + ":u64? ";
        break;
      case fw::ParamKind::OptionalNumber:
        out += key + ":number? ";
        break;
      case fw::ParamKind::TextArray:
        out += key + ":text[] ";
        break;
      case fw::ParamKind::Json:
        out += key + ":json ";
        // The switch has no default, so a ParamKind without a case prints nothing, and its row
        // would then differ from the transcription.
        break;
    }
  }
  out += "-> ";
  // Any reply other than Null and NullOrError prints as value.
  out += info.reply == fw::Reply::Null ? "null" : info.reply == fw::Reply::NullOrError ? "null|error" : "value";
  // A thread that is neither Task nor Ordered adds no suffix, so such rows end at the reply.
  if (info.thread == fw::Thread::Task) out += " task";
  if (info.thread == fw::Thread::Ordered) out += " ordered";
  return out;
}

// Compares in both directions: every transcribed row must exist and match, and every table row
// must be transcribed, so an added, dropped or renamed command fails. The size check pins the
// table at 46 rows, which also catches two rows sharing one name, since the map would hold them as
// one entry.
TEST(CommandTable, RowsMatchWhatThePagesSend) {
  std::map<std::string, std::string> actual;
  // Each row is rendered with describe and stored under its name, and a repeated name keeps only
  // the last row's description.
  for (const auto& info : tv::command_table()) actual[std::string(info.name)] = describe(info);
  EXPECT_EQ(actual.size(), 46u);
  for (const auto& [name, expected] : kRows) {
    auto found = actual.find(name);
    // ASSERT stops the test at the first transcribed name that is missing from the table.
    ASSERT_NE(found, actual.end()) << name;
    EXPECT_EQ(found->second, expected) << name;
  }
  // The reverse pass catches rows that are in the table but not in the transcription.
  for (const auto& [name, row] : actual) EXPECT_TRUE(kRows.count(name)) << "unexpected row " << name;
}

// The framework's own commands, as the page-side modules in framework/js
// send them.
TEST(CommandTable, FrameworkRowsMatchWhatItsPageModulesSend) {
  // Only 11 of the 22 framework rows are transcribed here; the rest are covered by the size check
  // alone.
  const std::map<std::string, std::string> expected = {
      {"plugin:event|listen", "[app] [window] event:text -> null"},
      {"plugin:event|unlisten", "[app] [window] event:text -> null"},
      {"plugin:event|emit", "[app] event:text payload:json -> null"},
      {"plugin:event|emit_to", "[app] event:text payload:json target:text -> null|error"},
      {"plugin:app|version", "[app] -> value"},
      {"plugin:app|name", "[app] -> value"},
      {"plugin:app|identifier", "[app] -> value"},
      {"plugin:app|framework_version", "-> value"},
      {"plugin:window|set_theme", "label:text? value:text? theme:text? -> null|error"},
      {"plugin:window|theme", "label:text? -> value"},
      {"plugin:window|inner_size", "label:text? -> value"},
  };
  std::map<std::string, std::string> actual;
  for (const auto& info : fw::core_commands().infos()) actual[std::string(info.name)] = describe(info);
  EXPECT_EQ(actual.size(), 22u);
  // operator[] inserts an empty description for a missing name, so a missing row fails as a
  // mismatch with an empty string instead of stopping the test.
  for (const auto& [name, row] : expected) EXPECT_EQ(actual[name], row) << name;
}

// Every value row names a page-side reply type; the others answer null.
TEST(CommandTable, EveryRowHasAPageSideReplyType) {
  // Gathers the framework rows and the application rows into one list, so the reply-type rule is
  // checked for all of them.
  std::vector<fw::CommandInfo> all = fw::core_commands().infos();
  all.insert(all.end(), tv::command_table().begin(), tv::command_table().end());
  for (const auto& info : all) {
    // A Value row must name a page-side type other than null, and every Null or NullOrError row
    // must carry the type name null.
    if (info.reply == fw::Reply::Value) EXPECT_NE(info.reply_type, "null") << info.name;
    else EXPECT_EQ(info.reply_type, "null") << info.name;
  }
}

// First checks the mapping from command to function name, which drops the plugin prefix and the
// separators and camel-cases the rest, as plugin:window|set_theme becomes windowSetTheme. Then it
// looks for exact fragments in the generated TypeScript module.
TEST(PageBindings, FunctionNamesAndSignatures) {
  for (const auto& [command, name] : std::map<std::string, std::string>{{"add_workspace", "addWorkspace"},
                                                                        {"plugin:window|set_theme", "windowSetTheme"},
                                                                        {"plugin:event|emit_to", "eventEmitTo"},
                                                                        {"autostart_get", "autostartGet"}})
    EXPECT_EQ(fw::ts_function_name(command), name);

  // The module is generated from the framework rows first and the application rows second.
  const std::string module = fw::ts_commands_module(fw::core_commands().infos(), tv::command_table());
  // The fragments fix what the generator must emit. A command with no key parameters takes no
  // args. Optional parameters become optional properties that also accept null, and an argument
  // object whose parameters are all optional defaults to {}. The command map records each reply
  // type, such as a union of literals for the theme.
  for (const char* line : {
           "export function switchWorkspace(args: { id: string }): Promise<Workspace> {\n"
           "  return invoke('switch_workspace', args);\n}",
           "export function getWorkspaces(): Promise<WorkspaceList> {",
           "export function setBadge(args: { total: number; appName?: string | null; recording?: boolean | null }): "
           "Promise<null> {",
           "  'take_shell_notes': { args: {}; reply: ShellNote[] };",
           "  'plugin:window|theme': { args: { label?: string | null }; reply: 'light' | 'dark' };",
           "export function onLogout(args: { id?: string | null } = {}): Promise<null> {",
       })
    EXPECT_NE(module.find(line), std::string::npos) << line;
}

}  // namespace
