#include "fw/limits.hpp"

namespace fw::limits {

Result<nlohmann::json> parse_json(std::string_view text, std::size_t max_depth) {
  // The parser itself keeps its nesting on the heap; the callback refuses
  // every container past the bound, so no deep value is ever built.
  bool too_deep = false;
  auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    if (event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start) {
      if (static_cast<std::size_t>(depth) >= max_depth) too_deep = true;
    }
    return !too_deep;
  };
  nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (too_deep) return fail("nested deeper than " + std::to_string(max_depth) + " levels");
  if (value.is_discarded()) return fail("not valid JSON");
  return value;
}

}  // namespace fw::limits
