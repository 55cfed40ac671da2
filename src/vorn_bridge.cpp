/*
 * Writes the call feature's permission states as ordered JSON and answers every permission request
 * with a grant.
 */
#include "vorn_bridge.hpp"

namespace vorn_bridge {

void to_json(nlohmann::ordered_json& json, const VornPermissions& permissions) {
  // Resetting to an empty object drops whatever the JSON held before; ordered_json then keeps the
  // insertion order below.
  json = nlohmann::ordered_json::object();
  json["mic"] = permissions.mic;
  json["cam"] = permissions.cam;
  json["screen"] = permissions.screen;
}

bool request_vorn_permission(const std::string& kind) {
  (void)kind;
  return true;
}

}  // namespace vorn_bridge
