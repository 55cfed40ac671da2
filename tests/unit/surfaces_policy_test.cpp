/*
 * Checks the surfaces_policy rules against fixed tables of inputs and expected results.
 * validate_accelerator either returns a shortcut in normal form (canonical names, modifiers first
 * in a fixed order, duplicates merged) or refuses it with one of the sentences defined below. The
 * cases are grouped by refusal, and some groups show which check wins when two could apply.
 * clean_label, status_menu_text and menu_label are checked for how they treat white space, control
 * and direction characters, and the 80 code point limit.
 */
#include <gtest/gtest.h>

#include <string>

#include "surfaces_policy.hpp"

namespace sp = surfaces_policy;

namespace {

// One row of the table. `expected` is compared with the value when `accepted` is true, and with
// the error sentence otherwise.
struct AcceleratorCase {
  std::string input;
  std::string expected;  // normal form, or the refusal sentence
  bool accepted;
};

class ValidateAccelerator : public ::testing::TestWithParam<AcceleratorCase> {};

TEST_P(ValidateAccelerator, GivesNormalFormOrRefusal) {
  const auto& c = GetParam();
  const auto result = sp::validate_accelerator(c.input);
  // On a mismatch the message prints whichever side the result holds, the normal form or the
  // refusal, so a wrong verdict shows what came back.
  ASSERT_EQ(result.ok(), c.accepted) << "input: [" << c.input << "] " << (result.ok() ? *result : result.error());
  // Only reached once the verdict matches, so dereferencing an accepted result, or reading the
  // error of a refused one, is always on the right side.
  if (c.accepted) EXPECT_EQ(*result, c.expected);
  else EXPECT_EQ(result.error(), c.expected);
}

// The exact refusal sentences the validator must return. A change to any wording has to be made
// here too.
const std::string kTooLong = "That shortcut is too long";
const std::string kBadKey = "That key can't be used";
const std::string kOneKey = "Use one key plus modifiers";
const std::string kNoKey = "Add a key after the modifiers";
const std::string kSuper = "Windows and Super key combos belong to the system";
const std::string kMods = "Use Ctrl or Cmd with Shift or Alt";
const std::string kMini = "That shortcut opens the mini chat window";
const std::string kReserved = "The system or other apps use that shortcut";

// Test names use the row index because the inputs contain '+', spaces and non-ASCII characters,
// which test names cannot hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateAccelerator,
    ::testing::Values(
        // Normalising.
        AcceleratorCase{"ctrl+shift+k", "Ctrl+Shift+K", true},
        AcceleratorCase{" Shift + CommandOrControl + k ", "CmdOrCtrl+Shift+K", true},
        AcceleratorCase{"\tShift\t+\u00A0CmdOrCtrl+k\u3000", "CmdOrCtrl+Shift+K", true},
        AcceleratorCase{"K+Ctrl+Alt", "Ctrl+Alt+K", true}, AcceleratorCase{"Ctrl+Ctrl+Shift+K", "Ctrl+Shift+K", true},
        AcceleratorCase{"CmdOrCtrl+Ctrl+Shift+K", "CmdOrCtrl+Ctrl+Shift+K", true},
        AcceleratorCase{"Option+Control+9", "Ctrl+Alt+9", true},
        AcceleratorCase{"Ctrl+Shift+f05", "Ctrl+Shift+F5", true},
        AcceleratorCase{"Ctrl+Shift+F12", "Ctrl+Shift+F12", true},
        AcceleratorCase{"Ctrl+Shift+,", "Ctrl+Shift+Comma", true},
        AcceleratorCase{"Ctrl+Shift+comma", "Ctrl+Shift+Comma", true},
        AcceleratorCase{"ctrl+alt+PERIOD", "Ctrl+Alt+Period", true},
        AcceleratorCase{"ctrl+alt+.", "Ctrl+Alt+Period", true},
        AcceleratorCase{"Ctrl+Shift+/", "Ctrl+Shift+Slash", true},
        AcceleratorCase{"Ctrl+Shift+sLaSh", "Ctrl+Shift+Slash", true},
        AcceleratorCase{"Ctrl+Shift+space", "Ctrl+Shift+Space", true},
        AcceleratorCase{"Ctrl+Shift+F4", "Ctrl+Shift+F4", true}, AcceleratorCase{"Ctrl+Shift+B", "Ctrl+Shift+B", true},
        AcceleratorCase{"Ctrl+Alt+B", "Ctrl+Alt+B", true}, AcceleratorCase{"Ctrl+Shift+1", "Ctrl+Shift+1", true},
        AcceleratorCase{"Ctrl+Alt+Shift+K", "Ctrl+Alt+Shift+K", true},
        AcceleratorCase{"Control+Alt+Shift+0", "Ctrl+Alt+Shift+0", true},
        // Exactly 40 bytes is still accepted.
        AcceleratorCase{"CmdOrCtrl+Ctrl+Alt+Shift+K" + std::string(14, ' '), "CmdOrCtrl+Ctrl+Alt+Shift+K", true},
        // Too long, checked before anything else.
        AcceleratorCase{"CmdOrCtrl+Ctrl+Alt+Shift+K" + std::string(15, ' '), kTooLong, false},
        AcceleratorCase{std::string(41, '+'), kTooLong, false},
        // A non-ASCII character counts with all its bytes: 39 + 2 = 41.
        AcceleratorCase{"Ctrl+Shift+K" + std::string(27, ' ') + "\u00A0", kTooLong, false},
        // Keys that are not keys, and empty parts.
        AcceleratorCase{"Ctrl+Shift+F13", kBadKey, false}, AcceleratorCase{"Ctrl+Shift+F0", kBadKey, false},
        AcceleratorCase{"Ctrl+Shift+F00000000000000000000013", kBadKey, false},
        AcceleratorCase{"Ctrl+Shift+F", "Ctrl+Shift+F", true}, AcceleratorCase{"Ctrl+Shift+", kBadKey, false},
        AcceleratorCase{"Ctrl+Shift+ ", kBadKey, false}, AcceleratorCase{"", kBadKey, false},
        AcceleratorCase{"   ", kBadKey, false}, AcceleratorCase{"+Ctrl+Shift+K", kBadKey, false},
        AcceleratorCase{"Ctrl++Shift+K", kBadKey, false}, AcceleratorCase{"Ctrl+K+Enter", kBadKey, false},
        AcceleratorCase{"Cmd+Shift+K", kBadKey, false}, AcceleratorCase{"Opt+Ctrl+K", kBadKey, false},
        AcceleratorCase{"Ctrl+Shift+Up", kBadKey, false}, AcceleratorCase{"Ctrl+Shift+;", kBadKey, false},
        AcceleratorCase{"Ctrl+Shift+\u00E9", kBadKey, false}, AcceleratorCase{"Ctrl+Shift+\uFF2B", kBadKey, false},
        // A second key.
        AcceleratorCase{"Ctrl+Shift+K+J", kOneKey, false}, AcceleratorCase{"K+J+Enter", kOneKey, false},
        // No key; tested before Super.
        AcceleratorCase{"Ctrl+Shift", kNoKey, false}, AcceleratorCase{"Super+Shift", kNoKey, false},
        // Super and its other names.
        AcceleratorCase{"Super+Ctrl+Shift+K", kSuper, false}, AcceleratorCase{"Win+Ctrl+Alt+K", kSuper, false},
        AcceleratorCase{"Meta+Ctrl+Shift+K", kSuper, false}, AcceleratorCase{"windows+Ctrl+Shift+K", kSuper, false},
        // Modifier requirements.
        AcceleratorCase{"Shift+Alt+K", kMods, false}, AcceleratorCase{"Ctrl+K", kMods, false},
        AcceleratorCase{"Alt+K", kMods, false}, AcceleratorCase{"K", kMods, false},
        // The mini window's own key.
        AcceleratorCase{"Ctrl+Shift+L", kMini, false}, AcceleratorCase{"CmdOrCtrl+Shift+l", kMini, false},
        // Reserved combinations.
        AcceleratorCase{"Ctrl+Alt+Shift+L", kReserved, false}, AcceleratorCase{"Ctrl+Alt+L", kReserved, false},
        AcceleratorCase{"Ctrl+Alt+F4", kReserved, false}, AcceleratorCase{"Ctrl+Alt+Shift+F1", kReserved, false},
        AcceleratorCase{"Ctrl+Shift+A", kReserved, false}, AcceleratorCase{"Ctrl+Shift+Z", kReserved, false},
        AcceleratorCase{"Ctrl+Alt+D", kReserved, false}, AcceleratorCase{"Ctrl+Alt+Shift+D", kReserved, false},
        AcceleratorCase{"Ctrl+Alt+Shift+W", kReserved, false}, AcceleratorCase{"Ctrl+Alt+W", "Ctrl+Alt+W", true},
        AcceleratorCase{"Ctrl+Shift+D", "Ctrl+Shift+D", true}),
    [](const ::testing::TestParamInfo<AcceleratorCase>& info) { return "case" + std::to_string(info.index); });

// Every letter against the reserved table, as the user sees it.
TEST(ValidateAcceleratorTable, ReservedLettersPerModifierSet) {
  // Letters refused with Ctrl+Shift and with Ctrl+Alt. A letter in neither string must be accepted
  // with that modifier pair.
  const std::string shift_reserved = "ACLNQRTVWXZ";
  const std::string alt_reserved = "CDLTVXZ";
  for (char k = 'A'; k <= 'Z'; ++k) {
    const std::string key(1, k);
    const auto shift = sp::validate_accelerator("Ctrl+Shift+" + key);
    const auto alt = sp::validate_accelerator("Ctrl+Alt+" + key);
    const auto both = sp::validate_accelerator("Ctrl+Alt+Shift+" + key);
    EXPECT_EQ(!shift.ok(), shift_reserved.find(k) != std::string::npos) << key;
    EXPECT_EQ(!alt.ok(), alt_reserved.find(k) != std::string::npos) << key;
    // With all three modifiers a letter is refused if either two-modifier table lists it. For
    // example, D is only in the Alt table, yet Ctrl+Alt+Shift+D is refused.
    const bool both_refused = shift_reserved.find(k) != std::string::npos || alt_reserved.find(k) != std::string::npos;
    EXPECT_EQ(!both.ok(), both_refused) << key;
  }
  // Every function key is free with Ctrl+Shift, and every one is reserved with Ctrl+Alt, so F1 to
  // F12 each give the reserved sentence there.
  for (int f = 1; f <= 12; ++f) {
    const std::string key = "F" + std::to_string(f);
    EXPECT_TRUE(sp::validate_accelerator("Ctrl+Shift+" + key).ok());
    EXPECT_EQ(sp::validate_accelerator("Ctrl+Alt+" + key).error(), kReserved);
  }
}

// Runs of white space collapse to one space and the ends are trimmed. NUL, DEL, C1 controls, bidi
// overrides and isolates, and line or paragraph separators turn into spaces. A zero-width space is
// kept, as is ordinary non-ASCII text.
TEST(CleanLabel, CollapsesTrimsAndReplacesControls) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {" \t hello \t  world\t ", "hello world"},
      {std::string("hello\0world", 11), "hello world"},
      {"hello\u202Eworld", "hello world"},
      {"a\u2066b\u2069c\u202Ad", "a b c d"},
      {"a\x7F"
       "b\u0085c\u009Fd",
       "a b c d"},
      {"", ""},
      {" \t\r\n ", ""},
      {"one\u00A0two\u3000three", "one two three"},
      {"zero\u200Bwidth", "zero\u200Bwidth"},
      {"\u2028line\u2029para\u205F", "line para"},
      {"caf\u00E9 \U0001F600", "caf\u00E9 \U0001F600"},
  };
  for (const auto& c : cases) EXPECT_EQ(sp::clean_label(c.in), c.out) << c.in;
}

TEST(CleanLabel, CutsAtEightyCodePoints) {
  EXPECT_EQ(sp::clean_label(std::string(81, 'a')), std::string(80, 'a'));
  // The cut comes after trimming. 79 letters plus the space make 80 code points, so the trailing
  // space survives.
  EXPECT_EQ(sp::clean_label(std::string(79, 'a') + " bcd"), std::string(79, 'a') + " ");
  // Code points, not bytes: 81 two-byte letters keep 80 of them.
  std::string wide;
  for (int i = 0; i < 81; ++i) wide += "\u00E9";
  // 81 two-byte letters make 162 bytes, and keeping 80 code points leaves 160 bytes.
  EXPECT_EQ(sp::clean_label(wide), wide.substr(0, 160));
}

// Kind 0 and 1 ignore the label. Kind 2 cleans the label and falls back to "Custom" when nothing
// is left, as with the controls-only label. Kind 7 shows its label as given.
TEST(StatusMenuText, ByKind) {
  EXPECT_EQ(sp::status_menu_text(0, "whatever"), "Status \xC2\xB7 Active");
  EXPECT_EQ(sp::status_menu_text(1, "whatever"), "Status \xC2\xB7 Away");
  EXPECT_EQ(sp::status_menu_text(2, "  In   a  meeting  "), "Status \xC2\xB7 In a meeting");
  EXPECT_EQ(sp::status_menu_text(2, ""), "Status \xC2\xB7 Custom");
  EXPECT_EQ(sp::status_menu_text(2, "\x01\x02\u202E"), "Status \xC2\xB7 Custom");
  EXPECT_EQ(sp::status_menu_text(7, "x"), "Status \xC2\xB7 x");
  // A cut that leaves a trailing blank loses it in the submenu text.
  EXPECT_EQ(sp::status_menu_text(2, sp::clean_label(std::string(79, 'a') + " bcd")),
            "Status \xC2\xB7 " + std::string(79, 'a'));
}

// menu_label passes text through untouched, including leading spaces and tabs, and empty input
// gives empty output.
TEST(MenuLabel, Unchanged) {
  EXPECT_EQ(sp::menu_label(""), "");
  EXPECT_EQ(sp::menu_label("  x\ty  "), "  x\ty  ");
}

}  // namespace
