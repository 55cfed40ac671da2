// The program's own command line, read from /proc so that plugins need not be
// handed argv by start-up.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fw/plugin_rules.hpp"

namespace fw::detail {

inline std::vector<std::string> own_argv() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream raw;
  raw << in.rdbuf();
  return rules::split_cmdline(raw.str());
}

}  // namespace fw::detail
