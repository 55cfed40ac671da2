// How one row of the command table is built: parameter descriptors and the
// `row(...)` factory that turns name, thread, reply kind, handler and
// parameters into a type-erased Row. Internal to src/commands.cpp and tests.
//
// A handler is any callable taking the row's values in order:
//   [application]    fw::App&
//   [calling window] const std::string& (the window's label)
//   [managed state]  T&
//   text             std::string            optional text    std::optional<std::string>
//   boolean          bool                   optional boolean std::optional<bool>
//   u32              std::uint32_t          optional u64     std::optional<std::uint64_t>
//   optional number  std::optional<double>  array of text    std::vector<std::string>
// It may return void, a value, fw::Result<void> or fw::Result<T>; values are
// sent as JSON (nlohmann::ordered_json or nlohmann::json conversions).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "args.hpp"
#include "commands.hpp"
#include "fw/app.hpp"
#include "fw/invoke.hpp"
#include "fw/result.hpp"

namespace tv::rows {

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

template <class T, class = void>
struct is_complete : std::false_type {};
template <class T>
struct is_complete<T, std::void_t<decltype(sizeof(T))>> : std::true_type {};

// A managed state object looked up by type. While the module that defines T
// is not part of the build, T is only declared and can never be managed.
template <class T>
struct ManagedState {
  using value_type = std::shared_ptr<T>;
  std::string_view field;   // named in the rejection text
  ParamInfo info() const { return {ParamKind::ManagedState, field}; }
  fw::Result<std::shared_ptr<T>> read(const fw::Invoke& call) const {
    std::shared_ptr<T> state;
    if constexpr (is_complete<T>::value) {
      if (call.app) state = call.app->template state<T>();
    }
    if (!state) {
      return fw::fail("state not managed for field `" + std::string(field) + "` on command `" +
                      call.command + "`. You must call `.manage()` before using this command");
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
constexpr ManagedState<T> state(std::string_view field) { return {field}; }

constexpr auto text(std::string_view key) {
  return JsonParam<std::string, &args::text, ParamKind::Text>{key};
}
constexpr auto optional_text(std::string_view key) {
  return JsonParam<std::optional<std::string>, &args::optional_text, ParamKind::OptionalText>{key};
}
constexpr auto boolean(std::string_view key) {
  return JsonParam<bool, &args::boolean, ParamKind::Boolean>{key};
}
constexpr auto optional_boolean(std::string_view key) {
  return JsonParam<std::optional<bool>, &args::optional_boolean, ParamKind::OptionalBoolean>{key};
}
constexpr auto u32(std::string_view key) {
  return JsonParam<std::uint32_t, &args::u32, ParamKind::U32>{key};
}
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
  else
    return nlohmann::ordered_json(nlohmann::json(std::forward<T>(value)));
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
      responder.resolve(to_reply(std::move(outcome).value()));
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

// The handler of a row whose module has not landed yet, named for the reader.
struct Pending {
  std::string_view handler;
};
constexpr Pending pending(std::string_view handler) { return {handler}; }

struct Row {
  CommandInfo info;
  std::function<fw::Result<void>(const fw::Invoke&)> read;   // parameters only
  std::function<void(fw::Invoke&)> run;                      // empty while pending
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
  }(std::index_sequence_for<P...>{});
  return error;
}

template <class Handler, class... P>
Row row(std::string_view name, Thread thread, Reply reply, Handler handler, P... params) {
  Row made;
  made.info = CommandInfo{name, thread, reply, {params.info()...}, !std::is_same_v<Handler, Pending>};
  std::tuple<P...> kept{params...};

  made.read = [kept](const fw::Invoke& call) -> fw::Result<void> {
    std::tuple<std::optional<typename P::value_type>...> slots;
    if (auto error = read_params(call, kept, slots)) return fw::fail(std::move(*error));
    return fw::ok();
  };

  if constexpr (!std::is_same_v<Handler, Pending>) {
    made.run = [kept, reply, handler](fw::Invoke& call) {
      // No exception leaves a command: reading, the handler and the reply's
      // serialisation are all inside the guard, and a throw rejects the call.
      try {
        std::tuple<std::optional<typename P::value_type>...> slots;
        if (auto error = read_params(call, kept, slots)) {
          call.responder.reject(std::move(*error));
          return;
        }
        auto invoke = [&]<std::size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
          return std::invoke(handler, P::pass(*std::get<I>(slots))...);
        };
        using Outcome = decltype(invoke(std::index_sequence_for<P...>{}));
        if constexpr (std::is_void_v<Outcome>) {
          (void)reply;   // a handler without an outcome always answers null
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
  }
  return made;
}

}  // namespace tv::rows
