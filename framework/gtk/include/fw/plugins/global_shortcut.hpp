// System-wide hot keys: passive key grabs on the X11 root window.
//
// A hot key is a modifier set and one key; its id is the modifier bits shifted
// left by 16, OR the key's index in the key list below, so it depends only on
// the combination ("CmdOrCtrl+Shift+K" and "Ctrl+Shift+K" share one id).
//
// Every member runs on the main thread; the handler too (key events arrive
// through GDK's event filter on the root window). A held key's auto-repeat is
// folded into one press: the handler sees one Pressed per physical press and
// one Released when the key comes up.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "fw/app.hpp"

namespace fw {

struct HotKey {
  std::uint32_t modifiers = 0;  // GlobalShortcutPlugin::kAlt | kControl | kShift | kSuper
  std::uint32_t key = 0;        // index in the key list
  std::uint32_t id() const { return (modifiers << 16) | key; }
  friend bool operator==(const HotKey&, const HotKey&) = default;
};

enum class HotKeyState { Pressed, Released };

class GlobalShortcutPlugin : public Plugin {
 public:
  static constexpr std::uint32_t kAlt = 0x1;
  static constexpr std::uint32_t kControl = 0x8;
  static constexpr std::uint32_t kShift = 0x200;
  static constexpr std::uint32_t kSuper = 0x2000;

  using Handler = std::function<void(App&, std::uint32_t id, HotKeyState)>;

  explicit GlobalShortcutPlugin(Handler handler);
  ~GlobalShortcutPlugin() override;

  std::string name() const override { return "global-shortcut"; }
  // Installs the key-event filter when the display is X11. On any other
  // display the plugin still loads and every registration fails.
  Result<void> setup(App& app, const nlohmann::json& config) override;
  void on_exit(App& app) override;

  // "Ctrl+Shift+K", any letter case; modifiers Alt/Option, Ctrl/Control/
  // CmdOrCtrl/CommandOrControl, Shift, Super/Cmd/Command; one key.
  static Result<HotKey> parse(std::string_view accelerator);
  // The key list's name at `index` ("KeyA", "Digit1", "F5", …), or "".
  static std::string_view key_name(std::uint32_t index);

  // Grabs the combination, also with Caps Lock and Num Lock held. Fails with
  // "already in use" when another client holds any of the grabs.
  Result<void> register_key(const HotKey& key);
  Result<void> unregister_key(const HotKey& key);
  // Whether this program holds the combination (by id).
  bool is_registered(const HotKey& key) const;
  Result<void> unregister_all();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fw
