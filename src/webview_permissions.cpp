#include "webview_permissions.hpp"

#include <webkit2/webkit2.h>

#include <string_view>

namespace webview_permissions {

namespace {

constexpr const char* kInstalledKey = "tv-permission-policy";
constexpr std::string_view kPageOrigin = "app://localhost";

// The top-level page must be one of ours: a request raised while the view
// shows anything else (an error page, a page it was navigated to) is refused.
bool shows_our_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri) return false;
  std::string_view page(uri);
  if (!page.starts_with(kPageOrigin)) return false;
  auto rest = page.substr(kPageOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// The kinds a call needs: microphone, camera and screen capture (user media),
// the device list that lets the call pick among them, and the key systems of
// encrypted media.
bool is_call_request(WebKitPermissionRequest* request) {
  return WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) || WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request) ||
         WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request);
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  // Every request is answered here, one way or the other, so none is left
  // waiting and no later handler or engine default decides instead.
  if (is_call_request(request) && shows_our_page(view)) webkit_permission_request_allow(request);
  else webkit_permission_request_deny(request);
  return TRUE;
}

void apply_settings(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  if (!settings) return;
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_mediasource(settings, TRUE);
  webkit_settings_set_enable_encrypted_media(settings, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_media_playback_allows_inline(settings, TRUE);
  webkit_settings_set_enable_webrtc(settings, TRUE);
}

}  // namespace

void install(WebKitWebView* view) {
  if (!view || !WEBKIT_IS_WEB_VIEW(view)) return;
  apply_settings(view);
  if (g_object_get_data(G_OBJECT(view), kInstalledKey)) return;
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_object_set_data(G_OBJECT(view), kInstalledKey, GINT_TO_POINTER(1));
}

}  // namespace webview_permissions
