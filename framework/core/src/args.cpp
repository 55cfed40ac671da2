/*
 * Reads typed arguments out of a command call's JSON object and turns every mismatch into one
 * error text of a fixed shape. Each public reader first goes through member(), which settles bytes
 * payloads, absence and null, then checks the JSON kind; the integer readers also go through
 * whole_number() for the range. Messages are built by invalid_args() with a detail from
 * type_error() or value_error(), which describe the page's value by its JSON kind. Optional
 * readers give an empty optional for an absent or null key; required readers hand a null on, so it
 * fails their kind check.
 */
#include "fw/args.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace fw::args {

namespace {

using nlohmann::json;

// JSON text of a value for an error message. Strings built in native code
// may hold bytes that are not UTF-8; those are replaced rather than thrown on.
std::string quoted(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// How the page's value looks to the reader, for "invalid type: …".
std::string describe(const json& value) {
  // Arrays and objects are named only by kind, never dumped, so a large value does not end up in
  // the message; a scalar is shown as JSON, e.g. 3.5 reads as "floating point `3.5`".
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean `" + quoted(value) + "`";
    case json::value_t::string:
      return "string " + quoted(value);
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + quoted(value) + "`";
    case json::value_t::number_float:
      return "floating point `" + quoted(value) + "`";
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
      return "byte array";
    // A discarded value has no page-side meaning; it falls through to the generic text below.
    case json::value_t::discarded:
      break;
  }
  return "unknown value";
}

// Used when the JSON kind is wrong; value_error is for the right kind out of range, e.g. -1 for a
// u32 gives "invalid value: integer `-1`, expected u32".
Error type_error(const CallArgs& call, std::string_view key, const json& value, std::string_view expected) {
  return fail(
      invalid_args(call.command, key, "invalid type: " + describe(value) + ", expected " + std::string(expected)));
}

Error value_error(const CallArgs& call, std::string_view key, const json& value, std::string_view expected) {
  return fail(
      invalid_args(call.command, key, "invalid value: " + describe(value) + ", expected " + std::string(expected)));
}

enum class Presence { Required, Optional };

// The member under `key`: nullptr for "none" (an optional key that is absent
// or null), an error for a missing required key or a bytes payload. A null
// required member is handed on so that the kind reports it as a type error.
Result<const json*> member(const CallArgs& call, std::string_view key, Presence presence) {
  // A bytes payload has no keys at all, so every key lookup fails at once with a message naming
  // the command and the key.
  if (call.raw_body) {
    return fail(invalid_args(call.command, key,
                             "command " + std::string(call.command) + " expected a value for key " + std::string(key) +
                                 " but the IPC call used a bytes payload"));
  }
  const json* found = find_member(call.args, key);
  if (!found) {
    // The null pointer is a successful "none", not an error: callers test ok() first, then the
    // pointer.
    if (presence == Presence::Optional) return static_cast<const json*>(nullptr);
    return fail(invalid_args(call.command, key,
                             "command " + std::string(call.command) + " missing required key " + std::string(key)));
  }
  // A null optional member counts as absent; a null required one goes through as found, so that
  // e.g. text() reports "invalid type: null, expected a string".
  if (found->is_null() && presence == Presence::Optional) return static_cast<const json*>(nullptr);
  return found;
}

// A whole number within [0, max], written without fraction or exponent (the
// parser keeps such numbers as integers; everything else arrives as a float).
Result<std::uint64_t> whole_number(const CallArgs& call, std::string_view key, const json& value, std::uint64_t max,
                                   std::string_view expected) {
  // The parser keeps non-negative integers as unsigned and negative ones as signed. For a u32,
  // 4294967296 fails the max here, -1 fails the sign check below, and 1.0, being a float, gives a
  // type error.
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > max) return value_error(call, key, value, expected);
    return number;
  }
  if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    // The cast after the sign check is exact because number is then non-negative.
    if (number < 0 || static_cast<std::uint64_t>(number) > max) return value_error(call, key, value, expected);
    return static_cast<std::uint64_t>(number);
  }
  return type_error(call, key, value, expected);
}

}  // namespace

// Args that are not an object (an array, null, a scalar) read as having no members, so the caller
// sees a missing key.
const json* find_member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The pointer points into `object` and stays usable only while that object lives unchanged.
const std::string* text_member(const json& object, std::string_view key) {
  const json* found = find_member(object, key);
  return found && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// Integers and floats alike come back as double; integers beyond 2^53 lose precision in that
// conversion.
std::optional<double> number_member(const json& object, std::string_view key) {
  const json* found = find_member(object, key);
  if (!found || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

// E.g. ("open", "path", "missing required key path") gives "invalid args `path` for command
// `open`: missing required key path".
std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail) {
  std::string text = "invalid args `";
  text.append(key);
  text.append("` for command `");
  text.append(command);
  text.append("`: ");
  text.append(detail);
  return text;
}

Result<std::string> text(const CallArgs& call, std::string_view key) {
  auto found = member(call, key, Presence::Required);
  // The Result types differ, so the message is carried over into a new Error.
  if (!found) return fail(found.error());
  const json& value = **found;
  if (!value.is_string()) return type_error(call, key, value, "a string");
  return value.get<std::string>();
}

Result<std::optional<std::string>> optional_text(const CallArgs& call, std::string_view key) {
  auto found = member(call, key, Presence::Optional);
  if (!found) return fail(found.error());
  // *found is the member pointer; null means absent or JSON null, which is success with an empty
  // optional.
  if (!*found) return std::optional<std::string>();
  const json& value = **found;
  if (!value.is_string()) return type_error(call, key, value, "a string");
  return std::optional<std::string>(value.get<std::string>());
}

Result<bool> boolean(const CallArgs& call, std::string_view key) {
  auto found = member(call, key, Presence::Required);
  if (!found) return fail(found.error());
  const json& value = **found;
  if (!value.is_boolean()) return type_error(call, key, value, "a boolean");
  return value.get<bool>();
}

Result<std::optional<bool>> optional_boolean(const CallArgs& call, std::string_view key) {
  auto found = member(call, key, Presence::Optional);
  if (!found) return fail(found.error());
  if (!*found) return std::optional<bool>();
  const json& value = **found;
  if (!value.is_boolean()) return type_error(call, key, value, "a boolean");
  return std::optional<bool>(value.get<bool>());
}

Result<std::uint32_t> u32(const CallArgs& call, std::string_view key) {
  auto found = member(call, key, Presence::Required);
  if (!found) return fail(found.error());
  // Accepts whole numbers 0 to 4294967295 only; out of range is a value error, a float or a
  // non-number a type error.
  auto number = whole_number(call, key, **found, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!number) return fail(number.error());
  return static_cast<std::uint32_t>(*number);
}

// Saturates instead of refusing: 5000000000 gives 4294967295, -7 gives 0.
Result<std::uint32_t> clamped_u32(const CallArgs& call, std::string_view key) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  auto found = member(call, key, Presence::Required);
  if (!found) return fail(found.error());
  const json& value = **found;
  if (value.is_number_unsigned())
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(), kMax));
  if (value.is_number_integer())
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value.get<std::int64_t>(), 0, kMax));
  // Integers beyond 64 bits arrive as floats; they are whole and out of range.
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // 0x1p63 is 2^63. Floats at or past that size clamp, e.g. 2e19 gives kMax and -1e19 gives 0. A
    // smaller float, whole or not (3.5, 1e10), falls through to a type error.
    if (std::isfinite(number) && std::fabs(number) >= 0x1p63) return number < 0 ? 0u : kMax;
  }
  return type_error(call, key, value, "u32");
}

Result<std::optional<std::uint64_t>> optional_u64(const CallArgs& call, std::string_view key) {
  auto found = member(call, key, Presence::Optional);
  if (!found) return fail(found.error());
  if (!*found) return std::optional<std::uint64_t>();
  // The bound is the type's own maximum, so only a negative number or a non-integer can fail.
  auto number = whole_number(call, key, **found, std::numeric_limits<std::uint64_t>::max(), "u64");
  if (!number) return fail(number.error());
  return std::optional<std::uint64_t>(*number);
}

Result<std::optional<double>> optional_number(const CallArgs& call, std::string_view key) {
  auto found = member(call, key, Presence::Optional);
  if (!found) return fail(found.error());
  if (!*found) return std::optional<double>();
  const json& value = **found;
  // Any number kind passes, integers included, and is read as double.
  if (!value.is_number()) return type_error(call, key, value, "f64");
  return std::optional<double>(value.get<double>());
}

Result<std::vector<std::string>> text_array(const CallArgs& call, std::string_view key) {
  auto found = member(call, key, Presence::Required);
  if (!found) return fail(found.error());
  const json& value = **found;
  if (!value.is_array()) return type_error(call, key, value, "a sequence of strings");
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (const json& element : value) {
    // The first non-string element fails the whole call, and the message describes that element,
    // not the array.
    if (!element.is_string()) return type_error(call, key, element, "a string");
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

// Any JSON kind is accepted; absent and null both come back as JSON null, and only a bytes payload
// fails.
Result<nlohmann::json> json_value(const CallArgs& call, std::string_view key) {
  auto found = member(call, key, Presence::Optional);
  if (!found) return fail(found.error());
  return *found ? **found : json(nullptr);
}

}  // namespace fw::args
