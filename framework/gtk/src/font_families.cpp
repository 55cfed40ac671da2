// Which of the font families that the pages' stylesheets name this computer
// can show (see fw/font_stacks.hpp), asked of the font configuration once,
// on a thread of its own, while the web process starts.
#include <fontconfig/fontconfig.h>

#include <string>
#include <vector>

#include "fw/font_families.hpp"
#include "fw/font_stacks.hpp"
#include "fw/text.hpp"

namespace fw {

namespace {

// A family name as the font configuration compares them: without blanks,
// in ASCII lower case.
std::string comparable(const char* name) {
  std::string out = text::ascii_lower(name);
  std::erase(out, ' ');
  return out;
}

// Whether the font configuration's rules give a pattern naming `family`
// another family bound as strongly as the name itself: an alias that the
// engine takes in its place (a metric-compatible font, say). A weak one
// (what every name gets, a default list for its kind) is never shown for
// a family that is not there.
bool strongly_aliased(const std::string& family) {
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return true;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  const std::string self = comparable(family.c_str());
  bool aliased = false;
  if (!FcConfigSubstitute(nullptr, pattern, FcMatchPattern)) {
    aliased = true;  // unknown counts as shown
  } else {
    FcValue value;
    FcValueBinding binding;
    for (int i = 0; !aliased && FcPatternGetWithBinding(pattern, FC_FAMILY, i, &value, &binding) == FcResultMatch;
         ++i) {
      aliased = binding != FcValueBindingWeak && value.type == FcTypeString &&
                comparable(reinterpret_cast<const char*>(value.u.s)) != self;
    }
  }
  FcPatternDestroy(pattern);
  return aliased;
}

bool installed(const std::string& family) {
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  bool found = true;  // unknown counts as shown
  if (pattern && objects) {
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    if (FcFontSet* fonts = FcFontList(nullptr, pattern, objects)) {
      found = fonts->nfont > 0;
      FcFontSetDestroy(fonts);
    }
  }
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  return found;
}

}  // namespace

Stylesheets stylesheets_of(const AssetTable& assets) {
  Stylesheets out;
  for (const AssetEntry& entry : assets.embedded().entries) {
    if (mime_type_for(entry.key) != "text/css") continue;
    if (auto css = assets.get(entry.key)) out.emplace(std::string(entry.key), std::move(*css));
  }
  return out;
}

FontFamilies find_font_families(const std::vector<std::string>& stylesheets,
                                const std::vector<std::string>& properties) {
  FontFamilies out;
  // Every family the stacks name, from every stylesheet.
  std::vector<std::string> names;
  for (const auto& css : stylesheets) {
    (void)font_stacks::narrow_properties(css, properties, [&](std::string_view family) {
      names.emplace_back(family);
      return true;
    });
  }
  if (names.empty() || !FcInit()) return out;
  // A family that no installed font has and that no rule makes a strong
  // alias of another is skipped by the engine: it can be left out of a
  // stack without changing a glyph.
  for (const auto& name : names) {
    if (out.contains(name)) continue;
    out[name] = installed(name) || strongly_aliased(name);
  }
  return out;
}

Stylesheets narrowed_stylesheets(Stylesheets sheets, const std::vector<std::string>& properties) {
  std::vector<std::string> texts;
  for (const auto& [key, css] : sheets) texts.push_back(css);
  const FontFamilies families = find_font_families(texts, properties);
  const auto shown = [&](std::string_view family) {
    auto it = families.find(family);
    return it == families.end() || it->second;
  };
  for (auto& [key, css] : sheets) css = font_stacks::narrow_properties(css, properties, shown);
  return sheets;
}

}  // namespace fw
