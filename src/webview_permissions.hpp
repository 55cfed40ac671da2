// The media settings and the permission policy of every web view.
//
// Our pages embed the chat service, which holds calls: it needs the
// microphone, the camera, screen capture and encrypted media. Those requests
// are granted without a prompt, but only while the web view's top-level page
// is one of the program's own (app://localhost); every other kind of request
// (location, notifications, pointer lock, …) is refused.
#pragma once

typedef struct _WebKitWebView WebKitWebView;

namespace webview_permissions {

// Applies the media settings and, the first time for a web view, connects the
// permission handler. Safe to call on every page load: later calls only apply
// the settings again. Main thread.
void install(WebKitWebView* view);

}  // namespace webview_permissions
