// The floor of the start-up benchmark: the least a GTK 3 + WebKitGTK program
// has to do to show the main page the way Tarnivelle does. One web context
// with a persistent data directory, the "app" scheme serving the built page
// files from a folder (HTML pages under the given content-security policy),
// one undecorated, centred 1200x800 window. With TV_BENCH_FIRST_PAINT=1 it
// prints "first-paint <monotonic ms>" on stderr for the first frame painted
// after the page finished loading, exactly as the program's test build does.
//
// It also answers the command channel's scheme (ipc://localhost/…) at once
// with a fixed JSON string, the least any command can cost; on SIGUSR1 it runs
// the script in the file TV_BENCH_SCRIPT names as the body of an async
// function in the page and prints "script-result <json>" (or "script-error
// <text>") on stderr, so that the driver can time the same calls against both
// programs.
//
// On SIGUSR2 it opens one more window (same web context, the engine's
// defaults) for every line "<page> <width> <height>" of the file
// TV_BENCH_WINDOWS names, and prints "window-loaded <page>" on stderr once
// each has finished loading, so that the program's pop-outs and mini window
// can be compared with as many bare windows showing the same pages.
//
// With a third argument the one window shows that address instead of the
// main page: the service's chat page, for the measurement that ends when the
// chat has loaded.
//
// Usage: tv_floor <page folder> <content-security policy> [<address>]
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

namespace {

struct Pages {
  std::string folder;
  std::string policy;
};

const char* content_type_for(std::string_view path) {
  auto ends = [&](std::string_view ext) {
    return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".json")) return "application/json";
  if (ends(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* pages = static_cast<const Pages*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request) ?: "/";
  if (path.empty() || path == "/") path = "/index.html";
  char* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  // Paths with ".." are refused by WebKit's URL normalisation before they get
  // here; the floor serves nothing but the page folder either way.
  if (path.find("..") != std::string::npos ||
      !g_file_get_contents((pages->folder + path).c_str(), &contents, &length, &error)) {
    if (!error) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new_take(contents, length);
  GInputStream* input = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(input, static_cast<gint64>(length));
  g_bytes_unref(bytes);
  g_object_unref(input);
  const char* type = content_type_for(path);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (std::string_view(type) == "text/html")
    soup_message_headers_append(headers, "Content-Security-Policy", pages->policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// The command channel of the floor: every POST from the page origin gets the
// same reply, with the headers the page needs to read it.
void on_command_request(WebKitURISchemeRequest* request, gpointer) {
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    char buffer[4096];
    while (g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr) > 0) {}
    g_object_unref(body);
  }
  static const char kReply[] = "\"floor\"";
  GInputStream* input = g_memory_input_stream_new_from_data(kReply, sizeof kReply - 1, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(input, sizeof kReply - 1);
  g_object_unref(input);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "app://localhost");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void on_script_done(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    std::fprintf(stderr, "script-error %s\n", error ? error->message : "failed");
    g_clear_error(&error);
  } else {
    g_autofree char* json = jsc_value_to_json(value, 0);
    std::fprintf(stderr, "script-result %s\n", json ? json : "null");
    g_object_unref(value);
  }
  std::fflush(stderr);
}

gboolean on_run_script(gpointer view) {
  const char* file = std::getenv("TV_BENCH_SCRIPT");
  g_autofree char* script = nullptr;
  GError* error = nullptr;
  if (!file || !g_file_get_contents(file, &script, nullptr, &error)) {
    std::fprintf(stderr, "script-error %s\n", error ? error->message : "TV_BENCH_SCRIPT is not set");
    std::fflush(stderr);
    g_clear_error(&error);
    return G_SOURCE_CONTINUE;
  }
  webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view), script, -1, nullptr, nullptr, nullptr, nullptr,
                                                 &on_script_done, nullptr);
  return G_SOURCE_CONTINUE;
}

void on_after_paint(GdkFrameClock* clock, gpointer tag) {
  std::fprintf(stderr, "first-paint %.3f\n", static_cast<double>(g_get_monotonic_time()) / 1000.0);
  std::fflush(stderr);
  g_signal_handlers_disconnect_by_data(clock, tag);
}

gboolean on_tick(GtkWidget* view, GdkFrameClock* clock, gpointer) {
  static char tag;
  g_signal_connect(clock, "after-paint", G_CALLBACK(&on_after_paint), &tag);
  gtk_widget_queue_draw(view);
  return G_SOURCE_REMOVE;
}

void on_extra_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::fprintf(stderr, "window-loaded %s\n", webkit_web_view_get_uri(view));
  std::fflush(stderr);
}

GtkWidget* open_window(WebKitWebContext* context, const char* uri, int width, int height) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  gtk_widget_show_all(window);
  return view;
}

gboolean on_open_windows(gpointer context) {
  const char* file = std::getenv("TV_BENCH_WINDOWS");
  g_autofree char* list = nullptr;
  if (!file || !g_file_get_contents(file, &list, nullptr, nullptr)) {
    std::fprintf(stderr, "window-error TV_BENCH_WINDOWS names no readable file\n");
    std::fflush(stderr);
    return G_SOURCE_CONTINUE;
  }
  std::istringstream lines(list);
  std::string uri;
  int width = 0, height = 0;
  while (lines >> uri >> width >> height) {
    GtkWidget* view = open_window(WEBKIT_WEB_CONTEXT(context), uri.c_str(), width, height);
    g_signal_connect(view, "load-changed", G_CALLBACK(&on_extra_loaded), nullptr);
  }
  return G_SOURCE_CONTINUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  static bool armed = false;
  const char* bench = std::getenv("TV_BENCH_FIRST_PAINT");
  if (event != WEBKIT_LOAD_FINISHED || armed || !bench || std::string_view(bench) != "1") return;
  armed = true;
  gtk_widget_add_tick_callback(GTK_WIDGET(view), &on_tick, nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s <page folder> <content-security policy> [<address>]\n", argv[0]);
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  Pages pages{argv[1], argv[2]};

  g_autofree char* data_dir = g_build_filename(g_get_user_data_dir(), "tv-floor", "webview", nullptr);
  g_autofree char* cache_dir = g_build_filename(g_get_user_cache_dir(), "tv-floor", "webview", nullptr);
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "app");
  webkit_web_context_register_uri_scheme(context, "app", &on_page_request, &pages, nullptr);
  webkit_web_context_register_uri_scheme(context, "ipc", &on_command_request, nullptr, nullptr);

  GtkWidget* view = open_window(context, argc == 4 ? argv[3] : "app://localhost/index.html", 1200, 800);
  g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), nullptr);
  g_signal_connect(gtk_widget_get_toplevel(view), "destroy", G_CALLBACK(&gtk_main_quit), nullptr);
  g_unix_signal_add(SIGUSR1, &on_run_script, view);
  g_unix_signal_add(SIGUSR2, &on_open_windows, context);

  gtk_main();
  g_object_unref(context);
  return 0;
}
