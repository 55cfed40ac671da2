// Font stacks narrowed to the families this computer can show.
//
// The engine looks every family of a stack up for each size and weight a
// page uses before it moves on to the next one, and a family the computer
// does not have costs as much as one it has. A stack named in a page's
// stylesheet can list several families that may be missing (the designer's
// first choices, other systems' fonts), and those lookups were most of the
// main page's first layout. The stylesheets the program serves therefore
// name only the families that can make a difference here: a family that is
// missing, and that the font configuration makes no strong alias of an
// installed one, is one the engine skips, and leaving it out shows exactly
// what the full stack shows.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::font_stacks {

// Answers whether a family (its name as the font configuration sees it)
// could be shown on this computer: installed, or a strong alias of one.
using Shown = std::function<bool(std::string_view family)>;

// The family names of a CSS font-family list that `narrow` would ask about,
// in order: quoted names and unquoted ones (words joined by one space).
// The generic families the engine resolves itself ("sans-serif",
// "system-ui", …), whole-value keywords and anything that is not a plain
// name (a function, an escape, a stray character) are not asked about.
std::vector<std::string> families_to_ask(std::string_view stack);

// The list without the families that `shown` says cannot be shown. What is
// kept keeps its spelling and order; a list that would lose every entry,
// and one that `families_to_ask` cannot read, come back as they are.
std::string narrow(std::string_view stack, const Shown& shown);

// A stylesheet with the values of the named custom properties (such as
// "--font-sans") narrowed wherever they are declared.
std::string narrow_properties(std::string_view css, const std::vector<std::string>& properties, const Shown& shown);

}  // namespace fw::font_stacks
