#include "lib.hpp"

#include <gio/gio.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "commands.hpp"
#include "config.hpp"
#include "fw/plugins/plugins.hpp"
#include "notifications.hpp"
#include "events.hpp"
#include "popout.hpp"
#include "secure_tokens.hpp"
#include "session_log.hpp"
#include "shell_notes.hpp"
#include "shortcut.hpp"
#include "tray.hpp"
#include "webview_permissions.hpp"
#include "widget.hpp"
#include "window_labels.hpp"
#include "workspace.hpp"

namespace tv {

namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

// The configuration is built on a thread of its own with an 8 MiB stack.
fw::Context build_context_on_thread(std::unique_ptr<fw::AssetTable> assets) {
  struct Job {
    std::unique_ptr<fw::AssetTable> assets;
    std::optional<fw::Context> context;
  } job{std::move(assets), std::nullopt};

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* j = static_cast<Job*>(data);
        try {
          j->context.emplace(run::inner(std::move(j->assets)));
        } catch (...) {
          j->context.reset();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "the generated context panicked during its creation\n");
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*job.context);
}

void on_second_launch(fw::App& app, std::vector<std::string> argv, std::string /*cwd*/) {
  if (auto* deep_link = app.plugin<fw::DeepLinkPlugin>()) deep_link->handle_args(app, argv);
  app.run_on_main([&app] {
    fw::Window* main = app.get_window(tv::labels::kMain);
    if (!main) return;
    (void)main->unminimize();
    (void)main->show();
    (void)main->set_focus();
  });
}

void install_permissions(fw::Window& window) {
  if (WebKitWebView* view = window.webview()) webview_permissions::install(view);
}

fw::Result<void> on_setup(fw::App& app) {
  session_log::init(app);
  // The rendering line comes first: the launch line closes the start-up.
  session_log::note("rendering: " + app.rendering().reason);
  session_log::note("launch v" + app.version());
  // Tokens a slow keychain hands over after the list went out without them,
  // or a keychain that answers again: the main page reads the list again,
  // finds the sessions and what the keychain does now.
  secure_tokens::tokens().on_late_news(
      [&app] { app.emit_to(std::string(tv::labels::kMain), std::string(tv::events::kSessionUpdated), nullptr); });
  // A keychain that starts (again) while something is owed to it is asked
  // at once, not at the next turn of the catch-up.
  g_bus_watch_name(
      G_BUS_TYPE_SESSION, "org.freedesktop.secrets", G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer) { secure_tokens::tokens().keychain_appeared(); },
      nullptr, nullptr, nullptr);
  // The keychain answers slowly for a long list; the web process takes
  // longer still to start, so the read is done by the time the page asks.
  workspace::read_ahead(app);
  if (auto r = shortcut::setup(app); !r) return r;
  if (auto r = tray::setup_tray(app); !r) return r;
  fw::Window* main = app.get_window(tv::labels::kMain);
  if (!main) return fw::ok();
  install_permissions(*main);
  const fw::Rgba backdrop = theme_backdrop(*main);
  if (main->set_background_color(backdrop)) (void)main->set_webview_background_color(backdrop);
  (void)main->show();
  return fw::ok();
}

// Closing the main window ends the program: nothing but the main window
// leads back to a chat, so no window and no tray icon stays behind without
// it. The pop-outs and the mini window close first and keep their bounds.
void on_window_event(fw::Window& window, fw::WindowEvent event) {
  if (window.label() != tv::labels::kMain || event != fw::WindowEvent::Destroyed) return;
  fw::App& app = window.app();
  popout::close_all(app);
  widget::close_with_main(app);
  app.exit(0);
}

void on_page_load(fw::Window& window, fw::PageLoadEvent) {
  if (fw::Window* same = window.app().get_window(window.label())) install_permissions(*same);
}

void on_run_event(fw::App& app, fw::RunEvent event) {
  if (event != fw::RunEvent::Exit) return;
  shortcut::teardown(app);
  // What the keychain still owes gets a short chance, with no window left
  // on the screen meanwhile.
  for (fw::Window* window : app.windows()) (void)window->hide();
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  workspace::settle_before_quit(app);
}

}  // namespace

fw::Rgba theme_backdrop(const fw::Window& window) {
  auto theme = window.theme();
  if (theme && *theme == fw::Theme::Dark) return fw::Rgba{14, 13, 12, 255};
  return fw::Rgba{255, 255, 255, 255};
}

int run(int argc, char** argv, const fw::EmbeddedAssets& embedded, const char* link_click_script) {
  // The name the desktop shows for us (notifications, for one).
  g_set_application_name(config::kProductName);
  fw::Builder builder;
  builder.args(std::vector<std::string>(argv, argv + argc));
  builder.plugin(std::make_unique<fw::SingleInstancePlugin>(&on_second_launch))
      .plugin(std::make_unique<fw::NotificationPlugin>(
          fw::NotificationPlugin::Options{config::kIconName, config::kDesktopEntry, &tray::show_main}))
      .plugin(std::make_unique<fw::DeepLinkPlugin>())
      .plugin(std::make_unique<fw::StorePlugin>(std::vector<std::string>{std::string(workspace::kStoreName),
                                                                         std::string(popout::kStoreFile),
                                                                         widget::kStoreFile, shortcut::kSettingsFile}))
      .plugin(std::make_unique<fw::OpenerPlugin>(/*link_clicks=*/true))
      .plugin(std::make_unique<fw::UpdaterPlugin>())
      .plugin(std::make_unique<fw::ProcessPlugin>());
  builder.manage(std::make_shared<shell_notes::ShellNotes>());
  builder.invoke_handler(&dispatch).on_window_event(&on_window_event).setup(&on_setup).on_page_load(&on_page_load);
  builder.on_download_ended(&notifications::announce_download);

  auto assets = std::make_unique<fw::AssetTable>(embedded);
  fw::Context context = build_context_on_thread(std::move(assets));
  context.link_click_script = link_click_script;
  context.rendering_override_env = kRenderingOverrideEnv;

  auto app = builder.build(std::move(context));
  if (!app) fatal("error while building Tarnivelle Desktop: " + app.error());
  const int code = fw::run(std::move(*app), &on_run_event);
  // A keychain call that is still under way (a hung keyring) would hold
  // the process's end up, or be torn down under it: the program ends
  // without waiting for it. Everything the user did is on record already.
  if (secure_tokens::calls_under_way()) {
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

}  // namespace tv
