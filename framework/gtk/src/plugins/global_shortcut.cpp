/*
 * Grabs key combinations on the X11 root window so they act as system-wide hot keys, and reports
 * each one's press and release to a handler. parse turns an accelerator text into a HotKey
 * (modifier bits plus an index into kKeys), and register_key turns that index into a keysym, then
 * a key code, and grabs it. The filter that setup installs on the root window matches incoming key
 * events against the grabs map and keeps the held set, so a held key is reported once.
 * register_key fails until setup has found an X11 display. on_exit and unregister_all give every
 * grab back.
 */
#include "fw/plugins/global_shortcut.hpp"
#include "fw/text.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <array>
#include <optional>
#include <cstdio>
#include <set>

namespace fw {
namespace {

struct KeyDef {
  const char* name;  // the key list's name
  KeySym keysym;
};

// The key list. The index is part of a hot key's id, so entries are only
// ever appended; the letters sit at 19 to 44.
constexpr std::array<KeyDef, 90> kKeys = {{
    {"Backquote", XK_grave},
    {"Backslash", XK_backslash},
    {"BracketLeft", XK_bracketleft},
    {"BracketRight", XK_bracketright},
    {"Comma", XK_comma},
    {"Digit0", XK_0},
    {"Digit1", XK_1},
    {"Digit2", XK_2},
    {"Digit3", XK_3},
    {"Digit4", XK_4},
    {"Digit5", XK_5},
    {"Digit6", XK_6},
    {"Digit7", XK_7},
    {"Digit8", XK_8},
    {"Digit9", XK_9},
    {"Equal", XK_equal},
    {"IntlBackslash", XK_less},
    {"IntlRo", XK_backslash},
    {"IntlYen", XK_yen},
    {"KeyA", XK_a},
    {"KeyB", XK_b},
    {"KeyC", XK_c},
    {"KeyD", XK_d},
    {"KeyE", XK_e},
    {"KeyF", XK_f},
    {"KeyG", XK_g},
    {"KeyH", XK_h},
    {"KeyI", XK_i},
    {"KeyJ", XK_j},
    {"KeyK", XK_k},
    {"KeyL", XK_l},
    {"KeyM", XK_m},
    {"KeyN", XK_n},
    {"KeyO", XK_o},
    {"KeyP", XK_p},
    {"KeyQ", XK_q},
    {"KeyR", XK_r},
    {"KeyS", XK_s},
    {"KeyT", XK_t},
    {"KeyU", XK_u},
    {"KeyV", XK_v},
    {"KeyW", XK_w},
    {"KeyX", XK_x},
    {"KeyY", XK_y},
    {"KeyZ", XK_z},
    {"Minus", XK_minus},
    {"Period", XK_period},
    {"Quote", XK_apostrophe},
    {"Semicolon", XK_semicolon},
    {"Slash", XK_slash},
    {"Backspace", XK_BackSpace},
    {"CapsLock", XK_Caps_Lock},
    {"Enter", XK_Return},
    {"Space", XK_space},
    {"Tab", XK_Tab},
    {"Delete", XK_Delete},
    {"End", XK_End},
    {"Home", XK_Home},
    {"Insert", XK_Insert},
    {"PageDown", XK_Page_Down},
    {"PageUp", XK_Page_Up},
    {"ArrowDown", XK_Down},
    {"ArrowLeft", XK_Left},
    {"ArrowRight", XK_Right},
    {"ArrowUp", XK_Up},
    {"Escape", XK_Escape},
    {"F1", XK_F1},
    {"F2", XK_F2},
    {"F3", XK_F3},
    {"F4", XK_F4},
    {"F5", XK_F5},
    {"F6", XK_F6},
    {"F7", XK_F7},
    {"F8", XK_F8},
    {"F9", XK_F9},
    {"F10", XK_F10},
    {"F11", XK_F11},
    {"F12", XK_F12},
    {"F13", XK_F13},
    {"F14", XK_F14},
    {"F15", XK_F15},
    {"F16", XK_F16},
    {"F17", XK_F17},
    {"F18", XK_F18},
    {"F19", XK_F19},
    {"F20", XK_F20},
    {"F21", XK_F21},
    {"F22", XK_F22},
    {"F23", XK_F23},
    {"F24", XK_F24},
}};

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Returns an index into kKeys. A single character maps by arithmetic: "k" gives 19 + ('k' - 'a') =
// 29 (KeyK), and "7" gives 5 + 7 = 12 (Digit7). Longer words try a few short spellings and then
// the table's names. Case is ignored throughout.
std::optional<std::uint32_t> key_index(std::string_view part) {
  const std::string l = text::ascii_lower(part);
  // Short spellings of the keys that the accelerator texts use.
  if (l.size() == 1) {
    const char c = l[0];
    if (c >= 'a' && c <= 'z') return 19 + (c - 'a');
    if (c >= '0' && c <= '9') return 5 + (c - '0');
    switch (c) {
      case '`':
        return 0;
      case '\\':
        return 1;
      case '[':
        return 2;
      case ']':
        return 3;
      case ',':
        return 4;
      case '=':
        return 15;
      case '-':
        return 45;
      case '.':
        return 46;
      case '\'':
        return 47;
      case ';':
        return 48;
      case '/':
        return 49;
      default:
        return std::nullopt;
    }
  }
  // These indices follow kKeys: 52 Enter, 65 Escape, 61 to 64 the arrows.
  if (l == "return") return 52;
  if (l == "esc") return 65;
  if (l == "up") return 64;
  if (l == "down") return 61;
  if (l == "left") return 62;
  if (l == "right") return 63;
  for (std::uint32_t i = 0; i < kKeys.size(); ++i) {
    const std::string name = text::ascii_lower(kKeys[i].name);
    if (l == name) return i;
    // "KeyA" and "Digit1" may be written without their prefix ("a", "1"),
    // which the one-character case above covers.
  }
  return std::nullopt;
}

// Alt maps to Mod1 and Super to Mod4. These four bits are the only ones find_pressed compares.
unsigned x_modifiers(std::uint32_t modifiers) {
  unsigned x = 0;
  if (modifiers & GlobalShortcutPlugin::kAlt) x |= Mod1Mask;
  if (modifiers & GlobalShortcutPlugin::kControl) x |= ControlMask;
  if (modifiers & GlobalShortcutPlugin::kShift) x |= ShiftMask;
  if (modifiers & GlobalShortcutPlugin::kSuper) x |= Mod4Mask;
  return x;
}

}  // namespace

struct GlobalShortcutPlugin::Impl {
  Handler handler;
  App* app = nullptr;
  GdkDisplay* display = nullptr;  // X11 display, or null
  Display* xdisplay = nullptr;
  ::Window root = 0;
  bool filter_installed = false;
  // Kept as Mod2 when the keyboard has no Num Lock key or find_num_lock_mask cannot read the
  // modifier map.
  unsigned num_lock_mask = Mod2Mask;

  struct Grab {
    HotKey key;
    KeyCode keycode;
    unsigned xmods;
  };
  // Entries exist only for combinations whose four grabs all succeeded.
  std::map<std::uint32_t, Grab> grabs;  // by hot-key id
  std::set<std::uint32_t> held;         // ids pressed and not yet released

  // An X grab matches the exact modifier state. Each combination is therefore grabbed with no
  // lock, Caps Lock, Num Lock and both, so it fires whatever the lock keys are.
  std::array<unsigned, 4> lock_variants() const {
    return {0u, static_cast<unsigned>(LockMask), num_lock_mask, static_cast<unsigned>(LockMask) | num_lock_mask};
  }

  // The modifier bit that Num Lock sets on this keyboard (Mod2 on most).
  void find_num_lock_mask() {
    // A key code of 0 means no key carries Num Lock. The loop then never runs and the default
    // stays. If several rows hold the key, the last one wins.
    const KeyCode num_lock = XKeysymToKeycode(xdisplay, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(xdisplay);
    if (!map) return;
    for (int mod = 0; mod < 8 && num_lock; ++mod) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        if (map->modifiermap[mod * map->max_keypermod + k] == num_lock) num_lock_mask = 1u << mod;
      }
    }
    XFreeModifiermap(map);
  }

  void ungrab(const Grab& g) {
    // Releasing a combination this client does not hold may raise an X error. The trap swallows
    // it, and XSync makes sure such errors arrive before the trap is popped.
    gdk_x11_display_error_trap_push(display);
    for (unsigned variant : lock_variants()) XUngrabKey(xdisplay, g.keycode, g.xmods | variant, root);
    XSync(xdisplay, False);
    gdk_x11_display_error_trap_pop_ignored(display);
  }

  // Static trampoline for GDK's C callback, with the Impl passed as data. No exception may cross
  // into C, so one is caught and the event is passed on untouched.
  static GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    try {
      return static_cast<Impl*>(data)->filter(static_cast<XEvent*>(xevent));
    } catch (...) {
      return GDK_FILTER_CONTINUE;
    }
  }

  // Lock bits are masked out, so Ctrl+K with Caps Lock on still matches the grab made for Ctrl+K.
  const Grab* find_pressed(const XKeyEvent& e) const {
    const unsigned relevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
    for (const auto& [id, g] : grabs)
      if (g.keycode == e.keycode && (e.state & relevant) == g.xmods) return &g;
    return nullptr;
  }

  // When the server does not report repeats as presses alone, a repeat shows
  // as a release immediately followed by a press of the same key with the
  // same time stamp.
  bool is_repeat_release(const XKeyEvent& e) const {
    // XPeekEvent would block on an empty queue, so the queue is checked first. With
    // QueuedAfterReading, events already waiting on the connection are read in too.
    if (XEventsQueued(xdisplay, QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(xdisplay, &next);
    return next.type == KeyPress && next.xkey.keycode == e.keycode && next.xkey.time == e.time;
  }

  GdkFilterReturn filter(XEvent* e) {
    if (e->type == KeyPress) {
      const Grab* g = find_pressed(e->xkey);
      if (!g) return GDK_FILTER_CONTINUE;
      const std::uint32_t id = g->key.id();
      // A held key repeats about fifteen times a second; only the first
      // press acts, so a held hot key toggles the mini window once.
      if (!held.insert(id).second) return GDK_FILTER_REMOVE;
      if (handler && app) handler(*app, id, HotKeyState::Pressed);
      return GDK_FILTER_REMOVE;
    }
    if (e->type == KeyRelease) {
      // Modifiers may come up before the key, so a release is matched by
      // its key code alone among the held keys.
      for (auto it = held.begin(); it != held.end(); ++it) {
        auto g = grabs.find(*it);
        if (g == grabs.end() || g->second.keycode != e->xkey.keycode) continue;
        // A repeat's release is consumed and the key stays held. The press that follows is then
        // dropped by the held check.
        if (is_repeat_release(e->xkey)) return GDK_FILTER_REMOVE;
        const std::uint32_t id = *it;
        // it is not used after erase; the function returns at once.
        held.erase(it);
        if (handler && app) handler(*app, id, HotKeyState::Released);
        return GDK_FILTER_REMOVE;
      }
    }
    return GDK_FILTER_CONTINUE;
  }
};

GlobalShortcutPlugin::GlobalShortcutPlugin(Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
}

GlobalShortcutPlugin::~GlobalShortcutPlugin() {
  // Only the filter is removed here. Grabs are given back by on_exit or unregister_all.
  if (impl_->filter_installed) {
    if (GdkWindow* root = gdk_get_default_root_window()) gdk_window_remove_filter(root, &Impl::on_x_event, impl_.get());
  }
}

Result<void> GlobalShortcutPlugin::setup(App& app, const nlohmann::json&) {
  impl_->app = &app;
  GdkDisplay* display = gdk_display_get_default();
  // A display that is not X11 (Wayland, say) is not an error here. display stays null, and every
  // later register_key fails with a message.
  if (!display || !GDK_IS_X11_DISPLAY(display)) return ok();
  impl_->display = display;
  impl_->xdisplay = GDK_DISPLAY_XDISPLAY(display);
  impl_->root = DefaultRootWindow(impl_->xdisplay);
  impl_->find_num_lock_mask();
  // The filter must be installed before any grab can report, because grabbed events go to the root
  // window.
  gdk_window_add_filter(gdk_get_default_root_window(), &Impl::on_x_event, impl_.get());
  impl_->filter_installed = true;
  return ok();
}

void GlobalShortcutPlugin::on_exit(App&) { (void)unregister_all(); }

// Splits on '+' and trims blanks and tabs, then reads modifier words without regard to case.
// Modifiers may come in any order, and the key may stand before them. For example, "Ctrl + Shift +
// k" gives kControl|kShift with key 29. A repeated modifier only sets its bit again.
Result<HotKey> GlobalShortcutPlugin::parse(std::string_view accelerator) {
  HotKey key;
  bool have_key = false;
  std::size_t start = 0;
  const std::string text(accelerator);
  while (true) {
    const std::size_t plus = accelerator.find('+', start);
    const std::string_view part =
        trim_ascii(accelerator.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    const std::string l = text::ascii_lower(part);
    if (l == "alt" || l == "option") {
      key.modifiers |= kAlt;
    } else if (l == "ctrl" || l == "control" || l == "cmdorctrl" || l == "commandorcontrol" || l == "cmdorcontrol" ||
               l == "commandorctrl") {
      key.modifiers |= kControl;
    } else if (l == "shift") {
      key.modifiers |= kShift;
    } else if (l == "super" || l == "cmd" || l == "command") {
      key.modifiers |= kSuper;
    } else {
      // Catches "Ctrl++K" and a trailing "Ctrl+". Because '+' always splits, the plus key itself
      // cannot be written.
      if (part.empty()) return fail("empty part in accelerator \"" + text + "\"");
      if (have_key) return fail("more than one key in accelerator \"" + text + "\"");
      auto index = key_index(part);
      if (!index) return fail("unknown key \"" + std::string(part) + "\" in accelerator \"" + text + "\"");
      key.key = *index;
      have_key = true;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!have_key) return fail("no key in accelerator \"" + text + "\"");
  return key;
}

std::string_view GlobalShortcutPlugin::key_name(std::uint32_t index) {
  // Out-of-range indices give an empty name rather than reading past the table.
  return index < kKeys.size() ? kKeys[index].name : "";
}

Result<void> GlobalShortcutPlugin::register_key(const HotKey& key) {
  if (!impl_->display) return fail("global shortcuts need an X11 display");
  if (key.key >= kKeys.size()) return fail("unknown key");
  // Registering a combination that is already held succeeds without grabbing it again.
  if (impl_->grabs.count(key.id())) return ok();
  const KeyCode keycode = XKeysymToKeycode(impl_->xdisplay, kKeys[key.key].keysym);
  // The keysym may have no key on the current layout, in which case XKeysymToKeycode gives 0.
  if (keycode == 0) return fail(std::string("no key code for ") + kKeys[key.key].name + " on this keyboard");
  Impl::Grab grab{key, keycode, x_modifiers(key.modifiers)};

  // A grab that another client holds fails with BadAccess, which the default
  // X error handler would turn into the end of the program: trap it.
  gdk_x11_display_error_trap_push(impl_->display);
  for (unsigned variant : impl_->lock_variants())
    XGrabKey(impl_->xdisplay, keycode, grab.xmods | variant, impl_->root, False, GrabModeAsync, GrabModeAsync);
  // XSync waits for the server's replies, so any grab error is reported before the trap is popped.
  XSync(impl_->xdisplay, False);
  const int error = gdk_x11_display_error_trap_pop(impl_->display);
  if (error != 0) {
    // Some of the four grabs may have succeeded; give them back so that the
    // combination is either wholly ours or not at all.
    impl_->ungrab(grab);
    if (error == BadAccess) return fail("already in use");
    char text[128] = {0};
    // Passing one less than the buffer size keeps the zero-filled last byte as the terminator.
    XGetErrorText(impl_->xdisplay, error, text, sizeof text - 1);
    return fail(std::string("X error: ") + text);
  }
  impl_->grabs.emplace(key.id(), grab);
  return ok();
}

Result<void> GlobalShortcutPlugin::unregister_key(const HotKey& key) {
  auto it = impl_->grabs.find(key.id());
  if (it == impl_->grabs.end()) return fail("hot key not registered");
  impl_->ungrab(it->second);
  // The id leaves held too, so no Released is sent for a key whose grab is gone.
  impl_->held.erase(key.id());
  impl_->grabs.erase(it);
  return ok();
}

bool GlobalShortcutPlugin::is_registered(const HotKey& key) const { return impl_->grabs.count(key.id()) != 0; }

Result<void> GlobalShortcutPlugin::unregister_all() {
  // Held keys are dropped without a Released event, and the result is always ok.
  for (const auto& [id, grab] : impl_->grabs) impl_->ungrab(grab);
  impl_->grabs.clear();
  impl_->held.clear();
  return ok();
}

}  // namespace fw
