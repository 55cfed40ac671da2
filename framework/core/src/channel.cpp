#include "fw/channel.hpp"

namespace fw::channel {

std::optional<Refusal> gate(std::string_view method, std::optional<std::string_view> origin,
                            std::string_view page_origin) {
  if (method != "POST") return Refusal{405, "only POST"};
  if (!origin || *origin != page_origin) return Refusal{403, "forbidden origin"};
  return std::nullopt;
}

std::optional<std::string> command_key(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return std::nullopt;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      out.push_back(path[i]);
      continue;
    }
    if (i + 2 >= path.size()) return std::nullopt;
    int hi = hex(path[i + 1]), lo = hex(path[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

}  // namespace fw::channel
