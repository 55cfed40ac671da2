// Prints the pointer's current shape as the X server shows it: one JSON line
// with the cursor's name (when it has one), size, hot spot and a checksum of
// its pixels, read with the XFixes extension.
//
// Usage: pointer_shape
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdio>
#include <iostream>
#include <string>

int main() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::cerr << "pointer_shape: cannot open the display\n";
    return 1;
  }
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(dpy, &event_base, &error_base)) {
    std::cerr << "pointer_shape: the display has no XFixes\n";
    return 1;
  }
  XFixesCursorImage* image = XFixesGetCursorImage(dpy);
  if (!image) {
    std::cerr << "pointer_shape: no cursor image\n";
    return 1;
  }
  unsigned long sum = 0;
  for (int i = 0; i < image->width * image->height; ++i) sum = sum * 31 + (image->pixels[i] & 0xffffffffUL);
  std::string name = image->name ? image->name : "";
  std::printf("{\"name\":\"%s\",\"width\":%d,\"height\":%d,\"xhot\":%d,\"yhot\":%d,\"sum\":\"%lx\"}\n", name.c_str(),
              image->width, image->height, image->xhot, image->yhot, sum);
  XFree(image);
  XCloseDisplay(dpy);
  return 0;
}
