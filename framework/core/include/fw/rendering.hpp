// How the web views draw: with the engine's GL compositing (its default) or
// without it. Without a GPU the engine's GL path runs on a software
// rasteriser, which costs every web process tens of megabytes and keeps
// processors busy while anything moves; plain software drawing is lighter
// and loses no feature (WebGL still gets a context). With a GPU the engine's
// default stays.
//
// The decision is a pure function of what the machine offers, so that it is
// table-tested; probe() reads those facts from the system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fw::rendering {

struct Facts {
  // The override's value, when it is set ("on"/"1"/"true" forces the GL
  // path, "off"/"0"/"false" forces it off; anything else is ignored).
  std::optional<std::string> forced;
  // A render node under /dev/dri that this process may open read-write.
  bool render_node = false;
  // The kernel driver of that node ("i915", "amdgpu", "vgem", …), if known.
  std::string render_driver;
  // The GL library is told to rasterise in software (LIBGL_ALWAYS_SOFTWARE,
  // GALLIUM_DRIVER=llvmpipe/softpipe).
  bool software_gl = false;
};

struct Choice {
  bool gl_compositing = true;  // false: the web views draw without GL compositing
  std::string reason;          // one line for the session log
};

Choice choose(const Facts& facts);

// Whether an override value reads as on, as off, or as neither.
std::optional<bool> parse_switch(std::string_view value);

// Reads the facts from /dev/dri, /sys/class/drm and the environment;
// `forced` is the override's value (null when it is not set).
Facts probe(const char* forced);

}  // namespace fw::rendering
