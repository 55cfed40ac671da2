// Recovering the chat link from a pop-out label, and closing a link's
// pop-outs. The label is the only tie between a window and its workspace, so
// these rules decide what a pop-out window may touch.
#include <algorithm>

#include "popout.hpp"

namespace popout {

namespace {
bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
}  // namespace

bool is_object_id(std::string_view text) {
  return text.size() == 24 && std::all_of(text.begin(), text.end(), is_hex);
}

std::optional<std::string> link_of_label(std::string_view label) {
  if (!label.starts_with(kLabelPrefix)) return std::nullopt;
  auto rest = label.substr(kLabelPrefix.size());
  auto dash = rest.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto link = rest.substr(0, dash);
  if (!valid_link_code(link) || !is_object_id(rest.substr(dash + 1))) return std::nullopt;
  return std::string(link);
}

std::size_t close_for_link(fw::App& app, const std::string& link_code) {
  std::size_t asked = 0;
  for (const auto& label : open_labels(app)) {
    auto link = link_of_label(label);
    if (!link || *link != link_code) continue;
    auto* window = app.get_window(label);
    if (window && window->close().ok()) ++asked;
  }
  return asked;
}

}  // namespace popout
