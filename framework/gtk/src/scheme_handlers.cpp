// The page scheme (app://localhost, the embedded pages under their policy) and
// the command channel (ipc://localhost/<command key>).
#include <libsoup/soup.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app_impl.hpp"
#include "fw/channel.hpp"
#include "fw/limits.hpp"

namespace fw {

namespace {

void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type, std::string body,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  auto* copy = new std::string(std::move(body));
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      copy->data(), copy->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, copy);
  g_autoptr(GInputStream) input = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(input, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// ---- app:// ----------------------------------------------------------------

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<AppImpl*>(data);
  try {
    const char* path = webkit_uri_scheme_request_get_path(request);
    const auto& ctx = app->context();
    std::optional<ServedAsset> asset;
    if (ctx.assets) asset = ctx.assets->serve(path ? path : "/", ctx.content_security_policy);
    if (!asset) {
      g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, error);
      return;
    }
    if (asset->mime_type == "text/css") asset->bytes = app->served_stylesheet(asset->key, std::move(asset->bytes));
    std::vector<std::pair<std::string, std::string>> headers;
    if (asset->csp) headers.emplace_back("Content-Security-Policy", *asset->csp);
    finish(request, 200, asset->mime_type, std::move(asset->bytes), headers);
  } catch (const std::exception& e) {
    g_autoptr(GError) error = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "%s", e.what());
    webkit_uri_scheme_request_finish_error(request, error);
  }
}

// ---- ipc:// ----------------------------------------------------------------

const std::vector<std::pair<std::string, std::string>>& cors_headers() {
  static const std::vector<std::pair<std::string, std::string>> headers = {
      {"Access-Control-Allow-Origin", std::string(channel::kPageOrigin)},
      {"Cache-Control", "no-store"},
  };
  return headers;
}

void refuse(WebKitURISchemeRequest* request, int status, const std::string& text) {
  // A refusal may quote what the page sent; bytes that are not UTF-8 are
  // replaced rather than failing the reply.
  finish(request, status, "application/json",
         nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), cors_headers());
}

std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
  g_autoptr(GInputStream) body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return std::string();
  std::string out;
  char buffer[16384];
  for (;;) {
    g_autoptr(GError) error = nullptr;
    gssize n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, &error);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > limits::kCommandBody) return std::nullopt;
  }
  return out;
}

#ifdef FW_TEST_HOOKS
// Start-up benchmark: the commands that the context's bench-commands variable
// names (separated by commas) print "command <name> <arrived> <answered>" on
// stderr, both in milliseconds on the monotonic clock, so that a driver can
// place a page's command calls on its own time line.
bool bench_marked(const AppImpl& app, std::string_view command) {
  static const std::string names = [&app] {
    const std::string& variable = app.context().bench_commands_variable;
    const char* value = variable.empty() ? nullptr : std::getenv(variable.c_str());
    return value && *value ? "," + std::string(value) + "," : std::string();
  }();
  return !names.empty() && names.find("," + std::string(command) + ",") != std::string::npos;
}
#endif

void on_command_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<AppImpl*>(data);
  const gint64 arrived = g_get_monotonic_time();
  try {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    // Refuse before anything runs: only our own pages may call.
    if (auto refusal =
            channel::gate(method ? method : "", origin ? std::optional<std::string_view>(origin) : std::nullopt)) {
      return refuse(request, refusal->status, refusal->text);
    }
    auto key = channel::command_key(webkit_uri_scheme_request_get_path(request) ?: "");
    if (!key) return refuse(request, 400, "invalid command name");

    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    WindowImpl* window = view ? app->window_for_view(view) : nullptr;
    if (!window) return refuse(request, 403, "unknown caller");

    Invoke call;
    call.command = *key;
    call.window_label = window->label();
    call.webview_label = window->label();
    call.app = app;

    const auto verdict = acl::check(app->context().acl, call.command,
                                    acl::Caller{call.window_label, call.webview_label, true, channel::kPageOrigin});
    if (!verdict) return refuse(request, 400, acl::refusal_text(call.command));

    auto body = read_body(request);
    if (!body) return refuse(request, 400, "the request body could not be read");
    const char* content_type = headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
    if (content_type && g_ascii_strcasecmp(content_type, "application/json") != 0) {
      call.raw_body = true;
      call.args = nlohmann::json::object();
    } else if (!body->empty()) {
      auto args = limits::parse_json(*body);
      if (!args) return refuse(request, 400, "the arguments are " + args.error());
      call.args = std::move(*args);
    }

    // Empty unless the start-up benchmark marks this command.
    std::string marked;
#ifdef FW_TEST_HOOKS
    if (bench_marked(*app, call.command)) marked = call.command;
#endif
    g_object_ref(request);
    call.responder =
        Responder([app, request, marked = std::move(marked), arrived](bool ok, nlohmann::ordered_json value) {
          auto reply = [request, ok, value = std::move(value), marked, arrived] {
            std::string text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
            finish(request, ok ? 200 : 400, "application/json", std::move(text), cors_headers());
            g_object_unref(request);
#ifdef FW_TEST_HOOKS
            if (!marked.empty()) {
              std::fprintf(stderr, "command %s %.3f %.3f\n", marked.c_str(), static_cast<double>(arrived) / 1000.0,
                           static_cast<double>(g_get_monotonic_time()) / 1000.0);
              std::fflush(stderr);
            }
#endif
          };
          // Most commands answer inside the dispatch, on the main thread: reply
          // at once rather than by another trip through the main loop. Task
          // replies from the worker pool are handed to the main loop.
          if (g_main_context_is_owner(g_main_context_default())) reply();
          else app->run_on_main(std::move(reply));
        });
    app->route(call);
  } catch (const std::exception& e) {
    refuse(request, 500, std::string("internal error: ") + e.what());
  }
}

}  // namespace

void register_schemes(AppImpl& app, WebKitWebContext* context) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_web_context_register_uri_scheme(context, "app", &on_page_request, &app, nullptr);
  // Deliberately not registered as secure: a remote https frame is then kept
  // out by mixed-content blocking as well as by the origin check.
  webkit_web_context_register_uri_scheme(context, "ipc", &on_command_request, &app, nullptr);
}

}  // namespace fw
