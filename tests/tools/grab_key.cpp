// Test rig helper: holds a global key combination the way another
// application would (a passive grab on the root window, with the Caps Lock
// and Num Lock variants), so that the program finds it taken.
//
//   grab_key <modifiers> <key> [--once]     e.g. grab_key ctrl+shift j
//
// Prints "grabbed" once the server has accepted every grab, then holds them
// until it is killed (with --once it exits 0 at once, which tells whether
// the combination is free); exits 1 when a grab is refused.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {
int g_error = 0;
int on_error(Display*, XErrorEvent* e) {
  g_error = e->error_code;
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  const bool once = argc == 4 && std::strcmp(argv[3], "--once") == 0;
  if (argc != 3 && !once) {
    std::fprintf(stderr, "usage: grab_key <ctrl+shift+alt+super> <key> [--once]\n");
    return 64;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "grab_key: cannot open the display\n");
    return 1;
  }
  unsigned mods = 0;
  const std::string modifiers = argv[1];
  if (modifiers.find("ctrl") != std::string::npos) mods |= ControlMask;
  if (modifiers.find("shift") != std::string::npos) mods |= ShiftMask;
  if (modifiers.find("alt") != std::string::npos) mods |= Mod1Mask;
  if (modifiers.find("super") != std::string::npos) mods |= Mod4Mask;
  const KeySym sym = XStringToKeysym(argv[2]);
  const KeyCode code = XKeysymToKeycode(display, sym);
  if (sym == NoSymbol || code == 0) {
    std::fprintf(stderr, "grab_key: unknown key %s\n", argv[2]);
    return 1;
  }
  XSetErrorHandler(on_error);
  const Window root = DefaultRootWindow(display);
  for (unsigned variant : {0u, static_cast<unsigned>(LockMask), static_cast<unsigned>(Mod2Mask),
                           static_cast<unsigned>(LockMask | Mod2Mask)})
    XGrabKey(display, code, mods | variant, root, False, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  if (g_error) {
    std::fprintf(stderr, "grab_key: grab refused (X error %d)\n", g_error);
    return 1;
  }
  std::printf("grabbed\n");
  std::fflush(stdout);
  if (once) return 0;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);  // keeps the connection, and so the grabs, alive
  }
}
