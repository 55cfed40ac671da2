// Deep links: the program's own command line at set-up, and the command lines
// of later launches handed over by the single-instance plugin.
#include <fstream>
#include <sstream>

#include "fw/plugin_rules.hpp"
#include "fw/plugins/plugins.hpp"

namespace fw {

Result<void> DeepLinkPlugin::setup(App& app, const nlohmann::json& config) {
  std::lock_guard lock(mutex_);
  schemes_ = rules::deep_link_schemes(config);
  if (auto link = rules::deep_link_from_args(app.args(), schemes_)) current_ = std::vector<std::string>{*link};
  return ok();
}

void DeepLinkPlugin::handle_args(App& app, const std::vector<std::string>& argv) {
  std::optional<std::string> link;
  {
    std::lock_guard lock(mutex_);
    link = rules::deep_link_from_args(argv, schemes_);
    if (!link) return;
    current_ = std::vector<std::string>{*link};
  }
  app.emit(std::string(kNewUrlEvent), nlohmann::json::array({*link}));
}

std::optional<std::vector<std::string>> DeepLinkPlugin::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

bool DeepLinkPlugin::handle(App&, const std::string& command, Invoke& call) {
  if (command != "get_current") return false;
  auto links = current();
  call.responder.resolve(links ? nlohmann::json(*links) : nlohmann::json(nullptr));
  return true;
}

}  // namespace fw
