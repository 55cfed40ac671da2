// Opens links with the desktop's handler, and takes over link clicks in the
// pages that should leave the program (new-window links, Ctrl/Shift clicks).
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <iostream>

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include "fw/args.hpp"
#include "fw/plugin_rules.hpp"
#include "fw/plugins/plugins.hpp"

namespace fw {

namespace {

// Starts the opener without copying this process: a fork of a program that
// holds a web engine copies a large memory map and, on a busy machine, takes
// long enough to hold up the pages. The child gets no descriptor of ours
// but standard input and error (its output goes nowhere), a clear signal
// mask and default signal handling; GLib reaps it.
Result<void> spawn_detached(const char* const* argv) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, const_cast<char* const*>(argv), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(std::string(rc == ENOENT ? "missing:" : "") + std::strerror(rc));
  g_child_watch_add(
      pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
  return ok();
}

}  // namespace

Result<void> OpenerPlugin::open_detached(const std::string& url) {
  // An address that looks like an option would be read as one by the opener.
  if (url.empty() || url[0] == '-') return fail("Failed to open url " + url + ": not a URL");
  if (rules::mail_link_attaches(url)) return fail("Refused: a mail link may not attach files");
  // Each open starts a program of the desktop (a browser, a mail client); a
  // page that asks for hundreds gets the first few.
  const auto allowed = rate_.take(monotonic_ms());
  if (!allowed.allowed) {
    if (allowed.first_refusal) {
      std::cerr << "[opener] more than " << limits::kExternalOpens.burst
                << " links opened at once: dropping them until the pace falls\n";
    }
    return fail("Refused: too many links opened at once");
  }
  const char* xdg[] = {"xdg-open", url.c_str(), nullptr};
  auto r = spawn_detached(xdg);
  if (r) return ok();
  if (r.error().rfind("missing:", 0) == 0) {
    // Desktops without xdg-utils usually still have GIO's own opener.
    const char* gio[] = {"gio", "open", url.c_str(), nullptr};
    auto second = spawn_detached(gio);
    if (second) return ok();
  }
  std::string cause = r.error().rfind("missing:", 0) == 0 ? r.error().substr(8) : r.error();
  return fail("Failed to open url " + url + ": " + cause);
}

bool OpenerPlugin::handle(App& app, const std::string& command, Invoke& call) {
  if (command == "open_url") {
    const std::string* url = args::text_member(call.args, "url");
    if (!url) {
      call.responder.reject("invalid args: url must be a string");
      return true;
    }
    std::string text = *url;
    const auto& scopes = app.context().acl.global_scopes;
    auto scope = scopes.find("opener");
    if (!rules::opener_allows(scope == scopes.end() ? nullptr : &scope->second, text)) {
      call.responder.reject(rules::open_url_refusal(text));
      return true;
    }
    auto r = open_detached(text);
    if (r) call.responder.resolve(nullptr);
    else call.responder.reject(r.error());
    return true;
  }
  if (command == "reveal_item_in_dir") {
    // No file-manager integration: nothing of ours asks for it.
    call.responder.reject("Revealing files is not supported");
    return true;
  }
  return false;
}

void OpenerPlugin::on_webview_created(App& app, Window& window) {
  const std::string& click_script = app.context().link_click_script;
  if (!link_clicks_ || click_script.empty()) return;
  try {
    WebKitWebView* view = window.webview();
    if (!view) return;
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    // Top frame only: embedded frames belong to other sites, and their
    // clicks could not reach the command channel anyway.
    WebKitUserScript* script = webkit_user_script_new(click_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  } catch (const std::exception& e) {
    std::cerr << "[opener] could not add the click listener: " << e.what() << '\n';
  }
}

}  // namespace fw
