#include "fw/limits.hpp"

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

namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  char32_t cp = 0, min = 0;
  if ((b0 & 0xE0) == 0xC0) len = 2, cp = b0 & 0x1F, min = 0x80;
  else if ((b0 & 0xF0) == 0xE0) len = 3, cp = b0 & 0x0F, min = 0x800;
  else if ((b0 & 0xF8) == 0xF0) len = 4, cp = b0 & 0x07, min = 0x10000;
  else return 0;
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = sequence_length(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string cut_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  static constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  if (max_bytes < kEllipsis.size()) return {};
  const std::size_t room = max_bytes - kEllipsis.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    // A malformed byte counts as one character of its own.
    const std::size_t len = std::max<std::size_t>(1, sequence_length(text, i));
    if (i + len > room) break;
    i += len;
    end = i;
  }
  std::string out(text.substr(0, end));
  out += kEllipsis;
  return out;
}

}  // namespace fw::limits
