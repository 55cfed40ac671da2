// The framework's own commands: events, the application's identity and the
// calling window. Their arguments are read leniently (a missing or non-text
// member reads as empty) and checked by each command, as pages written for
// the framework's page-side modules expect.
#include <algorithm>

#include "app_impl.hpp"
#include "fw/command_row.hpp"
#include "fw/text.hpp"

namespace fw {

// These let Size and Position results serialize as {"width","height"} and {"x","y"} objects.
inline void to_json(nlohmann::json& out, const Size& s) { out = {{"width", s.width}, {"height", s.height}}; }
inline void to_json(nlohmann::json& out, const Position& p) { out = {{"x", p.x}, {"y", p.y}}; }

// Gives the page-side type name and its TypeScript interface text for the size and position
// results.
template <>
struct TsType<Size> {
  static std::string name() { return "WindowSize"; }
  static constexpr std::string_view declaration =
      "export interface WindowSize {\n  width: number;\n  height: number;\n}";
};
template <>
struct TsType<Position> {
  static std::string name() { return "WindowPosition"; }
  static constexpr std::string_view declaration = "export interface WindowPosition {\n  x: number;\n  y: number;\n}";
};

namespace {

// Wraps the theme text so the theme command's result serializes as a bare string, typed as a
// literal union.
struct ThemeName {
  std::string value;
};
void to_json(nlohmann::json& out, const ThemeName& t) { out = t.value; }

}  // namespace

// No declaration is given: the name is itself the type.
template <>
struct TsType<ThemeName> {
  static std::string name() { return "'light' | 'dark'"; }
};

namespace {

using namespace rows;
using enum Thread;
using enum Reply;

// A text member read leniently: absent or not text reads as "". `kind` is
// what the page wrappers ask of the page.
struct LooseText {
  using value_type = std::string;
  std::string_view key;
  ParamKind kind;
  ParamInfo info() const { return {kind, key}; }
  Result<std::string> read(const Invoke& call) const {
    const std::string* text = args::text_member(call.args, key);
    // A missing member and a member that is not text both read as "", so this read never fails.
    return text ? *text : std::string();
  }
  static std::string&& pass(std::string& value) { return std::move(value); }
};
// required_text differs from loose_text only in the kind reported to the page wrappers. Both read
// leniently, so a required member that is absent arrives as "" and is checked by the command, as
// in emit_to.
constexpr LooseText required_text(std::string_view key) { return {key, ParamKind::Text}; }
constexpr LooseText loose_text(std::string_view key) { return {key, ParamKind::OptionalText}; }

// Event names are "area://name"; a read that is not a valid name fails with
// "invalid event name".
struct EventName {
  using value_type = std::string;
  ParamInfo info() const { return {ParamKind::Text, "event"}; }
  Result<std::string> read(const Invoke& call) const {
    auto name = required_text("event").read(call);
    if (!valid(*name)) return fail("invalid event name");
    return name;
  }
  static std::string&& pass(std::string& value) { return std::move(value); }
  // A plain alphabet keeps the names safe to route and to print.
  static bool valid(const std::string& name) {
    if (name.empty() || name.size() > 128) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
      return text::is_ascii_alnum(c) || c == '-' || c == '/' || c == ':' || c == '_' || c == '.';
    });
  }
};
constexpr EventName event_name{};

// The window a window command acts on: the one named by "label" when the
// page gives one, the calling window otherwise.
struct TargetWindow {
  using value_type = WindowImpl*;
  ParamInfo info() const { return {ParamKind::OptionalText, "label"}; }
  Result<WindowImpl*> read(const Invoke& call) const {
    Window* target = nullptr;
    if (call.app) {
      // An empty or absent "label" falls back to the caller's window_label. Without an
      // application, target stays null and the read fails with "window not found".
      const std::string label = *loose_text("label").read(call);
      target = call.app->get_window(label.empty() ? call.window_label : label);
    }
    if (!target) return fail("window not found");
    // The cast rests on AppImpl keeping its windows as WindowImpl.
    return static_cast<WindowImpl*>(target);
  }
  // read never answers a null window, so dereferencing here is sound.
  static WindowImpl& pass(WindowImpl* window) { return *window; }
};
constexpr TargetWindow target_window{};

Result<void> listen(App& app, const std::string& caller, const std::string& event, bool on) {
  // A caller whose window is gone is not an error: the call still succeeds, and nothing is
  // recorded.
  if (auto* window = static_cast<WindowImpl*>(app.get_window(caller)))
    on ? window->listen(event) : window->unlisten(event);
  return ok();
}

std::vector<Row> build_rows() {
  // Builds a handler that answers one string field of the application's Context, chosen by member
  // pointer. flag does the same for a Window query.
  const auto identity = [](std::string Context::*field) { return [field](App& app) { return app.context().*field; }; };
  const auto flag = [](bool (Window::*query)() const) { return [query](WindowImpl& w) { return (w.*query)(); }; };
  const auto size = [](WindowImpl& w) { return w.inner_size(); };
  const auto position = [](WindowImpl& w) { return w.outer_position(); };

  return {
      row(
          "plugin:event|listen", Main, Null,
          [](App& a, const std::string& c, const std::string& e) { return listen(a, c, e, true); }, app, calling_window,
          event_name),
      row(
          "plugin:event|unlisten", Main, Null,
          [](App& a, const std::string& c, const std::string& e) { return listen(a, c, e, false); }, app,
          calling_window, event_name),
      row(
          "plugin:event|emit", Main, Null,
          [](App& a, const std::string& e, nlohmann::json payload) { a.emit(e, std::move(payload)); }, app, event_name,
          json_value("payload")),
      row(
          "plugin:event|emit_to", Main, NullOrError,
          [](App& a, const std::string& e, nlohmann::json payload, const std::string& target) -> Result<void> {
            // Since the target is read leniently, an absent target arrives as "" and is rejected
            // here.
            if (target.empty()) return fail("missing target");
            a.emit_to(target, e, std::move(payload));
            return ok();
          },
          app, event_name, json_value("payload"), required_text("target")),

      row("plugin:app|version", Main, Value, identity(&Context::version), app),
      row("plugin:app|name", Main, Value, identity(&Context::product_name), app),
      row("plugin:app|identifier", Main, Value, identity(&Context::identifier), app),
      row("plugin:app|framework_version", Main, Value, [] { return std::string("1.0.0"); }),

      row(
          "plugin:window|theme", Main, Value,
          [](WindowImpl& w) {
            auto t = w.theme();
            // A failed theme read answers "light", just as a light theme does.
            return ThemeName{t && *t == Theme::Dark ? "dark" : "light"};
          },
          target_window),
      // "value" is the name the page-side module sends; "theme" is accepted too.
      row(
          "plugin:window|set_theme", Main, NullOrError,
          [](WindowImpl& w, const std::string& value, const std::string& theme) {
            // "value" wins when both are given. Any text other than "dark" or "light", the empty
            // one included, passes no theme to set_theme.
            const std::string& wanted = value.empty() ? theme : value;
            std::optional<Theme> chosen;
            if (wanted == "dark") chosen = Theme::Dark;
            else if (wanted == "light") chosen = Theme::Light;
            return w.set_theme(chosen);
          },
          target_window, loose_text("value"), loose_text("theme")),
      row(
          "plugin:window|start_dragging", Main, Null, [](WindowImpl& w) { w.start_dragging(); }, target_window),
      row(
          "plugin:window|internal_toggle_maximize", Main, Null, [](WindowImpl& w) { w.toggle_maximize(); },
          target_window),
      row("plugin:window|is_maximized", Main, Value, flag(&Window::is_maximized), target_window),
      row("plugin:window|is_minimized", Main, Value, flag(&Window::is_minimized), target_window),
      row("plugin:window|is_visible", Main, Value, flag(&Window::is_visible), target_window),
      row("plugin:window|is_focused", Main, Value, flag(&Window::is_focused), target_window),
      row(
          "plugin:window|scale_factor", Main, Value, [](WindowImpl& w) { return w.scale_factor(); }, target_window),
      row(
          "plugin:window|title", Main, Value,
          [](WindowImpl& w) {
            const char* title = gtk_window_get_title(w.native_window());
            // gtk_window_get_title gives NULL when no title is set, which answers "".
            return std::string(title ? title : "");
          },
          target_window),
      row("plugin:window|inner_size", Main, Value, size, target_window),
      row("plugin:window|outer_size", Main, Value, size, target_window),
      row("plugin:window|inner_position", Main, Value, position, target_window),
      row("plugin:window|outer_position", Main, Value, position, target_window),
  };
}

}  // namespace

const CommandTable& core_commands() {
  // Built on first call, under C++'s thread-safe static initialization, and kept for the life of
  // the program.
  static const CommandTable table(build_rows());
  return table;
}

}  // namespace fw
