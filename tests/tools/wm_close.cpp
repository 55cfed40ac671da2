// Asks a window to close the way a window manager does: a WM_DELETE_WINDOW
// client message to the window (a real close request, not a destroy).
//   wm_close <window id>
// libX11 is loaded at run time so that the tool needs no link flags beyond
// those every test tool gets.
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: wm_close <window id>\n");
    return 2;
  }
  const Window target = std::strtoul(argv[1], nullptr, 0);
  void* x11 = dlopen("libX11.so.6", RTLD_NOW);
  if (!x11) {
    std::fprintf(stderr, "wm_close: %s\n", dlerror());
    return 1;
  }
  auto open_display = reinterpret_cast<Display* (*)(const char*)>(dlsym(x11, "XOpenDisplay"));
  auto intern_atom = reinterpret_cast<Atom (*)(Display*, const char*, Bool)>(dlsym(x11, "XInternAtom"));
  auto send_event = reinterpret_cast<Status (*)(Display*, Window, Bool, long, XEvent*)>(dlsym(x11, "XSendEvent"));
  auto sync = reinterpret_cast<int (*)(Display*, Bool)>(dlsym(x11, "XSync"));
  auto close_display = reinterpret_cast<int (*)(Display*)>(dlsym(x11, "XCloseDisplay"));
  if (!open_display || !intern_atom || !send_event || !sync || !close_display) {
    std::fprintf(stderr, "wm_close: libX11 lacks a function\n");
    return 1;
  }
  Display* display = open_display(nullptr);
  if (!display) {
    std::fprintf(stderr, "wm_close: cannot open the display\n");
    return 1;
  }
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = target;
  event.xclient.message_type = intern_atom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(intern_atom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const Status sent = send_event(display, target, False, NoEventMask, &event);
  sync(display, False);
  close_display(display);
  return sent ? 0 : 1;
}
