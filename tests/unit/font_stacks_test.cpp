/*
 * Tests the narrowing of CSS font stacks: narrow() drops from a comma-separated family list the
 * names a predicate says cannot be shown while keeping generic families, families_to_ask() lists
 * the names the predicate would be asked about, and narrow_properties() narrows only the
 * declarations of named custom properties. A last test asks this machine's fontconfig, through
 * find_font_families(), to tell installed or aliased families from unknown ones.
 */
#include <fontconfig/fontconfig.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "fw/font_families.hpp"
#include "fw/font_stacks.hpp"

namespace {

namespace fs = fw::font_stacks;

// Shows the families of the set, and asks about no other name.
struct Only {
  // The family names the predicate answers true for; std::less<> lets contains() take a
  // string_view without building a string.
  std::set<std::string, std::less<>> families;
  // When set, records each name asked in order, so a test can see which names reach the predicate.
  std::vector<std::string>* asked = nullptr;
  bool operator()(std::string_view family) const {
    if (asked) asked->emplace_back(family);
    return families.contains(family);
  }
};

TEST(FontStacks, KeepsTheFamiliesThatCanBeShownAndEveryGenericOne) {
  struct Case {
    std::string stack;
    std::set<std::string, std::less<>> shown;
    std::string narrowed;
  };
  // In the first case the two quoted families are not shown and drop out, Arial is shown and
  // sans-serif is generic, leaving "Arial, sans-serif"; the third keeps its shown families in
  // stack order, not the set's.
  const Case cases[] = {
      {R"("Schibsted Grotesk", "Helvetica Neue", Arial, sans-serif)", {"Arial"}, "Arial, sans-serif"},
      {R"("Atkinson Hyperlegible Next", "Atkinson Hyperlegible", system-ui, -apple-system, "Segoe UI", sans-serif)",
       {},
       "system-ui, sans-serif"},
      {R"("JetBrains Mono", ui-monospace, "SF Mono", Menlo, Consolas, monospace)",
       {"Consolas", "JetBrains Mono"},
       R"("JetBrains Mono", Consolas, monospace)"},
      {"emoji, Math, fangsong, cursive, Fantasy, serif", {}, "emoji, Math, fangsong, cursive, Fantasy, serif"},
      // All there: the text as it was.
      {R"("A B",C,  serif)", {"A B", "C"}, R"("A B",C,  serif)"},
      // Spaces around the value stay; an unquoted name of several words is
      // one family.
      {R"( "Gone", Segoe   UI , monospace )", {"Segoe UI"}, " Segoe   UI, monospace "},
      {"'Single Quoted', SANS-SERIF", {}, "SANS-SERIF"},
      // Nothing would be left: as it was.
      {R"("Gone", Missing)", {}, R"("Gone", Missing)"},
      // Lists that are not plain ones are left alone.
      {R"("Gone", var(--x))", {}, R"("Gone", var(--x))"},
      {R"("Go\"ne", serif)", {}, R"("Go\"ne", serif)"},
      {R"("Gone, serif)", {}, R"("Gone, serif)"},
      {R"("Gone",, serif)", {}, R"("Gone",, serif)"},
      {"", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fs::narrow(c.stack, Only{c.shown}), c.narrowed) << c.stack;
}

TEST(FontStacks, AsksOnlyAboutFamilyNames) {
  std::vector<std::string> asked;
  (void)fs::narrow(R"("Atkinson Hyperlegible", system-ui, -apple-system, Segoe  UI, UI-Monospace, emoji, Menlo)",
                   Only{{}, &asked});
  // system-ui and emoji are never asked about, while -apple-system and UI-Monospace are asked like
  // any family, and the two blanks inside Segoe  UI reach the predicate as one.
  EXPECT_EQ(asked,
            (std::vector<std::string>{"Atkinson Hyperlegible", "-apple-system", "Segoe UI", "UI-Monospace", "Menlo"}));
  // inherit is left out of the names to ask, and a list holding var() yields none at all.
  EXPECT_EQ(fs::families_to_ask(R"("A", b c, serif, -x, inherit)"), (std::vector<std::string>{"A", "b c", "-x"}));
  EXPECT_TRUE(fs::families_to_ask("var(--x), A").empty());
}

TEST(FontStacks, NarrowsOnlyTheDeclarationsOfTheNamedProperties) {
  const std::string css =
      ":root {\n"
      "  --font-sans: \"Gone\", Kept, sans-serif;\n"
      "  --font-sans-size: \"Gone\", Kept;\n"
      "  --x-font-sans: \"Gone\", Kept;\n"
      "  /* --font-sans: \"Gone\", Kept; */\n"
      "  --quote: \"--font-sans: 'Gone', Kept;\";\n"
      "  --font-mono : \"Gone\" , monospace}\n"
      "body { font: 14px/20px var(--font-sans); }\n"
      ".a { --font-sans:\"Gone\",Kept }";
  const std::string expected =
      ":root {\n"
      "  --font-sans: Kept, sans-serif;\n"
      "  --font-sans-size: \"Gone\", Kept;\n"
      "  --x-font-sans: \"Gone\", Kept;\n"
      "  /* --font-sans: \"Gone\", Kept; */\n"
      "  --quote: \"--font-sans: 'Gone', Kept;\";\n"
      "  --font-mono : monospace}\n"
      "body { font: 14px/20px var(--font-sans); }\n"
      ".a { --font-sans:Kept }";
  // Only exact --font-sans and --font-mono declarations change: longer names containing that text,
  // a commented-out copy and one inside a quoted value stay, while a blank before the colon or a
  // value ended by a closing brace still match.
  EXPECT_EQ(fs::narrow_properties(css, {"--font-sans", "--font-mono"}, Only{{"Kept"}}), expected);
  // No properties, or a stylesheet cut short: as it was.
  EXPECT_EQ(fs::narrow_properties(css, {}, Only{{"Kept"}}), css);
  EXPECT_EQ(fs::narrow_properties(":root{--font-sans: \"Gone\", Kept", {"--font-sans"}, Only{{"Kept"}}),
            ":root{--font-sans: \"Gone\", Kept");
}

// The font configuration of this computer, asked the way the program asks.
TEST(FontFamilies, TellsInstalledAndConfiguredFamiliesFromOnesThatExistNowhere) {
  ASSERT_TRUE(FcInit());
  // A family this computer has, whatever it is.
  std::string installed;
  FcPattern* all = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  // Lists every font pattern keeping only its family and takes the first family name as one surely
  // installed.
  if (FcFontSet* fonts = FcFontList(nullptr, all, objects)) {
    FcChar8* name = nullptr;
    if (fonts->nfont > 0 && FcPatternGetString(fonts->fonts[0], FC_FAMILY, 0, &name) == FcResultMatch)
      installed = reinterpret_cast<const char*>(name);
    FcFontSetDestroy(fonts);
  }
  FcObjectSetDestroy(objects);
  FcPatternDestroy(all);
  ASSERT_FALSE(installed.empty()) << "no font installed";

  const std::string css =
      ":root { --f: \"" + installed +
      "\", \"Nowhere Grotesk 7q\", Arial, -apple-system, sans-serif; --g: \"Nowhere Mono 7q\", monospace; }";
  const fw::FontFamilies found = fw::find_font_families({css}, {"--f", "--g"});
  // Results follow stack order: a name is true when fontconfig has or aliases it, generic names
  // are not reported, and the families of --g follow those of --f.
  EXPECT_EQ(found, (fw::FontFamilies{{installed, true},
                                     {"Nowhere Grotesk 7q", false},
                                     // A metric-compatible alias of the
                                     // configuration's own rules, installed
                                     // or not.
                                     {"Arial", true},
                                     {"-apple-system", false},
                                     {"Nowhere Mono 7q", false}}));
  // With no properties named, no family is looked up.
  EXPECT_TRUE(fw::find_font_families({css}, {}).empty());
}

}  // namespace
