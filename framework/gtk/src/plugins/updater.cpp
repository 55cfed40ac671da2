// Update checks with no update source: a check never finds anything, and
// nothing is ever downloaded or run.
#include "fw/plugins/plugins.hpp"

namespace fw {

bool UpdaterPlugin::handle(App&, const std::string& command, Invoke& call) {
  if (command == "check") {
    call.responder.resolve(nullptr);
    return true;
  }
  if (command == "download" || command == "install" || command == "download_and_install") {
    call.responder.reject("no update source is configured");
    return true;
  }
  return false;
}

}  // namespace fw
