// The command table against an independent transcription of the rows the
// pages rely on: keys, kinds and order of the parameters, reply and thread.
// A misspelt key or a swapped pair of parameters would only show up as a
// rejected call in a page otherwise.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "commands.hpp"

namespace {

// "[app]", "[window]", "[state:<field>]", "key:<kind>"; reply and thread last.
const std::map<std::string, std::string> kRows = {
    {"add_workspace", "[app] linkCode:text name:text logo:text? primaryColor:text? baseUrl:text -> value"},
    {"get_workspaces", "[app] -> value"},
    {"switch_workspace", "[app] id:text -> value"},
    {"remove_workspace", "[app] id:text -> null|error"},
    {"reorder_workspaces", "[app] ids:text[] -> null|error"},
    {"set_workspace_muted", "[app] id:text muted:bool -> null|error"},
    {"set_workspace_notify", "[app] id:text level:text -> value"},
    {"clear_app_data", "[app] -> null|error"},
    {"login_success", "[app] [window] linkCode:text linkName:text? linkLogo:text? primaryColor:text? userId:text "
                      "username:text accessToken:text refreshToken:text? expireInSeconds:u64? -> value"},
    {"update_workspace_tokens",
     "[app] [window] id:text accessToken:text? refreshToken:text? expireInSeconds:u64? -> null|error"},
    {"on_logout", "[app] -> null"},
    {"get_workspace_session", "[app] [window] -> value"},
    {"build_app_header", "linkCode:text platform:text version:text secret:text -> value"},
    {"session_log", "line:text -> null"},
    {"take_shell_notes", "[window] [state:notes] -> value"},
    {"notify", "[app] title:text body:text -> null|error"},
    {"set_badge", "[app] total:u32 (clamped) appName:text? recording:bool? -> null"},
    {"theme_loaded", "[app] primaryColor:text -> null|error"},
    {"update_unread", "[app] count:u32 appName:text? -> null|error"},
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
    {"autostart_set", "on:bool -> value"},
    {"open_popout_window", "[app] linkCode:text conversationId:text threadId:text? width:number? height:number? "
                           "-> null|error task"},
    {"popout_request_signout", "[app] [window] -> null|error"},
    {"check_vorn_permissions", "-> value"},
    {"vorn_start_call", "-> null"},
    {"vorn_end_call", "-> null"},
    {"vorn_recording_started", "-> null"},
    {"vorn_recording_stopped", "-> null"},
    {"webinar_promote_audio", "enabled:bool -> null"},
    {"request_vorn_permission", "kind:text -> value task"},
};

std::string describe(const tv::CommandInfo& info) {
  std::string out;
  for (const auto& param : info.params) {
    std::string key(param.key);
    switch (param.kind) {
      case tv::ParamKind::Application: out += "[app] "; continue;
      case tv::ParamKind::CallingWindow: out += "[window] "; continue;
      case tv::ParamKind::ManagedState: out += "[state:" + key + "] "; continue;
      case tv::ParamKind::Text: out += key + ":text "; break;
      case tv::ParamKind::OptionalText: out += key + ":text? "; break;
      case tv::ParamKind::Boolean: out += key + ":bool "; break;
      case tv::ParamKind::OptionalBoolean: out += key + ":bool? "; break;
      case tv::ParamKind::U32: out += key + ":u32 "; break;
      case tv::ParamKind::ClampedU32: out += key + ":u32 (clamped) "; break;
      case tv::ParamKind::OptionalU64: out += key + ":u64? "; break;
      case tv::ParamKind::OptionalNumber: out += key + ":number? "; break;
      case tv::ParamKind::TextArray: out += key + ":text[] "; break;
    }
  }
  out += "-> ";
  out += info.reply == tv::Reply::Null ? "null" : info.reply == tv::Reply::NullOrError ? "null|error" : "value";
  if (info.thread == tv::Thread::Task) out += " task";
  return out;
}

TEST(CommandTable, RowsMatchWhatThePagesSend) {
  std::map<std::string, std::string> actual;
  for (const auto& info : tv::command_table()) actual[std::string(info.name)] = describe(info);
  EXPECT_EQ(actual.size(), 46u);
  for (const auto& [name, expected] : kRows) {
    auto found = actual.find(name);
    ASSERT_NE(found, actual.end()) << name;
    EXPECT_EQ(found->second, expected) << name;
  }
  for (const auto& [name, row] : actual) EXPECT_TRUE(kRows.count(name)) << "unexpected row " << name;
}

}  // namespace
