// The command table.
#include "commands.hpp"

#include "autostart.hpp"
#include "bridge.hpp"
#include "fw/command_row.hpp"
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

using namespace fw::rows;
using enum fw::Thread;
using enum fw::Reply;

std::vector<Row> build_rows() {
  const auto tray_state = state<tray::TrayState>("state");
  const auto shell_notes = state<shell_notes::ShellNotes>("notes");
  const auto nothing = [](auto&&...) {};

  return {
      // Workspaces: the saved chat links, their sessions and the active one.
      // These read and write "workspaces.json" and the keychain, whose calls
      // can wait on an unlock prompt or a slow Secret Service: they run on the
      // ordered worker, off the main loop and in the order the pages sent
      // them, one at a time, so no two of them edit the file at once.
      row("add_workspace", Ordered, Value, workspace::add_workspace, app, text("linkCode"), text("name"),
          optional_text("logo"), optional_text("primaryColor"), text("baseUrl")),
      row("get_workspaces", Ordered, Value, typed<workspace::WorkspaceList>(workspace::get_workspaces), app,
          calling_window),
      row("switch_workspace", Ordered, Value, workspace::switch_workspace, app, text("id")),
      row("remove_workspace", Ordered, NullOrError, workspace::remove_workspace, app, text("id")),
      row("reorder_workspaces", Ordered, NullOrError, workspace::reorder_workspaces, app, text_array("ids")),
      row("set_workspace_muted", Ordered, NullOrError, workspace::set_workspace_muted, app, text("id"),
          boolean("muted")),
      row("set_workspace_notify", Ordered, Value, workspace::set_workspace_notify, app, text("id"), text("level")),
      row("clear_app_data", Ordered, NullOrError, workspace::clear_app_data, app),
      row("login_success", Ordered, Value, workspace::login_success, app, calling_window, text("linkCode"),
          optional_text("linkName"), optional_text("linkLogo"), optional_text("primaryColor"), text("userId"),
          text("username"), text("accessToken"), optional_text("refreshToken"), optional_u64("expireInSeconds"),
          optional_text("id")),
      row("update_workspace_tokens", Ordered, NullOrError, workspace::update_workspace_tokens, app, calling_window,
          text("id"), optional_text("accessToken"), optional_text("refreshToken"), optional_u64("expireInSeconds")),
      // Signs out the workspace `id` (the active one when absent); which one
      // it was is of no interest to the page, so the reply is null in every
      // case.
      row(
          "on_logout", Ordered, Null,
          [](fw::App& a, const std::string& window, const std::optional<std::string>& id) {
            (void)workspace::sign_out(a, window, id);
          },
          app, calling_window, optional_text("id")),
      row("get_workspace_session", Ordered, Value, typed<workspace::WorkspaceSession>(workspace::get_workspace_session),
          app, calling_window, optional_text("id")),
      row("build_app_header", Main, Value, workspace::build_app_header, text("linkCode"), text("platform"),
          text("version"), text("secret")),

      // Session log and shell notes.
      row("session_log", Main, Null, session_log::session_log, calling_window, text("line"),
          optional_boolean("dropped")),
      row("take_shell_notes", Main, Value, typed<std::vector<shell_notes::Note>>(shell_notes::take_shell_notes),
          calling_window, shell_notes),

      // Main window, mini window and desktop.
      row("notify", Main, NullOrError, notifications::notify, app, text("title"), text("body")),
      row("set_badge", Main, Null, bridge::set_badge, app, clamped_u32("total"), optional_text("appName"),
          optional_boolean("recording")),
      row("theme_loaded", Ordered, NullOrError, bridge::theme_loaded, app, text("primaryColor")),
      row("update_unread", Ordered, NullOrError, bridge::update_unread, app, calling_window, u32("count"),
          optional_text("appName"), optional_text("id")),
      row("window_close", Main, NullOrError, bridge::window_close, app),
      row("window_minimize", Main, NullOrError, bridge::window_minimize, app),
      row("window_maximize", Main, NullOrError, bridge::window_maximize, app),
      row("set_screenshot_protection", Main, NullOrError, bridge::set_screenshot_protection, app, boolean("enabled")),
      row("open_system_settings", Main, NullOrError, bridge::open_system_settings, app, text("pane")),
      row("open_external", Main, NullOrError, bridge::open_external, app, text("url")),
      row("set_clipboard", Main, Null, bridge::set_clipboard, app, text("text")),
      row("toggle_widget", Main, Value, widget::toggle, app),
      row("widget_hide", Main, NullOrError, widget::widget_hide, app),
      row("widget_minimize", Main, NullOrError, widget::widget_minimize, app),
      row("widget_open_full", Main, NullOrError, widget::widget_open_full, app),
      row("tray_set_status", Main, NullOrError, tray::tray_set_status, tray_state, text("kind"),
          optional_text("label")),
      row("tray_set_summary", Main, NullOrError, tray::tray_set_summary, tray_state, optional_text("label"),
          optional_text("workspaceId")),
      row("quick_switcher_get", Main, Value, shortcut::quick_switcher_get, app),
      row("quick_switcher_set", Main, Value, shortcut::quick_switcher_set, app, text("accelerator")),
      row("quick_switcher_enable", Main, NullOrError, shortcut::quick_switcher_enable, app, boolean("on")),
      row("autostart_get", Main, Value, autostart::is_enabled),
      // Answers the state found on disk after the change, not `on` itself;
      // the tray's check mark follows it.
      row("autostart_set", Main, Value, tray::set_start_at_login, tray_state, boolean("on")),
      row("open_popout_window", Main, NullOrError, popout::open_popout, app, calling_window, text("linkCode"),
          text("conversationId"), optional_text("threadId"), optional_number("width"), optional_number("height"),
          optional_text("workspaceId")),
      row("popout_request_signout", Main, NullOrError, popout::popout_request_signout, app, calling_window,
          text("workspaceId")),

      // The call feature: fixed answers, nothing to do on this platform.
      row("check_vorn_permissions", Main, Value,
          [] {
            return vorn_bridge::VornPermissions{"prompt", "prompt", "prompt"};
          }),
      row("vorn_start_call", Main, Null, nothing),
      row("vorn_end_call", Main, Null, nothing),
      row("vorn_recording_started", Main, Null, nothing),
      row("vorn_recording_stopped", Main, Null, nothing),
      row("webinar_promote_audio", Main, Null, nothing, boolean("enabled")),
      row("request_vorn_permission", Task, Value, vorn_bridge::request_vorn_permission, text("kind")),
  };
}

const fw::CommandTable& table() {
  static const fw::CommandTable built(build_rows());
  return built;
}

}  // namespace

const std::vector<fw::CommandInfo>& command_table() { return table().infos(); }

fw::Result<void> read_command_args(const fw::Invoke& call) { return table().read_args(call); }

bool dispatch(fw::Invoke& call) { return table().dispatch(call); }

}  // namespace tv
