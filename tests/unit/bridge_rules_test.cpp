/*
 * Checks three helpers through case tables: the window title built from an unread total, an
 * optional name and a recording flag; the scheme check that decides whether a URL may open
 * externally, together with its refusal text; and how stored widget bounds in JSON become a
 * geometry with defaults and limits. Each row goes to the helper, and the result is compared with
 * the row's expected field.
 */
#include <gtest/gtest.h>

#include "bridge.hpp"
#include "widget.hpp"

namespace {

// The count shows in parentheses up to 99 and as 99+ from 100 on, and a zero total shows no count.
// A name that is present, even an empty one, replaces the default name, so the empty-string row
// gives only the count suffix.
TEST(BridgeTitle, CountAndRecordingMark) {
  struct Case {
    std::uint32_t total;
    std::optional<std::string> name;
    bool recording;
    std::string title;
  } cases[] = {
      {0, std::nullopt, false, "Tarnivelle"},
      {7, std::nullopt, false, "Tarnivelle (7)"},
      {99, std::nullopt, false, "Tarnivelle (99)"},
      {100, std::nullopt, false, "Tarnivelle (99+)"},
      {150, std::nullopt, true, "Tarnivelle (99+) \xC2\xB7 Recording"},
      {0, std::nullopt, true, "Tarnivelle \xC2\xB7 Recording"},
      {5, std::string(""), false, " (5)"},
      {3, std::string("Tarnivelle-C"), false, "Tarnivelle-C (3)"},
  };
  for (const auto& c : cases) EXPECT_EQ(bridge::title_text(c.total, c.name, c.recording), c.title);
  // Pins the recording suffix at 13 bytes, because its separator takes two bytes in UTF-8.
  EXPECT_EQ(std::string(" \xC2\xB7 Recording").size(), 13u);
}

// Leading white space, ASCII or Unicode as in the em-space row, is skipped, and the scheme is
// compared without regard to case, so tel: with nothing after it passes. A zero-width space or an
// invalid byte in front refuses the URL. The scheme must be followed by its exact separator, so
// http:/x and https//x fail, and an empty or blank URL is refused.
TEST(BridgeExternalLinks, SchemeCheck) {
  struct Case {
    std::string url;
    bool opens;
  } cases[] = {
      {"https://example.org/a", true},
      {"  HTTPS://x", true},
      {"\t\n\xE2\x80\x83http://x", true},  // U+2003 EM SPACE
      {"\xC2\xA0MailTo:someone@example.org", true},
      {"tel:", true},
      {"TEL:+1", true},
      {"file:///etc/passwd", false},
      {"ftp://example.org", false},
      {"javascript:alert(1)", false},
      {"", false},
      {"   ", false},
      {"http:/x", false},
      {"https//x", false},
      {"\xE2\x80\x8Bhttps://x", false},  // U+200B is no white space
      {"\xFFhttps://x", false},
      {"file:///etc/passwd   ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(bridge::opens_externally(c.url), c.opens) << c.url;
}

TEST(BridgeExternalLinks, RefusalText) {
  EXPECT_EQ(bridge::kRefusedLink, "Refused: only http(s), mailto and tel links open externally");
}

// Each missing or mistyped field falls back on its own: x and y stay empty, w defaults to 380 and
// h to 560, and a value that is not an object, such as an array or a number, gives all defaults.
// Sizes that are present are clamped, so w 200 becomes 320, h 2000 becomes 1200, w 2000 becomes
// 900 and h 10 becomes 420. Positions are never clamped, even -5000 and 1e7.
TEST(WidgetGeometry, StoredBoundsReadLeniently) {
  using nlohmann::json;
  struct Case {
    json bounds;
    std::optional<double> x, y;
    double w, h;
  } cases[] = {
      {nullptr, {}, {}, 380, 560},
      {json{{"x", 100}, {"y", 50}, {"w", 200}, {"h", 2000}}, 100, 50, 320, 1200},
      {json{{"x", 100}, {"w", 400}, {"h", 500.5}}, 100, {}, 400, 500.5},
      {json{{"x", 100}, {"y", "50"}, {"w", 400.5}}, 100, {}, 400.5, 560},
      {json::array({1, 2, 3}), {}, {}, 380, 560},
      {json(5), {}, {}, 380, 560},
      {json{{"x", -5000}, {"y", 1e7}, {"w", 2000}, {"h", 10}}, -5000, 1e7, 900, 420},
  };
  for (const auto& c : cases) {
    // geometry_from is given the raw JSON, which here may be null, an array or a number as well as
    // an object.
    auto g = widget::geometry_from(c.bounds);
    EXPECT_EQ(g.x, c.x) << c.bounds;
    EXPECT_EQ(g.y, c.y) << c.bounds;
    EXPECT_EQ(g.w, c.w) << c.bounds;
    EXPECT_EQ(g.h, c.h) << c.bounds;
  }
}

}  // namespace
