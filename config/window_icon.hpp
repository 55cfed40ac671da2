// The default window icon: the brand mark on the orange rounded square,
// 32 x 32 pixels, 8-bit RGBA, rows from the top. Every window without an icon
// of its own shows it, and the tray uses the same image.
#pragma once

#include <array>
#include <cstdint>

namespace tv {

const std::array<std::uint8_t, 4096>& window_icon_rgba();

}  // namespace tv
