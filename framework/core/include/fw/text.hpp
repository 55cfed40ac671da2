// Byte-level text helpers shared by every layer: reading UTF-8 one code
// point at a time, ASCII case and digits, percent escapes, and texts from
// outside made one plain line or cut at a character boundary. They never
// look at the locale, so a byte means the same under every user setting.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace fw::text {

inline constexpr char32_t kReplacement = 0xFFFD;

// One code point read from UTF-8 text.
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;  // bytes taken; 0 when the sequence is malformed
};

// The code point whose sequence starts at `text[at]` (`at` < size). Overlong
// forms, surrogates, values past U+10FFFF and cut or broken sequences read
// as malformed: length 0.
CodePoint decode_utf8(std::string_view text, std::size_t at);

// Reads the code point at `at` and moves `at` past it. A byte that does not
// start a well-formed sequence reads as U+FFFD and takes one byte, so every
// byte of a damaged text belongs to exactly one character.
char32_t next_code_point(std::string_view text, std::size_t& at);

// True when all of `text` is well-formed UTF-8.
bool valid_utf8(std::string_view text);

// `text` with every malformed sequence replaced by one U+FFFD: a broken
// sequence is replaced as far as it could have begun a well-formed one, the
// way the web platform decodes.
std::string utf8_lossy(std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// C0 and C1 controls, DEL, and the bidirectional embedding, override and
// isolate controls: characters that change how the text around them reads.
constexpr bool is_control_or_direction(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Appends the UTF-8 form of the scalar value `c` (U+FFFD for anything else).
void append_utf8(std::string& out, char32_t c);

// What one_line makes of control and direction characters.
enum class Controls {
  Drop,     // they go
  AsSpace,  // they read as white space
};

// `text` as one line of plain text: control and direction characters dropped
// or read as white space, every run of white space made one space, both ends
// trimmed, malformed bytes read as U+FFFD; at most `max_chars` code points
// are kept (a cut may leave one trailing space).
std::string one_line(std::string_view text, Controls controls, std::size_t max_chars = std::string_view::npos);

// Whether a text that cut_utf8 shortened says so.
enum class Ellipsis { No, Yes };

// `text` cut to at most `max_bytes` bytes without splitting a character (a
// malformed byte counts as a character of its own). With Ellipsis::Yes a cut
// text ends in "…", which counts toward the bound; below its three bytes
// nothing is left.
std::string cut_utf8(std::string_view text, std::size_t max_bytes, Ellipsis ellipsis);

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_ascii_alpha(char c) { return is_ascii_upper(c) || is_ascii_lower(c); }
constexpr bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
constexpr char ascii_lower(char c) { return is_ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);
// The white space of HTML and CSS: space, tab, line feed, form feed and
// carriage return.
constexpr bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
// `text` without the ASCII white space at either end.
std::string_view trim_ascii_space(std::string_view text);

// 0-15 for a hexadecimal digit of either case, -1 otherwise.
constexpr int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What a "%" that is not followed by two hexadecimal digits means.
enum class BadEscape {
  Refuse,  // the whole text is refused: nothing comes back
  Keep,    // the "%" stands for itself
};

// `text` with every "%XX" turned into its byte.
std::optional<std::string> percent_decode(std::string_view text, BadEscape bad);

}  // namespace fw::text
