// Watches the screen for the first frames of a window: waits for a top-level
// window whose WM_WINDOW_ROLE is the given role to become viewable, then
// reads its pixels at once and again every interval for a while, and prints
// one JSON line per reading: the milliseconds since the window was seen
// viewable and the mean colour of a small square around each sample point
// (points given as fractions of the window's width and height).
//
// Start it before the program: it sees the window the moment it maps, which
// a screenshot tool started afterwards would not.
//
// Usage: first_frames --role ROLE [--points X,Y;X,Y...] [--duration MS]
//                     [--interval MS] [--timeout MS]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Point {
  double x;
  double y;
};

bool has_role(Display* dpy, Window w, const std::string& role) {
  static const Atom kRole = XInternAtom(dpy, "WM_WINDOW_ROLE", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, w, kRole, 0, 256, False, XA_STRING, &type, &format, &count, &after, &data) != Success)
    return false;
  const bool match = data && format == 8 && std::string(reinterpret_cast<char*>(data), count) == role;
  if (data) XFree(data);
  return match;
}

// The viewable window with the role, searched through the whole tree (the
// window manager puts client windows inside frames of its own).
std::optional<Window> find_viewable(Display* dpy, Window parent, const std::string& role) {
  Window root_return = 0, parent_return = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(dpy, parent, &root_return, &parent_return, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(dpy, children[i], &attrs) || attrs.map_state != IsViewable) continue;
    if (has_role(dpy, children[i], role)) found = children[i];
    else found = find_viewable(dpy, children[i], role);
  }
  if (children) XFree(children);
  return found;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

std::vector<Point> parse_points(const std::string& text) {
  std::vector<Point> points;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ';')) {
    const auto comma = item.find(',');
    if (comma == std::string::npos) continue;
    points.push_back({std::atof(item.substr(0, comma).c_str()), std::atof(item.substr(comma + 1).c_str())});
  }
  return points;
}

// The mean colour of a square of side 2 * half + 1 around (cx, cy).
std::string mean_colour(XImage* image, int width, int height, int cx, int cy, int half) {
  unsigned long sum[3] = {0, 0, 0};
  unsigned long n = 0;
  for (int y = cy - half; y <= cy + half; ++y) {
    for (int x = cx - half; x <= cx + half; ++x) {
      if (x < 0 || y < 0 || x >= width || y >= height) continue;
      const unsigned long pixel = XGetPixel(image, x, y);
      sum[0] += (pixel & image->red_mask) >> 16;
      sum[1] += (pixel & image->green_mask) >> 8;
      sum[2] += pixel & image->blue_mask;
      ++n;
    }
  }
  if (n == 0) return "null";
  std::ostringstream out;
  out << '[' << sum[0] / n << ',' << sum[1] / n << ',' << sum[2] / n << ']';
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::string role;
  std::vector<Point> points{{0.5, 0.5}};
  long duration_ms = 3000, interval_ms = 20, timeout_ms = 60000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--role" && i + 1 < argc) role = argv[++i];
    else if (arg == "--points" && i + 1 < argc) points = parse_points(argv[++i]);
    else if (arg == "--duration" && i + 1 < argc) duration_ms = std::atol(argv[++i]);
    else if (arg == "--interval" && i + 1 < argc) interval_ms = std::atol(argv[++i]);
    else if (arg == "--timeout" && i + 1 < argc) timeout_ms = std::atol(argv[++i]);
    else {
      std::cerr
          << "usage: first_frames --role ROLE [--points X,Y;...] [--duration MS] [--interval MS] [--timeout MS]\n";
      return 2;
    }
  }
  if (role.empty() || points.empty()) {
    std::cerr << "first_frames: --role and at least one point are required\n";
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::cerr << "first_frames: cannot open the display\n";
    return 1;
  }
  // Windows come and go while the tree is read: a vanished one is no error.
  XSetErrorHandler(&ignore_errors);
  std::cout << "{\"watching\":true}" << std::endl;

  const auto started = Clock::now();
  std::optional<Window> window;
  while (!(window = find_viewable(dpy, DefaultRootWindow(dpy), role))) {
    if (Clock::now() - started > std::chrono::milliseconds(timeout_ms)) {
      std::cerr << "first_frames: no viewable window with the role " << role << '\n';
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto mapped = Clock::now();
  while (Clock::now() - mapped <= std::chrono::milliseconds(duration_ms)) {
    const long t = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - mapped).count();
    XWindowAttributes attrs;
    if (XGetWindowAttributes(dpy, *window, &attrs) && attrs.map_state == IsViewable) {
      XImage* image = XGetImage(dpy, *window, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
      if (image) {
        std::cout << "{\"t\":" << t << ",\"width\":" << attrs.width << ",\"height\":" << attrs.height
                  << ",\"samples\":[";
        for (size_t i = 0; i < points.size(); ++i) {
          const int cx = static_cast<int>(points[i].x * (attrs.width - 1));
          const int cy = static_cast<int>(points[i].y * (attrs.height - 1));
          std::cout << (i ? "," : "") << mean_colour(image, attrs.width, attrs.height, cx, cy, 4);
        }
        std::cout << "]}" << std::endl;
        XDestroyImage(image);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
  }
  XCloseDisplay(dpy);
  return 0;
}
