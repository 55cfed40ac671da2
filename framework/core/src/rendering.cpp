/*
 * Decides whether web views composite with GL. probe gathers the facts: readable and writable
 * render nodes under /dev/dri, their kernel drivers from sysfs, and the environment variables that
 * push GL into software. choose turns those facts into an on/off decision with a sentence that
 * explains it. A forced value that parses as a switch overrides every probed fact.
 */
#include "fw/rendering.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "fw/text.hpp"

namespace fw::rendering {

namespace {

// Kernel drivers that offer a render node but no GL of their own: the GL
// library falls back to its software rasteriser on them.
bool software_driver(std::string_view driver) {
  constexpr std::array<std::string_view, 3> kSoftware{"vgem", "vkms", "simpledrm"};
  return std::find(kSoftware.begin(), kSoftware.end(), driver) != kSoftware.end();
}

// Null, empty and "0" count as false. Any other text counts as true, even "no".
bool truthy(const char* value) { return value && *value && std::string_view(value) != "0"; }

}  // namespace

std::optional<bool> parse_switch(std::string_view value) {
  const std::string v = text::ascii_lower(value);
  if (v == "on" || v == "1" || v == "true" || v == "yes") return true;
  if (v == "off" || v == "0" || v == "false" || v == "no") return false;
  return std::nullopt;
}

Choice choose(const Facts& facts) {
  if (facts.forced) {
    // A forced value that does not parse is ignored, and the probed facts decide.
    if (auto on = parse_switch(*facts.forced)) {
      return {*on, *on ? "GL compositing on (forced)" : "GL compositing off (forced)"};
    }
  }
  if (!facts.render_node) return {false, "GL compositing off: no usable render node, drawing would be software"};
  if (software_driver(facts.render_driver))
    return {false, "GL compositing off: the render node's driver " + facts.render_driver + " has no GL"};
  if (facts.software_gl) return {false, "GL compositing off: GL is set to rasterise in software"};
  return {true, "GL compositing on: engine default with the render node" +
                    (facts.render_driver.empty() ? std::string() : " (" + facts.render_driver + ")")};
}

Facts probe(const char* forced) {
  Facts facts;
  if (forced) facts.forced = forced;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    const std::string name = entry.path().filename().string();
    // Only "renderD*" nodes that this process may both read and write count. Card nodes and
    // inaccessible nodes are skipped.
    if (name.rfind("renderD", 0) != 0 || ::access(entry.path().c_str(), R_OK | W_OK) != 0) continue;
    facts.render_node = true;
    std::error_code link_ec;
    const auto driver =
        std::filesystem::read_symlink(std::filesystem::path("/sys/class/drm") / name / "device/driver", link_ec);
    // If the driver link cannot be read, the driver stays empty. choose then treats the node as
    // one with GL of its own, and probe stops scanning.
    facts.render_driver = link_ec ? std::string() : driver.filename().string();
    // One node with a driver of its own is enough to draw with.
    if (!software_driver(facts.render_driver)) break;
  }
  const char* gallium = std::getenv("GALLIUM_DRIVER");
  const std::string g = gallium ? text::ascii_lower(gallium) : std::string();
  facts.software_gl =
      truthy(std::getenv("LIBGL_ALWAYS_SOFTWARE")) || g == "llvmpipe" || g == "softpipe" || g == "swrast";
  return facts;
}

}  // namespace fw::rendering
