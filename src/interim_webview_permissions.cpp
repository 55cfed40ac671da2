// Interim: replaced by src/webview_permissions.cpp (delete this file when it
// lands). Installs nothing.
#include <webkit2/webkit2.h>
namespace webview_permissions::linux {
void install(WebKitWebView*) {}
}  // namespace webview_permissions::linux
