// The labels of the program's windows. A label is a window's identity: the
// permission table grants by it, events and ownership checks go by it, and
// a pop-out carries its workspace and conversation in it.
#pragma once

#include <string_view>

namespace tv::labels {

inline constexpr std::string_view kMain = "main";
inline constexpr std::string_view kWidget = "widget";
// A pop-out is "popout-" + workspace id + "-" + conversation id.
inline constexpr std::string_view kPopoutPrefix = "popout-";

}  // namespace tv::labels
