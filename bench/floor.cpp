// The floor of the start-up benchmark: the smallest WebKitGTK program that
// shows the same page as ours. One window, one web view, a page scheme that
// serves the built page folder as it is, and nothing else: no configuration
// thread, no plugins, no bus, no policy, no command channel.
//
// Usage: floor <page folder>
// Prints "first-paint <epoch ms>" once the page has painted its first content.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Set from `argv[1]` before the page loads. `serve` prepends it to each requested path.
std::string g_root;

// Matches on the path's suffix, so "/app.js" gives "text/javascript". Any other suffix, such as
// ".json", falls back to "application/octet-stream".
const char* mime_for(const std::string& path) {
  auto ends = [&](const char* ext) {
    std::string e(ext);
    return path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  return "application/octet-stream";
}

// An empty path, "/", any path containing "..", and any file that cannot be opened are all
// answered with index.html.
void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  if (path.find("..") != std::string::npos) path = "/index.html";
  std::ifstream in(g_root + path, std::ios::binary);
  if (!in) {
    path = "/index.html";
    in.open(g_root + path, std::ios::binary);
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string bytes = buffer.str();
  // The copy made by `g_memdup2` belongs to the stream, which releases it with `g_free`. That copy
  // outlives `bytes`, which is destroyed on return.
  GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(bytes.data(), bytes.size()),
                                                              static_cast<gssize>(bytes.size()), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes.size()), mime_for(path));
  // Drops only this function's reference to the stream.
  g_object_unref(stream);
}

// Evaluates to the epoch time in ms of the first contentful paint (timeOrigin plus startTime).
// Without that entry it uses the first paint entry, and 0 when neither exists yet.
constexpr const char* kFirstPaint =
    "(() => { const e = performance.getEntriesByName('first-contentful-paint')[0] ||"
    " performance.getEntriesByType('paint')[0]; return e ? performance.timeOrigin + e.startTime : 0; })()";

// Declared ahead because `poll_paint` and `on_result` schedule each other.
void on_result(GObject* source, GAsyncResult* result, gpointer);

// Returning `G_SOURCE_REMOVE` makes each timeout fire only once; `on_result` decides whether to
// poll again.
gboolean poll_paint(gpointer view) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), kFirstPaint, -1, nullptr, nullptr, nullptr, on_result,
                                      nullptr);
  return G_SOURCE_REMOVE;
}

// A failed evaluation or a result of 0 schedules another poll 10 ms later. The first positive
// value is printed and polling stops.
void on_result(GObject* source, GAsyncResult* result, gpointer) {
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  double ms = value ? jsc_value_to_double(value) : 0;
  if (value) g_object_unref(value);
  if (ms > 0) {
    std::printf("first-paint %.3f\n", ms);
    std::fflush(stdout);
    return;
  }
  g_timeout_add(10, poll_paint, source);
}

// Polling starts each time the view reports a finished load.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) poll_paint(view);
}

}  // namespace

int main(int argc, char** argv) {
  // Any argument count other than one folder exits with status 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: floor <page folder>\n");
    return 2;
  }
  g_root = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  // Closing the window ends `gtk_main`, so `main` returns 0.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
