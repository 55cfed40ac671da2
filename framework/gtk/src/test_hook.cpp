// Script hook for the end-to-end tests. Compiled only into test builds
// (FW_TEST_HOOKS); the program that users run has no such entry point.
//
// With the variable named by Context::test_hook_variable set to a socket
// path, the program listens on that
// Unix socket (mode 0600) for one JSON request per line:
//   {"id":1,"window":"main","script":"return await …"}  -> runs the script as
//       the body of an async function in that window's page
//   {"id":2,"windows":true}                             -> lists the windows
// and answers {"id":…,"ok":true,"value":…} or {"id":…,"ok":false,"error":"…"}.
#ifdef FW_TEST_HOOKS

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app_impl.hpp"
#include "fw/gobject_ptr.hpp"

namespace fw {

namespace {

// Each accepted client gets one of these. refs starts at 1 for the read loop and rises by one for
// each script still running, so the struct outlives a closed stream until every pending script has
// replied.
struct Connection {
  AppImpl* app;
  GObjectPtr<GSocketConnection> socket;
  GObjectPtr<GDataInputStream> input;
  int refs = 1;
};

// The read loop drops its reference when the stream closes, and each finished script drops one;
// whichever comes last frees the connection.
void unref(Connection* c) {
  if (--c->refs > 0) return;
  delete c;
}

// Writes one JSON line synchronously on the main loop and ignores write errors. Non-UTF-8 text is
// replaced so that the dump cannot throw.
void reply(Connection* c, const nlohmann::json& message) {
  const std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(c->socket.get()));
  g_output_stream_write_all(out, line.data(), line.size(), nullptr, nullptr, nullptr);
}

// Carries the connection and the caller's id through the asynchronous script call. on_script_done
// owns it and deletes it.
struct ScriptCall {
  Connection* connection;
  nlohmann::json id;
};

// An undefined result, or one whose JSON text does not parse back, is answered as a null value
// rather than as an error.
void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<ScriptCall*>(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    reply(call->connection, {{"id", call->id}, {"ok", false}, {"error", error ? error->message : "failed"}});
  } else {
    nlohmann::json out = nullptr;
    if (!jsc_value_is_undefined(value)) {
      g_autofree char* text = jsc_value_to_json(value, 0);
      if (text) out = nlohmann::json::parse(text, nullptr, false);
      if (out.is_discarded()) out = nullptr;
    }
    reply(call->connection, {{"id", call->id}, {"ok", true}, {"value", out}});
  }
  unref(call->connection);
  delete call;
}

// A request that is not an object gets an error with a null id. A wrongly typed member makes
// value() throw, and on_line answers that. If the script is missing, an empty body runs. If the
// window is missing, "main" is used.
void handle_line(Connection* c, const std::string& line) {
  auto request = nlohmann::json::parse(line, nullptr, false);
  if (!request.is_object()) return reply(c, {{"id", nullptr}, {"ok", false}, {"error", "bad request"}});
  const nlohmann::json id = request.value("id", nlohmann::json());
  if (request.value("windows", false)) {
    nlohmann::json list = nlohmann::json::array();
    for (Window* w : c->app->windows()) {
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->native_window()));
      // Off X11 no window id exists, so 0 is reported.
      unsigned long xid = (gdk && GDK_IS_X11_WINDOW(gdk)) ? gdk_x11_window_get_xid(gdk) : 0;
      list.push_back({{"label", w->label()}, {"visible", w->is_visible()}, {"xid", xid}});
    }
    return reply(c, {{"id", id}, {"ok", true}, {"value", list}});
  }
  const std::string label = request.value("window", std::string("main"));
  const std::string script = request.value("script", std::string());
  Window* window = c->app->get_window(label);
  if (!window) return reply(c, {{"id", id}, {"ok", false}, {"error", "no window " + label}});
  // This reference is taken before the asynchronous call and released in on_script_done, after its
  // reply is written.
  ++c->refs;
  webkit_web_view_call_async_javascript_function(window->webview(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                                 nullptr, &on_script_done, new ScriptCall{c, id});
}

void read_next(Connection* c);

// Lines on one connection are read one at a time, but scripts may finish out of order; the id
// pairs each reply with its request.
void on_line(GObject* source, GAsyncResult* result, gpointer data) {
  auto* c = static_cast<Connection*>(data);
  gsize length = 0;
  g_autofree char* line =
      g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
  // A null line means end of stream or a read error. Either way no further read is queued.
  if (!line) return unref(c);  // closed
  try {
    handle_line(c, line);
  } catch (...) {
    reply(c, {{"id", nullptr}, {"ok", false}, {"error", "internal error"}});
  }
  read_next(c);
}

void read_next(Connection* c) {
  g_data_input_stream_read_line_async(c->input.get(), G_PRIORITY_DEFAULT, nullptr, &on_line, c);
}

// The extra reference keeps the socket alive beyond this handler. Returning TRUE claims the
// connection.
gboolean on_incoming(GSocketService*, GSocketConnection* socket, GObject*, gpointer data) {
  auto* c = new Connection{
      static_cast<AppImpl*>(data), GObjectPtr<GSocketConnection>(G_SOCKET_CONNECTION(g_object_ref(socket))),
      GObjectPtr<GDataInputStream>(g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(socket))))};
  read_next(c);
  return TRUE;
}

}  // namespace

// Does nothing when the variable is unset or empty.
void start_test_hook(AppImpl& app) {
  const std::string& variable = app.context().test_hook_variable;
  const char* path = variable.empty() ? nullptr : std::getenv(variable.c_str());
  if (!path || !*path) return;
  ::unlink(path);
  GSocketService* service = g_socket_service_new();
  g_autoptr(GSocketAddress) address = g_unix_socket_address_new(path);
  g_autoptr(GError) error = nullptr;
  // The tight umask makes the socket file owner-only from the moment it is created, not just after
  // the chmod below.
  const mode_t old_mask = ::umask(0077);
  const bool bound = g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                                   G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
  ::umask(old_mask);
  if (!bound) {
    std::fprintf(stderr, "[test-hook] cannot listen on %s: %s\n", path, error->message);
    g_object_unref(service);
    return;
  }
  ::chmod(path, 0600);
  // The service is never unreferenced after this point, so its handler and &app stay in use until
  // exit.
  g_signal_connect(service, "incoming", G_CALLBACK(&on_incoming), &app);
  g_socket_service_start(service);
  // Lives as long as the process.
}

}  // namespace fw

#endif  // FW_TEST_HOOKS
