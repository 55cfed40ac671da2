#include "window_icon.hpp"

#include <gtest/gtest.h>

namespace {

struct Pixel {
  int r, g, b, a;
};

Pixel at(int x, int y) {
  const auto& p = tv::window_icon_rgba();
  std::size_t i = static_cast<std::size_t>(y * 32 + x) * 4;
  return {p[i], p[i + 1], p[i + 2], p[i + 3]};
}

// The icon is the orange rounded square with transparent corners, carrying
// the mark in white and in the dark ink colour.
TEST(WindowIcon, OrangeRoundedSquareWithTheMarkInWhiteAndInk) {
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(at(x, y).a, 0) << x << "," << y;

  Pixel edge = at(1, 16);
  EXPECT_EQ(edge.a, 255);
  EXPECT_NEAR(edge.r, 0xD2, 2);
  EXPECT_NEAR(edge.g, 0x40, 2);
  EXPECT_NEAR(edge.b, 0x0B, 2);

  int white = 0, ink = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      Pixel p = at(x, y);
      if (p.a == 255 && p.r > 240 && p.g > 240 && p.b > 240) ++white;
      if (p.a == 255 && p.r < 0x30 && p.g < 0x30 && p.b < 0x30) ++ink;
    }
  }
  EXPECT_GT(white, 20);
  EXPECT_GT(ink, 20);
}

}  // namespace
