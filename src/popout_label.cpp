#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fw/app.hpp"
#include "fw/text.hpp"
#include "popout.hpp"

namespace popout {

namespace {

// Queues a close request for the window with this label. The window is looked
// up again when the request runs, so a window destroyed meanwhile is skipped.
void queue_close(fw::App& app, std::string label) {
  app.run_on_main([&app, label = std::move(label)] {
    try {
      if (auto* window = app.get_window(label)) (void)window->close();
    } catch (...) {
      // A request that cannot be carried out is dropped.
    }
  });
}

}  // namespace

bool is_object_id(std::string_view text) {
  if (text.size() != 24) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return fw::text::hex_value(c) >= 0; });
}

std::optional<std::string> workspace_of_label(std::string_view label) {
  if (!label.starts_with(tv::labels::kPopoutPrefix)) return std::nullopt;
  std::string_view rest = label.substr(tv::labels::kPopoutPrefix.size());
  auto dash = rest.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view id = rest.substr(0, dash);
  if (!valid_link_code(id) || !is_object_id(rest.substr(dash + 1))) return std::nullopt;
  return std::string(id);
}

std::string log_name(std::string_view label) {
  if (!label.starts_with(tv::labels::kPopoutPrefix)) return std::string(label);
  auto id = workspace_of_label(label);
  return "popout:" + id.value_or("");
}

std::size_t close_for_workspace(fw::App& app, const std::string& workspace_id) {
  std::size_t sent = 0;
  try {
    std::vector<std::string> labels;
    for (auto* window : app.windows()) {
      if (!window) continue;
      auto id = workspace_of_label(window->label());
      if (id && *id == workspace_id) labels.push_back(window->label());
    }
    for (auto& label : labels) {
      queue_close(app, std::move(label));
      ++sent;
    }
  } catch (...) {
    std::fprintf(stderr, "[popout] closing the windows of a workspace failed\n");
  }
  return sent;
}

}  // namespace popout
