/*
 * Provides UTF-8 and text helpers built on one strict decoder, scan, which checks each sequence
 * against the well-formed byte ranges. decode_utf8, next_code_point, valid_utf8 and utf8_lossy
 * differ only in how far they step past a malformed sequence and what they produce for it.
 * one_line and cut_utf8 walk text code point by code point through next_code_point. append_utf8 is
 * the matching encoder and replaces values that cannot be encoded.
 */
#include "fw/text.hpp"

namespace fw::text {

namespace {

struct Scan {
  char32_t value;
  std::size_t length;  // for a malformed sequence: the bytes it spoils (at least 1)
  bool valid;
};

// One sequence checked byte by byte against the ranges of well-formed UTF-8:
// the lead byte fixes the length and the allowed range of the second byte,
// which is where overlong forms, surrogates and values past U+10FFFF show.
// A malformed sequence spoils the lead and the continuation bytes that fit.
Scan scan(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  // ASCII is always a one-byte valid sequence.
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t value = 0;
  unsigned char low = 0x80, high = 0xBF;
  // 0xC0 and 0xC1 could only start overlong two-byte forms, so they fall to the invalid branch, as
  // do stray continuation bytes 0x80–0xBF and 0xF5–0xFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F;
    // A second byte below 0xA0 after 0xE0 would encode a value under U+0800, which is overlong.
    if (lead == 0xE0) low = 0xA0;
    // A second byte above 0x9F after 0xED would encode a surrogate, U+D800–U+DFFF.
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    // The bound 0x8F after 0xF4 keeps values at or below U+10FFFF.
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  for (std::size_t k = 1; k < length; ++k) {
    // For example, "\xE2\x82" at the end of the text returns a length of 2: the lead and the one
    // fitting continuation byte.
    if (at + k >= text.size()) return {kReplacement, k, false};
    const unsigned char b = byte(at + k);
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return {kReplacement, k, false};
    value = (value << 6) | (b & 0x3F);
  }
  return {value, length, true};
}

}  // namespace

CodePoint decode_utf8(std::string_view text, std::size_t at) {
  const Scan s = scan(text, at);
  // A malformed sequence reports a length of 0, so the caller cannot mistake it for a consumed
  // character.
  if (!s.valid) return {kReplacement, 0};
  return {s.value, s.length};
}

char32_t next_code_point(std::string_view text, std::size_t& at) {
  const Scan s = scan(text, at);
  // This steps one byte past a malformed sequence. Its spoiled continuation bytes are then scanned
  // as leads, and each yields its own replacement character.
  at += s.valid ? s.length : 1;
  return s.value;
}

bool valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Scan s = scan(text, at);
    if (!s.valid) return false;
    at += s.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  static constexpr std::string_view kReplacementBytes = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Scan s = scan(text, at);
    if (s.valid) out.append(text.substr(at, s.length));
    else out += kReplacementBytes;
    // Unlike next_code_point, this skips every spoiled byte, so one malformed sequence becomes one
    // U+FFFD.
    at += s.length;
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::string> percent_decode(std::string_view text, BadEscape bad) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // Two characters must follow the '%'. For "%4" at the end of the text, both values are -1.
      const int high = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
      const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
      if (high >= 0 && low >= 0) {
        // For example, "%41" gives 4 * 16 + 1 = 65, which is 'A'.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
      // Under any mode other than Refuse, the bad '%' is kept as a literal character.
      if (bad == BadEscape::Refuse) return std::nullopt;
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string one_line(std::string_view text, Controls controls, std::size_t max_chars) {
  std::string out;
  std::size_t kept = 0;
  bool pending_space = false;
  // max_chars counts code points written, not bytes.
  for (std::size_t i = 0; i < text.size() && kept < max_chars;) {
    char32_t c = next_code_point(text, i);
    if (is_control_or_direction(c)) {
      if (controls == Controls::Drop) continue;
      c = U' ';
    }
    if (is_white_space(c)) {
      // Leading and trailing white space is dropped, and each inner run collapses to one space.
      // The space is written only when a later visible character arrives.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      out += ' ';
      pending_space = false;
      // The inserted space counts toward max_chars, so the result can end in a space.
      if (++kept == max_chars) break;
    }
    append_utf8(out, c);
    ++kept;
  }
  return out;
}

std::string cut_utf8(std::string_view text, std::size_t max_bytes, Ellipsis ellipsis) {
  if (text.size() <= max_bytes) return std::string(text);
  const std::string_view mark = ellipsis == Ellipsis::Yes ? std::string_view("\xE2\x80\xA6") : std::string_view();
  // With an ellipsis and max_bytes under 3, nothing fits, and the result is empty.
  if (max_bytes < mark.size()) return {};
  const std::size_t room = max_bytes - mark.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    next_code_point(text, i);
    // end only lands on code point boundaries. For "aé b" with room 2, it stops at 1 because 'é'
    // would end at byte 3.
    if (i > room) break;
    end = i;
  }
  std::string out(text.substr(0, end));
  out += mark;
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values past U+10FFFF are encoded as U+FFFD.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace fw::text
