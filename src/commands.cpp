// The command table and the dispatcher.
//
// To wire a row, include the module's header and replace its
// `pending("module::handler")` with the handler itself; the compiler then
// checks that the handler takes the row's values in order (see
// command_row.hpp for the types each kind is passed as).
#include "commands.hpp"

#include <algorithm>
#include <exception>
#include <map>

#include "autostart.hpp"
#include "bridge.hpp"
#include "command_row.hpp"
#include "notifications.hpp"
#include "popout.hpp"
#include "session_log.hpp"
#include "shell_notes.hpp"
#include "shortcut.hpp"
#include "tray.hpp"
#include "widget.hpp"
#include "vorn_bridge.hpp"
#include "workspace.hpp"

namespace tv {

namespace {

using namespace rows;
using enum Thread;
using enum Reply;

std::vector<Row> build_rows() {
  const auto tray_state = state<tray::TrayState>("state");
  const auto shell_notes = state<shell_notes::ShellNotes>("notes");
  const auto nothing = [](auto&&...) {};

  return {
      // Workspaces: the saved chat links, their sessions and the active one.
      row("add_workspace", Main, Value, workspace::add_workspace,
          app, text("linkCode"), text("name"), optional_text("logo"), optional_text("primaryColor"),
          text("baseUrl")),
      row("get_workspaces", Main, Value, workspace::get_workspaces, app),
      row("switch_workspace", Main, Value, workspace::switch_workspace, app, text("id")),
      row("remove_workspace", Main, NullOrError, workspace::remove_workspace, app, text("id")),
      row("reorder_workspaces", Main, NullOrError, workspace::reorder_workspaces,
          app, text_array("ids")),
      row("set_workspace_muted", Main, NullOrError, workspace::set_workspace_muted,
          app, text("id"), boolean("muted")),
      row("set_workspace_notify", Main, Value, workspace::set_workspace_notify,
          app, text("id"), text("level")),
      row("clear_app_data", Main, NullOrError, workspace::clear_app_data, app),
      row("login_success", Main, Value, workspace::login_success,
          app, calling_window, text("linkCode"), optional_text("linkName"), optional_text("linkLogo"),
          optional_text("primaryColor"), text("userId"), text("username"), text("accessToken"),
          optional_text("refreshToken"), optional_u64("expireInSeconds")),
      row("update_workspace_tokens", Main, NullOrError, workspace::update_workspace_tokens,
          app, calling_window, text("id"), optional_text("accessToken"), optional_text("refreshToken"),
          optional_u64("expireInSeconds")),
      // Signs out the active workspace; which one it was is of no interest
      // to the page, so the reply is null in every case.
      row("on_logout", Main, Null, [](fw::App& a) { (void)workspace::sign_out_active(a); }, app),
      row("get_workspace_session", Main, Value, workspace::get_workspace_session,
          app, calling_window),
      row("build_app_header", Main, Value, workspace::build_app_header,
          text("linkCode"), text("platform"), text("version"), text("secret")),

      // Session log and shell notes.
      row("session_log", Main, Null, session_log::session_log, text("line")),
      row("take_shell_notes", Main, Value, shell_notes::take_shell_notes,
          calling_window, shell_notes),

      // Main window, mini window and desktop.
      row("notify", Main, NullOrError, notifications::notify,
          app, text("title"), text("body")),
      row("set_badge", Main, Null, bridge::set_badge,
          app, clamped_u32("total"), optional_text("appName"), optional_boolean("recording")),
      row("theme_loaded", Main, NullOrError, bridge::theme_loaded, app, text("primaryColor")),
      row("update_unread", Main, NullOrError, bridge::update_unread,
          app, u32("count"), optional_text("appName")),
      row("window_close", Main, NullOrError, bridge::window_close, app),
      row("window_minimize", Main, NullOrError, bridge::window_minimize, app),
      row("window_maximize", Main, NullOrError, bridge::window_maximize, app),
      row("set_screenshot_protection", Main, NullOrError, bridge::set_screenshot_protection,
          app, boolean("enabled")),
      row("open_system_settings", Main, NullOrError, bridge::open_system_settings,
          app, text("pane")),
      row("open_external", Main, NullOrError, bridge::open_external, app, text("url")),
      row("set_clipboard", Main, Null, bridge::set_clipboard, app, text("text")),
      row("toggle_widget", Main, Value, widget::toggle, app),
      row("widget_hide", Main, NullOrError, widget::widget_hide, app),
      row("widget_minimize", Main, NullOrError, widget::widget_minimize, app),
      row("widget_open_full", Main, NullOrError, widget::widget_open_full, app),
      row("tray_set_status", Main, NullOrError, tray::tray_set_status,
          tray_state, text("kind"), optional_text("label")),
      row("tray_set_summary", Main, NullOrError, tray::tray_set_summary,
          tray_state, optional_text("label"), optional_text("workspaceId")),
      row("quick_switcher_get", Main, Value, shortcut::quick_switcher_get, app),
      row("quick_switcher_set", Main, Value, shortcut::quick_switcher_set,
          app, text("accelerator")),
      row("quick_switcher_enable", Main, NullOrError, shortcut::quick_switcher_enable,
          app, boolean("on")),
      row("autostart_get", Main, Value, autostart::is_enabled),
      // Answers the state found on disk after the change, not `on` itself.
      row("autostart_set", Main, Value, [](bool on) -> fw::Result<bool> {
            if (auto r = autostart::set_enabled(on); !r) return fw::fail(r.error());
            return autostart::is_enabled();
          },
          boolean("on")),
      row("open_popout_window", Task, NullOrError, popout::open_popout_window_task,
          app, text("linkCode"), text("conversationId"), optional_text("threadId"),
          optional_number("width"), optional_number("height")),
      row("popout_request_signout", Main, NullOrError, popout::popout_request_signout,
          app, calling_window),

      // The call feature: fixed answers, nothing to do on this platform.
      row("check_vorn_permissions", Main, Value,
          [] { return vorn_bridge::VornPermissions{"prompt", "prompt", "prompt"}; }),
      row("vorn_start_call", Main, Null, nothing),
      row("vorn_end_call", Main, Null, nothing),
      row("vorn_recording_started", Main, Null, nothing),
      row("vorn_recording_stopped", Main, Null, nothing),
      row("webinar_promote_audio", Main, Null, nothing, boolean("enabled")),
      row("request_vorn_permission", Task, Value, vorn_bridge::request_vorn_permission, text("kind")),
  };
}

struct Tables {
  std::vector<Row> rows;
  std::map<std::string_view, const Row*, std::less<>> by_name;
  std::vector<CommandInfo> infos;
};

const Tables& tables() {
  static const Tables built = [] {
    Tables t;
    t.rows = build_rows();
    std::sort(t.rows.begin(), t.rows.end(),
              [](const Row& a, const Row& b) { return a.info.name < b.info.name; });
    for (const Row& r : t.rows) {
      t.by_name.emplace(r.info.name, &r);
      t.infos.push_back(r.info);
    }
    return t;
  }();
  return built;
}

// The exact name, byte for byte: nothing is trimmed, folded or prefixed.
const Row* find(std::string_view name) {
  const auto& by_name = tables().by_name;
  auto it = by_name.find(name);
  return it == by_name.end() ? nullptr : it->second;
}

}  // namespace

const std::vector<CommandInfo>& command_table() { return tables().infos; }

fw::Result<void> read_command_args(const fw::Invoke& call) {
  const Row* row = find(call.command);
  if (!row) return fw::fail("Command " + call.command + " not found");
  try {
    return row->read(call);
  } catch (const std::exception& e) {
    return fw::fail(failure_text(call.command, e.what()));
  } catch (...) {
    return fw::fail(failure_text(call.command, nullptr));
  }
}

bool dispatch(fw::Invoke& call) {
  try {
    const Row* row = find(call.command);
    if (!row || !row->run) return false;

    if (row->info.thread == Thread::Main) {
      row->run(call);   // guarded inside: see rows::row
      return true;
    }

    // Task commands read their parameters and run their handler on a
    // worker; the reply is sent from there. The task owns a copy of the call.
    if (!call.app) {
      call.responder.reject("command `" + call.command + "` was called without an application");
      return true;
    }
    call.app->spawn([row, task_call = call]() mutable { row->run(task_call); });
  } catch (const std::exception& e) {
    call.responder.reject(failure_text(call.command, e.what()));
  } catch (...) {
    call.responder.reject(failure_text(call.command, nullptr));
  }
  return true;
}

}  // namespace tv
