// How one row of a command table is built: parameter descriptors and the
// `row(...)` factory that turns name, thread, reply kind, handler and
// parameters into a type-erased Row; and the table that finds and runs rows.
// The framework's own commands and the program's are rows of this kind.
//
// A handler is any callable taking the row's values in order:
//   [application]    fw::App&
//   [calling window] const std::string& (the window's label)
//   [managed state]  T&
//   text             std::string            optional text    std::optional<std::string>
//   boolean          bool                   optional boolean std::optional<bool>
//   u32              std::uint32_t          optional u64     std::optional<std::uint64_t>
//   optional number  std::optional<double>  array of text    std::vector<std::string>
//   JSON value       nlohmann::json (null when absent)
// It may return void, a value, fw::Result<void> or fw::Result<T>; values are
// sent as JSON (nlohmann::ordered_json or nlohmann::json conversions).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fw/app.hpp"
#include "fw/args.hpp"
#include "fw/command_info.hpp"
#include "fw/invoke.hpp"
#include "fw/result.hpp"
#include "fw/ts_type.hpp"

namespace fw::rows {

// --- Parameters -------------------------------------------------------------

struct Application {
  using value_type = fw::App*;
  ParamInfo info() const { return {ParamKind::Application, {}}; }
  fw::Result<fw::App*> read(const fw::Invoke& call) const {
    if (!call.app) return fw::fail("command `" + call.command + "` was called without an application");
    return call.app;
  }
  static fw::App& pass(fw::App* app) { return *app; }
};

struct CallingWindow {
  using value_type = std::string;
  ParamInfo info() const { return {ParamKind::CallingWindow, {}}; }
  fw::Result<std::string> read(const fw::Invoke& call) const { return call.window_label; }
  static const std::string& pass(std::string& label) { return label; }
};

// A managed state object looked up by type.
template <class T>
struct ManagedState {
  using value_type = std::shared_ptr<T>;
  std::string_view field;  // named in the rejection text
  ParamInfo info() const { return {ParamKind::ManagedState, field}; }
  fw::Result<std::shared_ptr<T>> read(const fw::Invoke& call) const {
    std::shared_ptr<T> state;
    if (call.app) state = call.app->template state<T>();
    if (!state) {
      return fw::fail("state not managed for field `" + std::string(field) + "` on command `" + call.command +
                      "`. You must call `.manage()` before using this command");
    }
    return state;
  }
  static T& pass(std::shared_ptr<T>& state) { return *state; }
};

template <class V, fw::Result<V> (*Reader)(const args::CallArgs&, std::string_view), ParamKind Kind>
struct JsonParam {
  using value_type = V;
  std::string_view key;
  ParamInfo info() const { return {Kind, key}; }
  fw::Result<V> read(const fw::Invoke& call) const {
    return Reader(args::CallArgs{call.command, call.args, call.raw_body}, key);
  }
  static V&& pass(V& value) { return std::move(value); }
};

inline constexpr Application app{};
inline constexpr CallingWindow calling_window{};

template <class T>
constexpr ManagedState<T> state(std::string_view field) {
  return {field};
}

constexpr auto text(std::string_view key) { return JsonParam<std::string, &args::text, ParamKind::Text>{key}; }
constexpr auto optional_text(std::string_view key) {
  return JsonParam<std::optional<std::string>, &args::optional_text, ParamKind::OptionalText>{key};
}
constexpr auto boolean(std::string_view key) { return JsonParam<bool, &args::boolean, ParamKind::Boolean>{key}; }
constexpr auto optional_boolean(std::string_view key) {
  return JsonParam<std::optional<bool>, &args::optional_boolean, ParamKind::OptionalBoolean>{key};
}
constexpr auto u32(std::string_view key) { return JsonParam<std::uint32_t, &args::u32, ParamKind::U32>{key}; }
constexpr auto clamped_u32(std::string_view key) {
  return JsonParam<std::uint32_t, &args::clamped_u32, ParamKind::ClampedU32>{key};
}
constexpr auto optional_u64(std::string_view key) {
  return JsonParam<std::optional<std::uint64_t>, &args::optional_u64, ParamKind::OptionalU64>{key};
}
constexpr auto optional_number(std::string_view key) {
  return JsonParam<std::optional<double>, &args::optional_number, ParamKind::OptionalNumber>{key};
}
constexpr auto text_array(std::string_view key) {
  return JsonParam<std::vector<std::string>, &args::text_array, ParamKind::TextArray>{key};
}
constexpr auto json_value(std::string_view key) {
  return JsonParam<nlohmann::json, &args::json_value, ParamKind::Json>{key};
}

// --- Replies ----------------------------------------------------------------

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<fw::Result<T>> : std::true_type {};

// A handler's value as reply JSON. Records with a fixed member order provide
// to_json for nlohmann::ordered_json; the others convert through
// nlohmann::json, which writes members in ascending key order.
template <class T>
nlohmann::ordered_json to_reply(T&& value) {
  using Plain = std::remove_cvref_t<T>;
  if constexpr (std::is_constructible_v<nlohmann::ordered_json, Plain>)
    return nlohmann::ordered_json(std::forward<T>(value));
  else return nlohmann::ordered_json(nlohmann::json(std::forward<T>(value)));
}

template <class R>
void send_outcome(const fw::Responder& responder, Reply reply, R&& outcome) {
  using Plain = std::remove_cvref_t<R>;
  if (reply == Reply::Null) {
    responder.resolve(nullptr);
  } else if constexpr (is_result<Plain>::value) {
    if (!outcome.ok()) {
      responder.reject(outcome.error());
    } else if constexpr (std::is_same_v<Plain, fw::Result<void>>) {
      responder.resolve(nullptr);
    } else if (reply == Reply::NullOrError) {
      responder.resolve(nullptr);
    } else {
      responder.resolve(to_reply(std::forward<R>(outcome).value()));
    }
  } else if (reply == Reply::NullOrError) {
    responder.resolve(nullptr);
  } else {
    responder.resolve(to_reply(std::forward<R>(outcome)));
  }
}

// --- Rows -------------------------------------------------------------------

// The rejection of a call whose handler threw.
inline std::string failure_text(std::string_view command, const char* what) {
  std::string text = "Command ";
  text.append(command);
  text.append(" failed");
  if (what && *what) {
    text.append(": ");
    text.append(what);
  }
  return text;
}

struct Row {
  CommandInfo info;
  std::function<fw::Result<void>(const fw::Invoke&)> read;  // parameters only
  std::function<void(fw::Invoke&)> run;
};

// Reads every parameter in order into `slots`; stops at the first failure
// and gives its text.
template <class... P>
std::optional<std::string> read_params(const fw::Invoke& call, const std::tuple<P...>& params,
                                       std::tuple<std::optional<typename P::value_type>...>& slots) {
  std::optional<std::string> error;
  auto read_one = [&](const auto& param, auto& slot) {
    auto value = param.read(call);
    if (!value) {
      error = value.error();
      return false;
    }
    slot.emplace(std::move(*value));
    return true;
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    static_cast<void>((read_one(std::get<I>(params), std::get<I>(slots)) && ...));
  }
  (std::index_sequence_for<P...>{});
  return error;
}

// The handler's outcome type for the row's parameter values.
template <class Handler, class... P>
using outcome_t = std::invoke_result_t<Handler&, decltype(P::pass(std::declval<typename P::value_type&>()))...>;

// A handler that answers with plain JSON, with the type `Declared` the JSON
// has on the page side (a type with a TsType; it need not be built in C++).
template <class Declared, class Handler>
struct Typed {
  Handler handler;
  template <class... A>
  decltype(auto) operator()(A&&... values) const {
    return std::invoke(handler, std::forward<A>(values)...);
  }
};
template <class Declared, class Handler>
Typed<Declared, Handler> typed(Handler handler) {
  return {std::move(handler)};
}

template <class Handler, class Outcome>
struct declared_reply {
  using type = Outcome;
};
template <class Declared, class Handler, class Outcome>
struct declared_reply<Typed<Declared, Handler>, Outcome> {
  using type = Declared;
};

template <class Handler, class... P>
Row row(std::string_view name, Thread thread, Reply reply, Handler handler, P... params) {
  using Outcome = std::remove_cvref_t<outcome_t<Handler, P...>>;
  using Declared = typename declared_reply<Handler, Outcome>::type;
  Row made;
  made.info = CommandInfo{name, thread, reply, {params.info()...}, "null", {}};
  if (reply == Reply::Value) {
    // The page wrappers are generated at build time from these rows, so a
    // value row without a page-side type stops the build there.
    if constexpr (requires { TsType<Declared>::name(); }) {
      made.info.reply_type = TsType<Declared>::name();
      ts_declarations<Declared>(made.info.declarations);
    } else {
      throw std::logic_error("command " + std::string(name) + " answers a value without a TsType");
    }
  }
  std::tuple<P...> kept{params...};

  made.read = [kept](const fw::Invoke& call) -> fw::Result<void> {
    std::tuple<std::optional<typename P::value_type>...> slots;
    if (auto error = read_params(call, kept, slots)) return fw::fail(std::move(*error));
    return fw::ok();
  };

  made.run = [kept, reply, handler](fw::Invoke& call) {
    // No exception leaves a command: reading, the handler and the reply's
    // serialisation are all inside the guard, and a throw rejects the call.
    try {
      std::tuple<std::optional<typename P::value_type>...> slots;
      if (auto error = read_params(call, kept, slots)) {
        call.responder.reject(std::move(*error));
        return;
      }
      auto invoke = [&]<std::size_t... I>(std::index_sequence<I...>)->decltype(auto) {
        return std::invoke(handler, P::pass(*std::get<I>(slots))...);
      };
      if constexpr (std::is_void_v<Outcome>) {
        (void)reply;  // a handler without an outcome always answers null
        invoke(std::index_sequence_for<P...>{});
        call.responder.resolve(nullptr);
      } else {
        send_outcome(call.responder, reply, invoke(std::index_sequence_for<P...>{}));
      }
    } catch (const std::exception& e) {
      call.responder.reject(failure_text(call.command, e.what()));
    } catch (...) {
      call.responder.reject(failure_text(call.command, nullptr));
    }
  };
  return made;
}

}  // namespace fw::rows

namespace fw {

// Rows by exact name, byte for byte: nothing is trimmed, folded or prefixed.
class CommandTable {
 public:
  explicit CommandTable(std::vector<rows::Row> rows);

  // Every row's description, sorted by name.
  const std::vector<CommandInfo>& infos() const { return infos_; }
  const rows::Row* find(std::string_view name) const;

  // Reads the parameters of the call's command in row order, exactly as the
  // dispatch would, without running anything; the first failure's text. For
  // a name that is not a command: "Command {name} not found". Main thread.
  Result<void> read_args(const Invoke& call) const;

  // False when the name is not a command; then nothing has replied. True
  // when exactly one reply has been sent or, for a task command, will be sent
  // by the task. Main thread. Never throws.
  bool dispatch(Invoke& call) const;

 private:
  std::vector<rows::Row> rows_;
  std::vector<CommandInfo> infos_;
};

// The framework's own commands ("plugin:event|listen", "plugin:app|version",
// "plugin:window|theme" and the rest), served before any plugin.
const CommandTable& core_commands();

}  // namespace fw
