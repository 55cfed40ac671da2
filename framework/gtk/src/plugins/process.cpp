// exit and restart for the pages.
#include "fw/plugin_rules.hpp"
#include "fw/plugins/plugins.hpp"

namespace fw {

bool ProcessPlugin::handle(App& app, const std::string& command, Invoke& call) {
  if (command == "exit") {
    auto code = rules::parse_exit_code(call.args);
    if (!code) {
      call.responder.reject(code.error());
      return true;
    }
    call.responder.resolve(nullptr);
    app.exit(*code);
    return true;
  }
  if (command == "restart") {
    // Give the single-instance name up first, or the relaunched program would
    // find it taken and hand its arguments to this dying one.
    if (auto* single = app.plugin<SingleInstancePlugin>()) single->release();
    call.responder.resolve(nullptr);
    app.exit(0, /*relaunch=*/true);
    return true;
  }
  return false;
}

}  // namespace fw
