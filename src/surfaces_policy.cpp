/*
 * Checks and normalises the quick-switcher accelerator text and builds tray menu texts.
 * validate_accelerator splits the text at each '+' and trims every part. Each part is read first
 * as a modifier by modifier_of, otherwise as a key by key_of. The refusal rules then run in a
 * fixed order, and the result is written back with its modifiers in a set order. The label
 * functions pass their text to fw::text::one_line. No state is kept.
 */
#include "surfaces_policy.hpp"

#include <glib.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "fw/text.hpp"

namespace surfaces_policy {
namespace {

using fw::text::ascii_lower;
using fw::text::is_ascii_alpha;
using fw::text::is_ascii_digit;
using fw::text::is_white_space;
using fw::text::next_code_point;

// Trims the ASCII-and-Unicode white space at both ends of one accelerator part.
std::string_view trim(std::string_view s) {
  // next_code_point advances its index argument, so i ends up past the code point it just read.
  std::size_t begin = 0;
  std::size_t end = s.size();
  // Walk forwards over leading white space.
  while (begin < end) {
    std::size_t i = begin;
    if (!is_white_space(next_code_point(s, i))) break;
    begin = i;
  }
  // Walk backwards: find the last code point that is not white space.
  std::size_t last_good = begin;
  for (std::size_t i = begin; i < end;) {
    const char32_t c = next_code_point(s, i);
    if (!is_white_space(c)) last_good = i;
  }
  return s.substr(begin, last_good - begin);
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
  return out;
}

// Distinct bits let modifiers combine with OR, so a repeated modifier changes nothing.
enum Modifier : unsigned { kCmdOrCtrl = 1, kCtrl = 2, kAlt = 4, kShift = 8, kSuperKey = 16 };

// The text is expected in lower case, which makes the match case-insensitive. 0 means "not a
// modifier", and the part is then tried as a key.
unsigned modifier_of(std::string_view lowered) {
  if (lowered == "cmdorctrl" || lowered == "commandorcontrol") return kCmdOrCtrl;
  if (lowered == "ctrl" || lowered == "control") return kCtrl;
  if (lowered == "alt" || lowered == "option") return kAlt;
  if (lowered == "shift") return kShift;
  if (lowered == "super" || lowered == "meta" || lowered == "win" || lowered == "windows") return kSuperKey;
  return 0;
}

// The key's name in normal form, or nothing when the part names no key.
std::optional<std::string> key_of(std::string_view part) {
  if (part.empty()) return std::nullopt;
  // A single ASCII letter or digit becomes upper case, so "k" becomes "K".
  if (part.size() == 1 && (is_ascii_alpha(part[0]) || is_ascii_digit(part[0]))) return ascii_upper(part);
  const std::string up = ascii_upper(part);
  if (up.size() > 1 && up[0] == 'F' &&
      std::all_of(up.begin() + 1, up.end(), [](char c) { return is_ascii_digit(c); })) {
    // Leading zeros are allowed, so strip them before reading the value; a
    // long run of digits must not overflow.
    std::string_view digits = std::string_view(up).substr(1);
    while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
    // At most two digits remain after leading zeros are stripped. For example, "F012" becomes F12,
    // "F0" gives value 0 and is refused, and "F13" is out of range.
    if (digits.size() <= 2) {
      int value = 0;
      for (char c : digits) value = value * 10 + (c - '0');
      if (value >= 1 && value <= 12) return "F" + std::to_string(value);
    }
    return std::nullopt;
  }
  // Punctuation is accepted both as the symbol and by name, written in one form.
  if (up == "," || up == "COMMA") return "Comma";
  if (up == "." || up == "PERIOD") return "Period";
  if (up == "/" || up == "SLASH") return "Slash";
  if (up == "SPACE") return "Space";
  return std::nullopt;
}

// Matches normalised function keys such as "F1" or "F12"; the letter "F" alone does not match.
bool is_function_key(const std::string& key) { return key.size() >= 2 && key[0] == 'F' && is_ascii_digit(key[1]); }

// Only single-character keys can match, so "F1" never matches the letter F.
bool one_of(const std::string& key, std::string_view letters) {
  return key.size() == 1 && letters.find(key[0]) != std::string_view::npos;
}

}  // namespace

std::string menu_label(std::string_view text) { return std::string(text); }

std::string clean_label(std::string_view text) {
  return fw::text::one_line(text, fw::text::Controls::AsSpace, kLabelLimit);
}

std::string status_menu_text(std::uint8_t kind, std::string_view label) {
  static constexpr std::string_view kPrefix = "Status \u00B7 ";
  // Kinds 0 and 1 have fixed words. Any other value uses the cleaned label.
  if (kind == 0) return std::string(kPrefix) + "Active";
  if (kind == 1) return std::string(kPrefix) + "Away";
  const std::string cleaned = clean_label(label);
  return std::string(kPrefix) + (cleaned.empty() ? std::string("Custom") : cleaned);
}

fw::Result<std::string> validate_accelerator(std::string_view text) {
  // The limit counts bytes and is checked before any parsing.
  if (text.size() > kAcceleratorLimit) return fw::fail(std::string(kTooLong));

  unsigned modifiers = 0;
  std::optional<std::string> key;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = text.find('+', start);
    const std::string_view raw =
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    const std::string_view part = trim(raw);
    // Modifiers are tried first, so a part such as "Shift" is never read as a key.
    if (const unsigned m = modifier_of(ascii_lower(part))) {
      modifiers |= m;
    } else {
      auto found = key_of(part);
      if (!found) return fw::fail(std::string(kBadKey));
      // A part that is not a valid key is refused before the check for a second key, so "Ctrl+K+?"
      // reports kBadKey.
      if (key) return fw::fail(std::string(kOneKey));
      key = std::move(found);
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }

  // The rules run in this order, and the first failure is returned. For example, "Ctrl+K" has a
  // key and no Super, but lacks Shift or Alt, so it gets kNeedModifiers.
  if (!key) return fw::fail(std::string(kNoKey));
  if (modifiers & kSuperKey) return fw::fail(std::string(kSuper));
  if (!(modifiers & (kCmdOrCtrl | kCtrl))) return fw::fail(std::string(kNeedModifiers));
  if (!(modifiers & (kShift | kAlt))) return fw::fail(std::string(kNeedModifiers));
  const bool shift = modifiers & kShift;
  const bool alt = modifiers & kAlt;
  // Ctrl-or-Cmd with Shift and L, without Alt, is the mini-window key and is refused.
  if (shift && !alt && *key == "L") return fw::fail(std::string(kMiniWindowKey));
  if (alt && is_function_key(*key)) return fw::fail(std::string(kReserved));
  if (shift && one_of(*key, "ACNQRTVWXZ")) return fw::fail(std::string(kReserved));
  if (alt && one_of(*key, "CDLTVXZ")) return fw::fail(std::string(kReserved));

  std::string out;
  // The fixed order gives one normal form. For example, " shift + cmdorctrl + k " becomes
  // "CmdOrCtrl+Shift+K".
  for (auto [bit, name] : {std::pair{kCmdOrCtrl, "CmdOrCtrl"}, std::pair{kCtrl, "Ctrl"}, std::pair{kAlt, "Alt"},
                           std::pair{kShift, "Shift"}}) {
    if (modifiers & bit) {
      out += name;
      out += '+';
    }
  }
  out += *key;
  return out;
}

}  // namespace surfaces_policy
