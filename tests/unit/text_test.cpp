/*
 * Exercises the fw::text helpers used to handle untrusted text. It covers single UTF-8 code point
 * decoding and how malformed sequences are counted, lossy repair with U+FFFD, ASCII-only character
 * classes, Unicode white space, and percent decoding that either keeps or refuses bad escapes. It
 * also covers one_line with its two control-character modes and cut_utf8, which cuts by bytes
 * without splitting a character. Each test is a table of inputs and exact expected outputs.
 */
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "fw/text.hpp"

namespace {

using namespace std::string_literals;
using fw::text::BadEscape;

TEST(Text, DecodesOneCodePoint) {
  struct Case {
    std::string text;
    char32_t value;
    std::size_t length;  // 0: malformed
  };
  const Case cases[] = {
      {"a", U'a', 1},
      {"\x7F", 0x7F, 1},
      {"\xC2\x80", 0x80, 2},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x80\x8B", 0x200B, 3},
      {"\xEF\xBF\xBF", 0xFFFF, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\x80", 0xFFFD, 0},              // a lone continuation byte
      {"\xC0\xA0", 0xFFFD, 0},          // overlong space
      {"\xE0\x80\xAF", 0xFFFD, 0},      // overlong "/"
      {"\xF0\x80\x80\xAF", 0xFFFD, 0},  // overlong "/"
      {"\xED\xA0\x80", 0xFFFD, 0},      // a surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 0},  // past U+10FFFF
      {"\xF8\x88\x80\x80\x80", 0xFFFD, 0},
      {"\xE2\x82", 0xFFFD, 0},  // cut short
      {"\xE2\x28\xA1", 0xFFFD, 0},
      {"\xFF", 0xFFFD, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    // A malformed start yields U+FFFD with length 0, whether the problem is an overlong form, a
    // surrogate, a value past U+10FFFF, a cut-short sequence or a bad lead byte.
    const auto point = fw::text::decode_utf8(c.text, 0);
    EXPECT_EQ(point.value, c.value);
    EXPECT_EQ(point.length, c.length);
    // next_code_point moves the offset past a well-formed sequence, or past exactly one byte when
    // the sequence is malformed. A loop over bad input therefore always advances.
    std::size_t at = 0;
    EXPECT_EQ(fw::text::next_code_point(c.text, at), c.value);
    EXPECT_EQ(at, c.length == 0 ? 1 : c.length) << "a malformed byte is one character";
    // Each case holds a single sequence, so the text is valid exactly when that sequence is
    // well-formed and spans every byte. "\xE2\x82" decodes with length 0 against a size of 2, so
    // it is invalid.
    EXPECT_EQ(fw::text::valid_utf8(c.text), c.length == c.text.size());
  }
}

// A broken sequence becomes one U+FFFD as far as it could have begun a
// well-formed one; a byte that can begin none is one U+FFFD of its own.
TEST(Text, LossyReplacesEachBrokenSequenceOnce) {
  // r is the UTF-8 encoding of U+FFFD, the replacement each broken sequence turns into.
  const std::string r = "\xEF\xBF\xBD";
  // C0 and F4 90 can begin no well-formed sequence, so each of their bytes is replaced on its own.
  // A cut-short E2 82 is replaced once, then the complete three-byte sequence that follows it is
  // kept as it is.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain caf\xC3\xA9", "plain caf\xC3\xA9"},
      {"a\xE2\x82z", "a" + r + "z"},
      {"a\xF0\x9F\x98", "a" + r},
      {"\xC0\xAF", r + r},
      {"\xED\xA0\x80", r + r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\xFF\xFE", r + r},
      {"\xE2\x82\xE2\x82\xAC", r + "\xE2\x82\xAC"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(fw::text::utf8_lossy(in), out) << testing::PrintToString(in);
}

// '@' and '[' sit on either side of 'A'..'Z', so these cases check that ascii_lower changes the
// uppercase range and nothing next to it.
TEST(Text, AsciiOnlyClasses) {
  EXPECT_EQ(fw::text::ascii_lower("MiXeD-09_Z\xC3\x89"), "mixed-09_z\xC3\x89") << "bytes past ASCII stay";
  EXPECT_EQ(fw::text::ascii_lower('@'), '@');
  EXPECT_EQ(fw::text::ascii_lower('['), '[');
  const std::string_view hex = "0123456789abcdefABCDEF";
  const std::string_view alnum = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // Every byte value, including those above 127 that turn negative as char, must be a hex digit or
  // alphanumeric exactly when it appears in the strings above.
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    EXPECT_EQ(fw::text::hex_value(ch) >= 0, hex.find(ch) != std::string_view::npos) << c;
    EXPECT_EQ(fw::text::is_ascii_alnum(ch), alnum.find(ch) != std::string_view::npos) << c;
  }
  EXPECT_EQ(fw::text::hex_value('f'), 15);
  EXPECT_EQ(fw::text::hex_value('A'), 10);
  // Unicode space separators, NEL and tab count as white space. The zero-width and byte-order
  // characters below do not.
  for (char32_t c : {U' ', U'\t', U'\n', char32_t{0x85}, char32_t{0xA0}, char32_t{0x2007}, char32_t{0x3000}})
    EXPECT_TRUE(fw::text::is_white_space(c)) << static_cast<unsigned>(c);
  for (char32_t c : {U'a', char32_t{0x200B}, char32_t{0xFEFF}, char32_t{0x180E}})
    EXPECT_FALSE(fw::text::is_white_space(c)) << static_cast<unsigned>(c);
}

// With Keep, a '%' not followed by two hex digits stays literal and decoding goes on. With Refuse,
// the whole result is nullopt. In "%%41", the first '%' is kept and "%41" decodes, giving "%A".
TEST(Text, PercentDecodingKeepsOrRefusesBadEscapes) {
  struct Case {
    std::string_view in;
    std::optional<std::string> keep;
    std::optional<std::string> refuse;
  };
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"a%20b", "a b", "a b"},
      {"%2f%2F", "//", "//"},
      {"%00x", "\0x"s, "\0x"s},
      {"%C3%A9", "\xC3\xA9", "\xC3\xA9"},
      {"100%", "100%", std::nullopt},
      {"%4", "%4", std::nullopt},
      {"%zz1", "%zz1", std::nullopt},
      {"%%41", "%A", std::nullopt},
      {"%2", "%2", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fw::text::percent_decode(c.in, BadEscape::Keep), c.keep) << c.in;
    EXPECT_EQ(fw::text::percent_decode(c.in, BadEscape::Refuse), c.refuse) << c.in;
  }
}

// Texts from outside made one line: the tray's labels read control and
// direction characters as spaces, file names drop them.
TEST(Text, OneLine) {
  using fw::text::Controls;
  // npos as the maximum means no length limit.
  constexpr auto kAll = std::string_view::npos;
  struct Case {
    std::string in;
    Controls controls;
    std::size_t max;
    std::string out;
  } cases[] = {
      {" \t hello \t  world\t ", Controls::AsSpace, kAll, "hello world"},
      {" \t hello \t  world\t ", Controls::Drop, kAll, "hello world"},
      {"a\u202Eb\x01"
       "c\u0085d",
       Controls::AsSpace, kAll, "a b c d"},
      {"a\u202Eb\x01"
       "c\u0085d",
       Controls::Drop, kAll, "abcd"},
      {"one\u00A0two\u3000three", Controls::Drop, kAll, "one two three"},
      {"bad \xFF byte", Controls::Drop, kAll, "bad \uFFFD byte"},
      {"", Controls::AsSpace, kAll, ""},
      {"abcdef", Controls::AsSpace, 3, "abc"},
      {"ab cd", Controls::AsSpace, 3, "ab "},                           // a cut may leave the space
      {"\u00E9\u00E9\u00E9\u00E9", Controls::Drop, 2, "\u00E9\u00E9"},  // code points, not bytes
  };
  // AsSpace turns controls and direction marks into spaces that then collapse with the others.
  // Drop removes them without leaving a gap. An invalid byte becomes U+FFFD in both modes, and max
  // counts code points after collapsing.
  for (const auto& c : cases) EXPECT_EQ(fw::text::one_line(c.in, c.controls, c.max), c.out) << c.in;
}

// max is in bytes. With Ellipsis::Yes the three-byte mark counts inside max. "longer than ten" at
// 10 keeps 7 bytes, "longer ", plus the mark. At max 2 the mark cannot fit, so the result is
// empty.
TEST(Text, CutsKeepCharactersWhole) {
  using fw::text::Ellipsis;
  const std::string ellipsis = "\xE2\x80\xA6";
  struct Case {
    std::string text;
    std::size_t max;
    Ellipsis mark;
    std::string expected;
  };
  const Case cases[] = {
      {"short", 10, Ellipsis::Yes, "short"},
      {"exactly10!", 10, Ellipsis::Yes, "exactly10!"},
      {"longer than ten", 10, Ellipsis::Yes, "longer " + ellipsis},
      {"longer than ten", 10, Ellipsis::No, "longer tha"},
      // A two-byte character that would straddle the cut is left out whole.
      {"aaaaaa\xC3\xA9zzz", 10, Ellipsis::Yes, "aaaaaa" + ellipsis},
      {"aaaaa\xC3\xA9zzzz", 10, Ellipsis::Yes, "aaaaa\xC3\xA9" + ellipsis},
      {"aaaaaaaaa\xC3\xA9", 10, Ellipsis::No, "aaaaaaaaa"},
      // A malformed byte is a character of its own, kept as it is.
      {"aaaaaaaaa\xFFzz", 10, Ellipsis::No, "aaaaaaaaa\xFF"},
      {"abcdef", 2, Ellipsis::Yes, ""},
      {"abcdef", 2, Ellipsis::No, "ab"},
  };
  for (const auto& c : cases) {
    const auto cut = fw::text::cut_utf8(c.text, c.max, c.mark);
    EXPECT_EQ(cut, c.expected) << c.text;
    // Whatever the mode, the result never goes over max bytes.
    EXPECT_LE(cut.size(), c.max);
  }
}

}  // namespace
