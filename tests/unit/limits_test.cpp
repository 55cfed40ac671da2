/*
 * Tests the input limits: parse_json() refuses JSON nested past kJsonDepth, or past a depth passed
 * in, with a fixed message kept apart from the one for malformed text, and valid_utf8() accepts
 * only well-formed UTF-8.
 */
#include <gtest/gtest.h>

#include <string>

#include "fw/limits.hpp"
#include "fw/text.hpp"

namespace {

using fw::limits::kJsonDepth;
using fw::limits::parse_json;
using fw::text::valid_utf8;

std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

// Wraps a 1 in object members, so a depth of 2 gives {"a":{"a":1}}.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  text += std::string(depth, '}');
  return text;
}

TEST(Limits, JsonNestingIsBounded) {
  struct Case {
    std::string text;
    bool ok;
    std::string error;
  };
  const std::string too_deep = "nested deeper than 64 levels";
  // The very deep inputs must come back with the depth error rather than crash, while an unclosed
  // document within the limit reports invalid JSON, not too deep.
  const Case cases[] = {
      {"{}", true, ""},
      {"1", true, ""},
      {nested(kJsonDepth), true, ""},
      {nested(kJsonDepth + 1), false, too_deep},
      {nested_objects(kJsonDepth), true, ""},
      {nested_objects(kJsonDepth + 1), false, too_deep},
      // Deep enough to overflow the stack if it were ever built.
      {nested(1000000), false, too_deep},
      {"{\"a\":" + nested(100000) + "}", false, too_deep},
      {"{\"a\":" + nested(10, '[', ' '), false, "not valid JSON"},
      {"not json", false, "not valid JSON"},
      {"", false, "not valid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto parsed = parse_json(c.text);
    ASSERT_EQ(parsed.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
  // An explicit limit of 3 admits exactly three levels and refuses four.
  auto bounded = parse_json("[[[1]]]", 3);
  ASSERT_TRUE(bounded);
  EXPECT_EQ(bounded->dump(), "[[[1]]]");
  EXPECT_FALSE(parse_json("[[[[1]]]]", 3));
}

TEST(Limits, Utf8) {
  struct Case {
    std::string text;
    bool valid;
  };
  // Plain text and valid multi-byte sequences pass; stray, cut-short and otherwise malformed
  // sequences fail.
  const Case cases[] = {
      {"", true},      {"plain", true},     {"caf\xC3\xA9", true},   {"\xF0\x9F\x98\x80", true},  {"\xFF", false},
      {"\xC3", false}, {"\xC0\xAF", false}, {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false}, {"a\xE2\x82", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.text), c.valid) << c.text;
}

}  // namespace
