// Interim icon (plain brand orange) until the drawn mark lands.
#include "window_icon.hpp"
namespace tv {
const std::array<std::uint8_t, 4096>& window_icon_rgba() {
  static const auto icon = [] {
    std::array<std::uint8_t, 4096> a{};
    for (std::size_t i = 0; i < a.size(); i += 4) { a[i] = 0xD2; a[i + 1] = 0x40; a[i + 2] = 0x0B; a[i + 3] = 0xFF; }
    return a;
  }();
  return icon;
}
}  // namespace tv
