#include "fw/window_rules.hpp"

#include <gtest/gtest.h>

using fw::rules::resize_edge;
using fw::rules::ResizeEdge;

TEST(ResizeBorder, EdgesCornersAndInside) {
  const double w = 800, h = 600;
  struct Case {
    double x, y;
    std::optional<ResizeEdge> edge;
  };
  const Case cases[] = {
      {400, 300, std::nullopt},           // the middle
      {6, 300, std::nullopt},             // just inside the west border
      {5.9, 300, ResizeEdge::West},       // in it
      {0, 300, ResizeEdge::West},         //
      {794, 300, ResizeEdge::East},       // width - border
      {793.9, 300, std::nullopt},         //
      {799.5, 300, ResizeEdge::East},     //
      {400, 0, ResizeEdge::North},        //
      {400, 5, ResizeEdge::North},        //
      {400, 599, ResizeEdge::South},      //
      {0, 0, ResizeEdge::NorthWest},      // corners
      {15, 2, ResizeEdge::NorthWest},     // along the top, within the corner's reach
      {16, 2, ResizeEdge::North},         // past it
      {2, 15, ResizeEdge::NorthWest},     // along the side
      {2, 16, ResizeEdge::West},          //
      {799, 0, ResizeEdge::NorthEast},    //
      {785, 3, ResizeEdge::NorthEast},    //
      {0, 599, ResizeEdge::SouthWest},    //
      {799, 599, ResizeEdge::SouthEast},  //
      {790, 597, ResizeEdge::SouthEast},  //
      {797, 590, ResizeEdge::SouthEast},  //
      {30, 30, std::nullopt},             // near a corner but inside the border
      {-1, 300, std::nullopt},            // off the window
      {400, 600, std::nullopt},           //
  };
  for (const auto& c : cases) EXPECT_EQ(resize_edge(c.x, c.y, w, h), c.edge) << c.x << "," << c.y;
  // A window too small for an inside has no border at all.
  EXPECT_EQ(resize_edge(0, 0, 12, 600), std::nullopt);
  EXPECT_EQ(resize_edge(0, 0, 800, 0), std::nullopt);
}

// Read as the engine reads the desktop for a page's colour-scheme query, so
// that a window following the desktop starts in the theme its page paints.
TEST(DesktopTheme, DarkAsTheEngineReadsIt) {
  struct Case {
    bool prefer_dark;
    const char* theme_name;
    const char* forced;  // GTK_THEME
    bool dark;
  };
  const Case cases[] = {
      {false, "Adwaita", "", false},
      {true, "Adwaita", "", true},         // the dark preference
      {false, "Adwaita-dark", "", true},   // a dark variant by its name
      {false, "Arc-Dark", "", true},       //
      {false, "adwaita-DARK", "", false},  // not a name the engine takes as dark
      {false, "Darkling", "", false},      // "dark" elsewhere in the name
      {false, "Adwaita-dark-blue", "", false},
      {false, "Adwaita:dark", "", false},  // the variant mark counts only when forced
      {false, "Adwaita", "Adwaita:dark", true},
      {false, "Adwaita", "Adwaita-dark", true},
      {false, "Adwaita", "Adwaita-Dark", true},
      {false, "Adwaita", "Adwaita:Dark", false},
      {false, "Adwaita", "Adwaita", false},
      {false, "Adwaita-dark", "Adwaita", true},  // the setting's name counts whatever is forced
      {false, "", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fw::rules::desktop_prefers_dark(c.prefer_dark, c.theme_name, c.forced), c.dark)
        << c.prefer_dark << " " << c.theme_name << " " << c.forced;
}
