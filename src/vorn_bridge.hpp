// The call feature's native side. Calls run inside the chat service's own web
// application; on this platform the native side has nothing to do for them,
// and media access is decided by the web view permission policy instead.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "fw/ts_type.hpp"

namespace vorn_bridge {

// The permission states the call feature asks about. Written as JSON with its
// members in the order mic, cam, screen.
struct VornPermissions {
  std::string mic;
  std::string cam;
  std::string screen;
};

void to_json(nlohmann::ordered_json& json, const VornPermissions& permissions);

// Handler of "request_vorn_permission" (runs as a task): `kind` is read but
// not looked at; the answer is always true. Any thread.
bool request_vorn_permission(const std::string& kind);

}  // namespace vorn_bridge

namespace fw {
template <>
struct TsType<vorn_bridge::VornPermissions> {
  static std::string name() { return "VornPermissions"; }
  static constexpr std::string_view declaration = R"(export interface VornPermissions {
  mic: string;
  cam: string;
  screen: string;
})";
};
}  // namespace fw
