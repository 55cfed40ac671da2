/*
 * Registers the two global hot keys, switches them on and off, and reads and writes their settings
 * in the settings store. setup creates the global-shortcut plugin with on_hot_key as its callback
 * and registers it as managed state, which the later calls look up through plugin_of. QS_ID holds
 * the id of the quick-switcher key that is actually registered, so on_hot_key can tell which key
 * fired. The setters change the plugin's registration first and save the setting only after that
 * step succeeds.
 */
#include "shortcut.hpp"

#include <cstdio>

#include "events.hpp"
#include "surfaces_policy.hpp"
#include "tray.hpp"

#include "widget.hpp"

namespace shortcut {
namespace {

std::shared_ptr<fw::GlobalShortcutPlugin> plugin_of(fw::App& app) { return app.state<fw::GlobalShortcutPlugin>(); }

// A stored value of the wanted type, or nothing (missing store, missing key,
// other JSON type). Reading never writes the file.
std::optional<nlohmann::json> read_setting(fw::App& app, const char* key) {
  // A store that cannot be opened counts the same as a missing key.
  auto store = app.store(kSettingsFile);
  if (!store) return std::nullopt;
  return (*store)->get(key);
}

bool read_bool(fw::App& app, const char* key) {
  const auto value = read_setting(app, key);
  // Anything but a stored boolean counts as switched on. A missing key, or the string "false",
  // both give true.
  return value && value->is_boolean() ? value->get<bool>() : true;
}

void print_line(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

const char* kNoPlugin = "the global-shortcut plugin is not set up";

}  // namespace

void to_json(nlohmann::ordered_json& out, const QuickSwitcherSettings& settings) {
  out = nlohmann::ordered_json{
      {"accelerator", settings.accelerator}, {"enabled", settings.enabled}, {"registered", settings.registered}};
}

fw::Result<fw::HotKey> parse(std::string_view accelerator) { return fw::GlobalShortcutPlugin::parse(accelerator); }

bool is_enabled(fw::App& app) { return read_bool(app, kGlobalShortcutKey); }

bool quick_switcher_enabled(fw::App& app) { return read_bool(app, kQuickSwitcherEnabledKey); }

std::string quick_switcher_accelerator(fw::App& app) {
  const auto value = read_setting(app, kQuickSwitcherKey);
  // The default is used when the value is missing or not a string, and also when
  // validate_accelerator refuses it. Otherwise the stored text comes back in normal form.
  if (!value || !value->is_string()) return kDefaultQuickSwitcher;
  auto normal = surfaces_policy::validate_accelerator(value->get<std::string>());
  return normal ? *normal : std::string(kDefaultQuickSwitcher);
}

fw::Result<void> persist(fw::App& app, const std::string& key, nlohmann::json value) {
  auto store = app.store(kSettingsFile);
  if (!store) return fw::fail(store.error());
  (*store)->set(key, std::move(value));
  // The value is set in memory before the save, and the save's own result is returned.
  return (*store)->save();
}

fw::Result<void> setup(fw::App& app) {
  auto plugin = std::make_shared<fw::GlobalShortcutPlugin>(
      [](fw::App& a, std::uint32_t id, fw::HotKeyState state) { on_hot_key(a, id, state); });
  // The plugin gets null unless the context's plugin configuration is an object with a
  // "global-shortcut" entry.
  nlohmann::json config = nullptr;
  if (const auto& all = app.context().plugin_config; all.is_object() && all.contains("global-shortcut"))
    config = all["global-shortcut"];
  // If the plugin's setup fails, the function returns before manage, so the plugin is never
  // registered as managed state.
  if (auto r = plugin->setup(app, config); !r) return r;
  app.manage<fw::GlobalShortcutPlugin>(plugin);

  if (quick_switcher_enabled(app)) {
    auto key = parse(quick_switcher_accelerator(app));
    if (!key) {
      print_line("[shortcut] bad quick switcher combo: " + key.error());
    } else if (auto r = plugin->register_key(*key); !r) {
      print_line("[shortcut] could not register the quick switcher combo: " + r.error());
    } else {
      // QS_ID is recorded only after a successful registration. While it stays 0, no key press can
      // match it.
      QS_ID.store(key->id(), std::memory_order_relaxed);
    }
  }
  if (is_enabled(app)) {
    if (auto r = plugin->register_key(kMiniWindowKey); !r)
      print_line("[shortcut] could not register Cmd/Ctrl+Shift+L: " + r.error());
  }
  return fw::ok();
}

void teardown(fw::App& app) {
  if (auto plugin = plugin_of(app)) (void)plugin->unregister_all();
  // QS_ID is reset even when no plugin is found.
  QS_ID.store(0, std::memory_order_relaxed);
}

void on_hot_key(fw::App& app, std::uint32_t id, fw::HotKeyState state) {
  // Only presses act; any other state is ignored here.
  if (state == fw::HotKeyState::Released) return;
  if (id == kMiniWindowKey.id()) {
    (void)widget::toggle(app);
    return;
  }
  // The id != 0 check stops a key whose id is 0 from matching while QS_ID means that no key is
  // registered.
  if (id != 0 && id == QS_ID.load(std::memory_order_relaxed)) {
    // The main window is raised before the event is sent. A failed emit is only printed.
    tray::show_main(app);
    try {
      app.emit(std::string(tv::events::kQuickSwitcher), nullptr);
    } catch (...) {
      print_line("[shortcut] the quick switcher event could not be sent");
    }
  }
}

fw::Result<void> set_enabled(fw::App& app, bool on) {
  auto plugin = plugin_of(app);
  if (!plugin) return fw::fail(kNoPlugin);
  // Registration changes only when it differs from the wanted state. A failure returns before
  // persist, so the stored flag is not changed.
  const bool held = plugin->is_registered(kMiniWindowKey);
  if (on && !held) {
    if (auto r = plugin->register_key(kMiniWindowKey); !r) return r;
  } else if (!on && held) {
    if (auto r = plugin->unregister_key(kMiniWindowKey); !r) return r;
  }
  return persist(app, kGlobalShortcutKey, on);
}

fw::Result<void> set_quick_switcher_enabled(fw::App& app, bool on) {
  auto key = parse(quick_switcher_accelerator(app));
  if (!key) return fw::fail(key.error());
  auto plugin = plugin_of(app);
  if (!plugin) return fw::fail(kNoPlugin);
  const bool held = plugin->is_registered(*key);
  if (on) {
    // Any registration failure is reported as kInUse, and the plugin's own error text is dropped.
    if (!held && !plugin->register_key(*key)) return fw::fail(kInUse);
    // QS_ID is set even when the key was already registered, so it follows the stored accelerator.
    QS_ID.store(key->id(), std::memory_order_relaxed);
  } else {
    if (held) {
      if (auto r = plugin->unregister_key(*key); !r) return r;
    }
    QS_ID.store(0, std::memory_order_relaxed);
  }
  return persist(app, kQuickSwitcherEnabledKey, on);
}

QuickSwitcherSettings quick_switcher_get(fw::App& app) {
  QuickSwitcherSettings settings;
  settings.accelerator = quick_switcher_accelerator(app);
  settings.enabled = quick_switcher_enabled(app);
  auto key = parse(settings.accelerator);
  auto plugin = plugin_of(app);
  // registered is true only when the accelerator parses, the plugin exists, and the key is
  // registered.
  settings.registered = key && plugin && plugin->is_registered(*key);
  return settings;
}

fw::Result<std::string> quick_switcher_set(fw::App& app, const std::string& accelerator) {
  auto normal = surfaces_policy::validate_accelerator(accelerator);
  if (!normal) return fw::fail(normal.error());
  auto key = parse(*normal);
  if (!key) return fw::fail(key.error());

  // While the quick switcher is off, only the text is stored. No registration changes until it is
  // switched on.
  if (quick_switcher_enabled(app)) {
    auto current = parse(quick_switcher_accelerator(app));
    if (!current) return fw::fail(current.error());
    // The same key id means the same key is already in place, so only QS_ID is refreshed.
    if (key->id() == current->id()) {
      QS_ID.store(key->id(), std::memory_order_relaxed);
    } else {
      auto plugin = plugin_of(app);
      if (!plugin) return fw::fail(kNoPlugin);
      if (plugin->is_registered(*key)) return fw::fail(kInUse);
      // The new key is registered before the old one is let go, so a refusal leaves the old key
      // working. Errors while unregistering the old key are ignored.
      if (!plugin->register_key(*key)) return fw::fail(kInUse);
      if (plugin->is_registered(*current)) (void)plugin->unregister_key(*current);
      QS_ID.store(key->id(), std::memory_order_relaxed);
    }
  }
  if (auto r = persist(app, kQuickSwitcherKey, *normal); !r) return fw::fail(r.error());
  return *normal;
}

fw::Result<void> quick_switcher_enable(fw::App& app, bool on) {
  if (auto r = set_quick_switcher_enabled(app, on); !r) return r;
  // The tray item's check mark is updated only after the setting succeeds. A missing tray state or
  // item is skipped, and a failure to set the check is ignored.
  if (auto state = app.state<tray::TrayState>())
    if (state->quick_switcher_item) (void)state->quick_switcher_item->set_checked(on);
  return fw::ok();
}

}  // namespace shortcut
