#include "fw/limits.hpp"

#include "fw/text.hpp"

#include <algorithm>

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

std::string cut_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  static constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  if (max_bytes < kEllipsis.size()) return {};
  const std::size_t room = max_bytes - kEllipsis.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    // A malformed byte counts as one character of its own.
    const std::size_t len = std::max<std::size_t>(1, fw::text::decode_utf8(text, i).length);
    if (i + len > room) break;
    i += len;
    end = i;
  }
  std::string out(text.substr(0, end));
  out += kEllipsis;
  return out;
}

}  // namespace fw::limits
