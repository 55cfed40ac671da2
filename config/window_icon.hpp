#pragma once
#include <array>
#include <cstdint>
namespace tv {
// The compiled-in 32x32 8-bit RGBA window icon.
const std::array<std::uint8_t, 4096>& window_icon_rgba();
}  // namespace tv
