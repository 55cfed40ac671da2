/*
 * Tests the typed readers that take one named argument out of a command call's JSON, and the
 * lenient member look-ups. Each reader takes a CallArgs naming the command and holding its
 * arguments, and returns either the value or an error text "invalid args `key` for command `name`:
 * " followed by a type, value or missing-key complaint. The cases pin that text exactly, including
 * how each JSON kind is printed. Most inputs are parsed from text so numbers carry the parser's
 * kinds; one test repeats the rules for values built in code.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fw/args.hpp"

namespace {

using fw::args::CallArgs;
using nlohmann::json;

// Arguments as a page sends them: parsed from JSON text, so numbers take the
// parser's kinds (unsigned, negative integer, float).
json parse(const char* text) { return json::parse(text); }

// Turns a result into its error text, or "<ok>" on success, so a value that was wrongly accepted
// shows up as a mismatch in EXPECT_EQ instead of an empty string.
std::string error_of(const auto& result) { return result.ok() ? std::string("<ok>") : result.error(); }

// Shared by the u32 and clamped_u32 tables, which both read "total" for the same command.
const std::string kPrefix = "invalid args `total` for command `set_badge`: ";

TEST(ArgsU32, AcceptsOnlyWholeNumbersInRange) {
  struct Case {
    const char* args;
    std::optional<std::uint32_t> value;
    const char* error;  // after the prefix
  };
  // The parser holds 18446744073709551615 as an unsigned integer, so it is refused as an
  // out-of-range value. 18446744073709551616 and -9223372036854775809 lie past every 64-bit
  // integer kind, arrive as floats and are refused by type, printed with an exponent. "2e0" and
  // "2.0" are floats although whole, so they are refused too, while "-0" reads as 0. A key
  // differing only in case, an array, a number or null as the whole arguments all count as a
  // missing key.
  const Case cases[] = {
      {R"({"total":0})", 0, nullptr},
      {R"({"total":4294967295})", 4294967295u, nullptr},
      {R"({"total":-0})", 0, nullptr},
      {R"({"total":-1})", {}, "invalid value: integer `-1`, expected u32"},
      {R"({"total":4294967296})", {}, "invalid value: integer `4294967296`, expected u32"},
      {R"({"total":18446744073709551615})", {}, "invalid value: integer `18446744073709551615`, expected u32"},
      {R"({"total":18446744073709551616})", {}, "invalid type: floating point `1.8446744073709552e+19`, expected u32"},
      {R"({"total":-9223372036854775809})", {}, "invalid type: floating point `-9.223372036854776e+18`, expected u32"},
      {R"({"total":2.5})", {}, "invalid type: floating point `2.5`, expected u32"},
      {R"({"total":2e0})", {}, "invalid type: floating point `2.0`, expected u32"},
      {R"({"total":2.0})", {}, "invalid type: floating point `2.0`, expected u32"},
      {R"({"total":"5"})", {}, "invalid type: string \"5\", expected u32"},
      {R"({"total":true})", {}, "invalid type: boolean `true`, expected u32"},
      {R"({"total":null})", {}, "invalid type: null, expected u32"},
      {R"({"total":[1]})", {}, "invalid type: sequence, expected u32"},
      {R"({"total":{}})", {}, "invalid type: map, expected u32"},
      {R"({})", {}, "command set_badge missing required key total"},
      {R"({"Total":1})", {}, "command set_badge missing required key total"},
      {R"([1])", {}, "command set_badge missing required key total"},
      {R"(5)", {}, "command set_badge missing required key total"},
      {R"(null)", {}, "command set_badge missing required key total"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    json args = parse(c.args);
    auto result = fw::args::u32(CallArgs{"set_badge", args}, "total");
    if (c.value) {
      // Printing error() on failure shows why an expected value was refused.
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(*result, *c.value);
    } else {
      EXPECT_EQ(error_of(result), kPrefix + c.error);
    }
  }
}

TEST(ArgsU32, ValuesBuiltInCodeAreJudgedTheSame) {
  // A value built in code from a C++ int is stored as a signed integer, unlike a parsed
  // non-negative literal, which is stored unsigned. The reader must give -1 the same wording
  // either way, and it must still accept the signed 7 below.
  json args = {{"total", -1}};  // a signed integer, as native code builds it
  EXPECT_EQ(error_of(fw::args::u32(CallArgs{"set_badge", args}, "total")),
            kPrefix + "invalid value: integer `-1`, expected u32");
  args = {{"total", 7}};
  EXPECT_EQ(*fw::args::u32(CallArgs{"set_badge", args}, "total"), 7u);
}

TEST(ArgsClampedU32, HoldsWholeNumbersToTheRange) {
  struct Case {
    const char* args;
    std::optional<std::uint32_t> value;
    const char* error;  // after the prefix
  };
  // Whole numbers outside 0..4294967295 are held to the nearer end instead of being refused,
  // including the two literals the parser can only hold as floats. A fractional float, a string or
  // null is still refused with the same u32 wording as the strict reader.
  const Case cases[] = {
      {R"({"total":7})", 7u, nullptr},
      {R"({"total":4294967295})", 4294967295u, nullptr},
      {R"({"total":4294967296})", 4294967295u, nullptr},
      {R"({"total":18446744073709551615})", 4294967295u, nullptr},
      {R"({"total":18446744073709551616})", 4294967295u, nullptr},
      {R"({"total":-1})", 0u, nullptr},
      {R"({"total":-9223372036854775809})", 0u, nullptr},
      {R"({"total":2.5})", {}, "invalid type: floating point `2.5`, expected u32"},
      {R"({"total":"5"})", {}, "invalid type: string \"5\", expected u32"},
      {R"({"total":null})", {}, "invalid type: null, expected u32"},
      {R"({})", {}, "command set_badge missing required key total"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    json args = parse(c.args);
    auto result = fw::args::clamped_u32(CallArgs{"set_badge", args}, "total");
    if (c.value) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(*result, *c.value);
    } else {
      EXPECT_EQ(error_of(result), kPrefix + c.error);
    }
  }
}

// Covers the full 64-bit unsigned range. Null, an absent key or arguments that are not an object
// give nullopt instead of an error, while a negative number is refused as a value and an
// oversized, fractional or string value as a type, worded with "u64".
TEST(ArgsOptionalU64, FullRangeNoneForNullOrAbsent) {
  const std::string prefix = "invalid args `expireInSeconds` for command `login_success`: ";
  auto read = [](const char* text) {
    json args = json::parse(text);
    return fw::args::optional_u64(CallArgs{"login_success", args}, "expireInSeconds");
  };
  EXPECT_EQ(*read(R"({"expireInSeconds":18446744073709551615})"), 18446744073709551615ull);
  EXPECT_EQ(*read(R"({"expireInSeconds":4294967296})"), 4294967296ull);
  EXPECT_EQ(*read(R"({"expireInSeconds":0})"), 0ull);
  EXPECT_EQ(*read(R"({"expireInSeconds":null})"), std::nullopt);
  EXPECT_EQ(*read(R"({})"), std::nullopt);
  // Unlike the required readers, which report a missing key when the arguments are not an object,
  // the optional reader treats them as holding nothing.
  EXPECT_EQ(*read(R"([])"), std::nullopt);
  EXPECT_EQ(error_of(read(R"({"expireInSeconds":-1})")), prefix + "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(error_of(read(R"({"expireInSeconds":18446744073709551616})")),
            prefix + "invalid type: floating point `1.8446744073709552e+19`, expected u64");
  EXPECT_EQ(error_of(read(R"({"expireInSeconds":3600.5})")),
            prefix + "invalid type: floating point `3600.5`, expected u64");
  EXPECT_EQ(error_of(read(R"({"expireInSeconds":"3600"})")), prefix + "invalid type: string \"3600\", expected u64");
}

TEST(ArgsText, StringsOnly) {
  const std::string prefix = "invalid args `id` for command `switch_workspace`: ";
  auto read = [](const char* text) {
    json args = json::parse(text);
    return fw::args::text(CallArgs{"switch_workspace", args}, "id");
  };
  // Extra keys are ignored, and the empty string is a valid value.
  EXPECT_EQ(*read(R"({"id":"w1","other":1})"), "w1");
  EXPECT_EQ(*read(R"({"id":""})"), "");
  EXPECT_EQ(error_of(read(R"({})")), prefix + "command switch_workspace missing required key id");
  EXPECT_EQ(error_of(read(R"({"id":null})")), prefix + "invalid type: null, expected a string");
  EXPECT_EQ(error_of(read(R"({"id":5})")), prefix + "invalid type: integer `5`, expected a string");
  EXPECT_EQ(error_of(read(R"({"id":false})")), prefix + "invalid type: boolean `false`, expected a string");
  EXPECT_EQ(error_of(read(R"({"id":["w1"]})")), prefix + "invalid type: sequence, expected a string");
  // The JSON parser undoes the escape, so the reader returns a single quote character inside the
  // text.
  const char* quoted = R"({"id":"a\"b"})";
  EXPECT_EQ(*read(quoted), "a\"b");
}

// Null and absence both mean "no value", but a present member of another type is refused rather
// than ignored.
TEST(ArgsOptionalText, PresentWithWrongTypeIsAnError) {
  auto read = [](const char* text) {
    json args = json::parse(text);
    return fw::args::optional_text(CallArgs{"add_workspace", args}, "logo");
  };
  EXPECT_EQ(*read(R"({"logo":"x"})"), std::optional<std::string>("x"));
  EXPECT_EQ(*read(R"({"logo":null})"), std::nullopt);
  EXPECT_EQ(*read(R"({})"), std::nullopt);
  EXPECT_EQ(error_of(read(R"({"logo":1})")),
            "invalid args `logo` for command `add_workspace`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(error_of(read(R"({"logo":{}})")),
            "invalid args `logo` for command `add_workspace`: invalid type: map, expected a string");
}

// No truthiness: the string "true", the number 1 and null are all refused.
TEST(ArgsBoolean, NoConversionFromTextOrNumbers) {
  const std::string prefix = "invalid args `muted` for command `set_workspace_muted`: ";
  auto read = [](const char* text) {
    json args = json::parse(text);
    return fw::args::boolean(CallArgs{"set_workspace_muted", args}, "muted");
  };
  EXPECT_EQ(*read(R"({"muted":true})"), true);
  EXPECT_EQ(*read(R"({"muted":false})"), false);
  EXPECT_EQ(error_of(read(R"({"muted":"true"})")), prefix + "invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(error_of(read(R"({"muted":1})")), prefix + "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(error_of(read(R"({"muted":null})")), prefix + "invalid type: null, expected a boolean");
  EXPECT_EQ(error_of(read(R"({})")), prefix + "command set_workspace_muted missing required key muted");

  // The optional reader refuses 0 the same way the required one refuses 1; only null or absence
  // yields nullopt.
  json args = json::parse(R"({"recording":0})");
  EXPECT_EQ(error_of(fw::args::optional_boolean(CallArgs{"set_badge", args}, "recording")),
            "invalid args `recording` for command `set_badge`: invalid type: integer `0`, expected a boolean");
  args = json::parse(R"({"recording":null})");
  EXPECT_EQ(*fw::args::optional_boolean(CallArgs{"set_badge", args}, "recording"), std::nullopt);
  args = json::parse(R"({"recording":true})");
  EXPECT_EQ(*fw::args::optional_boolean(CallArgs{"set_badge", args}, "recording"), true);
}

// Every numeric kind becomes a double: negative integers, exponent forms, and the largest unsigned
// value, which rounds to the nearest double and so equals the same literal written as a double.
// The type complaint names "f64".
TEST(ArgsOptionalNumber, AnyNumberAsDouble) {
  auto read = [](const char* text) {
    json args = json::parse(text);
    return fw::args::optional_number(CallArgs{"open_popout_window", args}, "width");
  };
  EXPECT_EQ(*read(R"({"width":640})"), 640.0);
  EXPECT_EQ(*read(R"({"width":-2})"), -2.0);
  EXPECT_EQ(*read(R"({"width":2.5e2})"), 250.0);
  EXPECT_EQ(*read(R"({"width":18446744073709551615})"), 18446744073709551615.0);
  EXPECT_EQ(*read(R"({"width":null})"), std::nullopt);
  EXPECT_EQ(error_of(read(R"({"width":"640"})")),
            "invalid args `width` for command `open_popout_window`: invalid type: string \"640\", expected f64");
}

// An empty array is a valid result. Each element must be a string, and a value that is no array is
// refused with "a sequence of strings" wording.
TEST(ArgsTextArray, AllElementsMustBeStrings) {
  const std::string prefix = "invalid args `ids` for command `reorder_workspaces`: ";
  auto read = [](const char* text) {
    json args = json::parse(text);
    return fw::args::text_array(CallArgs{"reorder_workspaces", args}, "ids");
  };
  EXPECT_EQ(*read(R"({"ids":[]})"), std::vector<std::string>{});
  EXPECT_EQ(*read(R"({"ids":["b","a",""]})"), (std::vector<std::string>{"b", "a", ""}));
  // Only the first element that fails is reported: 1, not 2.
  EXPECT_EQ(error_of(read(R"({"ids":[1,2]})")), prefix + "invalid type: integer `1`, expected a string");
  EXPECT_EQ(error_of(read(R"({"ids":["a",null]})")), prefix + "invalid type: null, expected a string");
  EXPECT_EQ(error_of(read(R"({"ids":"a"})")), prefix + "invalid type: string \"a\", expected a sequence of strings");
  EXPECT_EQ(error_of(read(R"({"ids":null})")), prefix + "invalid type: null, expected a sequence of strings");
  EXPECT_EQ(error_of(read(R"({})")), prefix + "command reorder_workspaces missing required key ids");
}

// A bytes payload holds no keys: every reader, optional ones included,
// reports it.
TEST(ArgsRawBody, EveryKindReportsTheBytesPayload) {
  json args = json::object({{"x", "present"}});
  // The third field marks the call as carrying a raw byte body; the JSON still holds "x", so each
  // refusal comes from that flag and not from the key's absence.
  CallArgs call{"cmd", args, true};
  const std::string expected =
      "invalid args `x` for command `cmd`: command cmd expected a value for key x but the IPC call used a bytes "
      "payload";
  EXPECT_EQ(error_of(fw::args::text(call, "x")), expected);
  EXPECT_EQ(error_of(fw::args::optional_text(call, "x")), expected);
  EXPECT_EQ(error_of(fw::args::boolean(call, "x")), expected);
  EXPECT_EQ(error_of(fw::args::optional_boolean(call, "x")), expected);
  EXPECT_EQ(error_of(fw::args::u32(call, "x")), expected);
  EXPECT_EQ(error_of(fw::args::optional_u64(call, "x")), expected);
  EXPECT_EQ(error_of(fw::args::optional_number(call, "x")), expected);
  EXPECT_EQ(error_of(fw::args::text_array(call, "x")), expected);
}

// Strings that are not valid UTF-8 make nlohmann's dump throw by default, so the error path must
// not print them that way. An array is refused by type without printing its element, and a bare
// invalid string must still yield the "invalid type: string" wording.
TEST(ArgsText, BytesThatAreNotUtf8DoNotThrowInTheErrorText) {
  json args = {{"id", json::array({std::string("\xff\xfe")})}};
  auto result = fw::args::u32(CallArgs{"c", args}, "id");
  EXPECT_FALSE(result.ok());
  json bad = {{"id", std::string("\xff")}};
  auto text_result = fw::args::u32(CallArgs{"c", bad}, "id");
  ASSERT_FALSE(text_result.ok());
  EXPECT_NE(text_result.error().find("invalid type: string"), std::string::npos);
}

// The lenient look-ups never throw and never convert: a member of another
// type, or a value that is no object, is simply not there.
TEST(ArgsLookUps, TakeOnlyTheMemberOfTheWantedType) {
  struct Case {
    const char* value;
    bool found;
    std::optional<std::string> text;
    std::optional<double> number;
  };
  // find_member finds a member of any type, null included, while text_member accepts only strings
  // and number_member only numbers, so "3" is text and not a number. Keys are case-sensitive, only
  // the top level is searched, and an array of pairs is no object.
  const Case cases[] = {
      {R"({"k":"v"})", true, "v", std::nullopt},
      {R"({"k":""})", true, "", std::nullopt},
      {R"({"k":3})", true, std::nullopt, 3.0},
      {R"({"k":-1.5})", true, std::nullopt, -1.5},
      {R"({"k":"3"})", true, "3", std::nullopt},
      {R"({"k":null})", true, std::nullopt, std::nullopt},
      {R"({"k":true})", true, std::nullopt, std::nullopt},
      {R"({"k":{"k":"v"}})", true, std::nullopt, std::nullopt},
      {R"({"K":"v"})", false, std::nullopt, std::nullopt},
      {R"({})", false, std::nullopt, std::nullopt},
      {R"([["k","v"]])", false, std::nullopt, std::nullopt},
      {R"("k")", false, std::nullopt, std::nullopt},
      {R"(null)", false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const json value = parse(c.value);
    EXPECT_EQ(fw::args::find_member(value, "k") != nullptr, c.found);
    const std::string* text = fw::args::text_member(value, "k");
    EXPECT_EQ(text ? std::optional<std::string>(*text) : std::nullopt, c.text);
    // number_member returns an optional double, compared here straight against the expected value.
    EXPECT_EQ(fw::args::number_member(value, "k"), c.number);
  }
}

}  // namespace
