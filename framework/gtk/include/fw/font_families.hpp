// Which font families named by the pages' font stacks this computer can
// show (see fw/font_stacks.hpp), as the font configuration answers.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fw/assets.hpp"

namespace fw {

// Family name -> whether this computer can show it.
using FontFamilies = std::map<std::string, bool, std::less<>>;

// Stylesheets by their asset key ("/styles.css").
using Stylesheets = std::map<std::string, std::string, std::less<>>;

// The stylesheets among the assets, decompressed.
Stylesheets stylesheets_of(const AssetTable& assets);

// Every family that the values of `properties` in `stylesheets` name, with
// whether it is installed or a strong alias of the font configuration.
// Safe to call on any thread.
FontFamilies find_font_families(const std::vector<std::string>& stylesheets,
                                const std::vector<std::string>& properties);

// The stylesheets as the page scheme serves them: the values of
// `properties` narrowed to the families this computer can show. Safe to
// call on any thread.
Stylesheets narrowed_stylesheets(Stylesheets sheets, const std::vector<std::string>& properties);

}  // namespace fw
