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

// The stylesheets among the assets, decompressed.
std::vector<std::string> stylesheets_of(const AssetTable& assets);

// Every family that the values of `properties` in `stylesheets` name, with
// whether it is installed or a strong alias of the font configuration.
// Safe to call on any thread.
FontFamilies find_font_families(const std::vector<std::string>& stylesheets,
                                const std::vector<std::string>& properties);

}  // namespace fw
