// Where a press on a frameless window resizes it: a border along its edges,
// wider at the corners, so that the window can be resized like one with a
// frame. No GTK: the window layer maps the edge to the window manager's
// resize request and to a pointer shape.
#pragma once

#include <optional>
#include <string_view>

namespace fw::rules {

enum class ResizeEdge { NorthWest, North, NorthEast, West, East, SouthWest, South, SouthEast };

// Width of the border along every edge, in logical pixels.
inline constexpr double kResizeBorder = 6;
// How far a corner reaches along each of its two edges.
inline constexpr double kResizeCorner = 16;

// The edge or corner under (x, y) in a window of width × height (logical
// pixels, origin at the top-left); none inside the border, or off the
// window, or for a window too small to have an inside.
std::optional<ResizeEdge> resize_edge(double x, double y, double width, double height);

// The pointer shape for an edge, by its CSS cursor name ("nw-resize", ...).
const char* resize_cursor_name(ResizeEdge edge);

// Whether the desktop asks for a dark theme, read as the web engine reads it
// for a page's colour-scheme query: GTK's dark preference (`prefer_dark`), a
// GTK theme name (`theme_name`) ending in "-dark" or "-Dark", or a theme
// forced for the process (`forced`, the GTK_THEME variable) ending in one of
// those or in ":dark". A window that follows the desktop paints its
// backdrop by this, so that it is in the theme its page paints.
bool desktop_prefers_dark(bool prefer_dark, std::string_view theme_name, std::string_view forced);

}  // namespace fw::rules
