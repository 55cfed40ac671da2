// Interim plugins: registered, set up, serving nothing yet.
#include "fw/plugins/plugins.hpp"

namespace fw {
// SingleInstancePlugin keeps no state; setup succeeds without touching the bus, so every launch
// runs as its own instance and release has nothing to give up.
struct SingleInstancePlugin::Impl {};
SingleInstancePlugin::SingleInstancePlugin(Callback) {}
SingleInstancePlugin::~SingleInstancePlugin() = default;
Result<void> SingleInstancePlugin::setup(App&, const nlohmann::json&) { return ok(); }
void SingleInstancePlugin::release() {}
Result<void> DeepLinkPlugin::setup(App&, const nlohmann::json&) { return ok(); }
// Returning false leaves every command unclaimed by this plugin; handle_args ignores the arguments
// and current reports no link.
bool DeepLinkPlugin::handle(App&, const std::string&, Invoke&) { return false; }
void DeepLinkPlugin::handle_args(App&, const std::vector<std::string>&) {}
std::optional<std::vector<std::string>> DeepLinkPlugin::current() const { return std::nullopt; }
struct NotificationPlugin::Impl {};
NotificationPlugin::NotificationPlugin() = default;
NotificationPlugin::~NotificationPlugin() = default;
bool NotificationPlugin::handle(App&, const std::string&, Invoke&) { return false; }
// The caller is answered at once, on its own thread, with a failure; title and body are ignored.
void NotificationPlugin::notify(const std::string&, const std::string&, std::function<void(Result<void>)> done) {
  done(fail("no notification service"));
}
bool OpenerPlugin::handle(App&, const std::string&, Invoke&) { return false; }
void OpenerPlugin::on_webview_created(App&, Window&) {}
// Every URL fails with the same message, whatever it is.
Result<void> OpenerPlugin::open_detached(const std::string&) { return fail("no opener"); }
// Updater, process and store plugins claim no command: each handle returns false.
bool UpdaterPlugin::handle(App&, const std::string&, Invoke&) { return false; }
bool ProcessPlugin::handle(App&, const std::string&, Invoke&) { return false; }
bool StorePlugin::handle(App&, const std::string&, Invoke&) { return false; }
}  // namespace fw
