/*
 * Maps a pointer position inside a window to the resize edge or corner under it, and that edge to
 * a cursor name. It also decides whether the desktop asks for a dark theme.
 */
#include "fw/window_rules.hpp"

namespace fw::rules {

std::optional<ResizeEdge> resize_edge(double x, double y, double width, double height) {
  // A window no wider or taller than two borders gets no resize zone at all.
  if (width <= 2 * kResizeBorder || height <= 2 * kResizeBorder) return std::nullopt;
  if (x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
  const bool west = x < kResizeBorder, east = x >= width - kResizeBorder;
  const bool north = y < kResizeBorder, south = y >= height - kResizeBorder;
  // Positions inside the border band are the only ones that resize.
  if (!west && !east && !north && !south) return std::nullopt;
  // Near a corner along either edge, the corner wins.
  const bool near_west = x < kResizeCorner, near_east = x >= width - kResizeCorner;
  const bool near_north = y < kResizeCorner, near_south = y >= height - kResizeCorner;
  // The corner zone reaches kResizeCorner along each edge. A point in the north band near the west
  // side is therefore NorthWest, even when it lies outside the west band.
  if ((north && near_west) || (west && near_north)) return ResizeEdge::NorthWest;
  if ((north && near_east) || (east && near_north)) return ResizeEdge::NorthEast;
  if ((south && near_west) || (west && near_south)) return ResizeEdge::SouthWest;
  if ((south && near_east) || (east && near_south)) return ResizeEdge::SouthEast;
  if (north) return ResizeEdge::North;
  if (south) return ResizeEdge::South;
  // Reaching this line means only the west or east band was hit.
  return west ? ResizeEdge::West : ResizeEdge::East;
}

const char* resize_cursor_name(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::NorthWest:
      return "nw-resize";
    case ResizeEdge::North:
      return "n-resize";
    case ResizeEdge::NorthEast:
      return "ne-resize";
    case ResizeEdge::West:
      return "w-resize";
    case ResizeEdge::East:
      return "e-resize";
    case ResizeEdge::SouthWest:
      return "sw-resize";
    case ResizeEdge::South:
      return "s-resize";
    case ResizeEdge::SouthEast:
      return "se-resize";
  }
  return "default";
}

bool desktop_prefers_dark(bool prefer_dark, std::string_view theme_name, std::string_view forced) {
  const auto dark_name = [](std::string_view name) { return name.ends_with("-dark") || name.ends_with("-Dark"); };
  // The forced value counts as dark when it names a "-dark" or "-Dark" theme, or when it ends in
  // ":dark".
  return prefer_dark || dark_name(theme_name) || dark_name(forced) || forced.ends_with(":dark");
}

}  // namespace fw::rules
