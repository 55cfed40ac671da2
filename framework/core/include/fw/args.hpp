// Readers of command arguments: one per parameter kind, each taking one key
// out of the JSON object a page sent with its call. There is no conversion
// between JSON types: a number in a string, "true", a fraction or exponent
// where an integer is wanted, or null for a required parameter is an error,
// and so is an optional parameter that is present with the wrong type.
//
// The readers are pure and may run on any thread. Their error texts are the
// rejection texts the page receives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fw/result.hpp"

namespace fw::args {

// What a command's parameters are read from.
struct CallArgs {
  std::string_view command;
  const nlohmann::json& args;  // an object in every call our pages make
  bool raw_body = false;       // the call carried bytes instead of JSON
};

Result<std::string> text(const CallArgs& call, std::string_view key);
Result<std::optional<std::string>> optional_text(const CallArgs& call, std::string_view key);
Result<bool> boolean(const CallArgs& call, std::string_view key);
Result<std::optional<bool>> optional_boolean(const CallArgs& call, std::string_view key);
Result<std::uint32_t> u32(const CallArgs& call, std::string_view key);
// A whole number held to [0, 4294967295]: below is 0, above is the largest
// value. Fractions and other types are errors as for u32.
Result<std::uint32_t> clamped_u32(const CallArgs& call, std::string_view key);
Result<std::optional<std::uint64_t>> optional_u64(const CallArgs& call, std::string_view key);
Result<std::optional<double>> optional_number(const CallArgs& call, std::string_view key);
Result<std::vector<std::string>> text_array(const CallArgs& call, std::string_view key);
// Any JSON value; null when the key is absent.
Result<nlohmann::json> json_value(const CallArgs& call, std::string_view key);

// Plain look-ups for JSON read leniently (stored files, configuration, and
// arguments whose commands word their own errors): nothing when `object` is
// not an object, has no member `key`, or holds another type there.
const nlohmann::json* find_member(const nlohmann::json& object, std::string_view key);
const std::string* text_member(const nlohmann::json& object, std::string_view key);
std::optional<double> number_member(const nlohmann::json& object, std::string_view key);

// "invalid args `{key}` for command `{command}`: {detail}"
std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail);

}  // namespace fw::args
