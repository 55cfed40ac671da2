/*
 * Tests for pop-out labels, page addresses, request checks, window bounds and the store of bounds
 * per label. bounds_from merges stored json with requested sizes and clamps the result.
 * fit_for_desktop shrinks a window with no stored position to the work area. position_for_window
 * turns a position into a bounded whole number. put_bounds keeps the store at no more than 40
 * labels.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "fake_app.hpp"
#include "popout.hpp"

namespace {

const std::string kUpperId = "0123456789ABCDEF01234567";
const std::string kLowerId = "0123456789abcdef01234567";

TEST(PopoutLabel, KeepsTheWorkspaceIdAndLowersTheConversation) {
  // The workspace id keeps its case and only the conversation is lowercased, so both spellings of
  // one id give the same label.
  EXPECT_EQ(popout::label_for("Team_7", kUpperId), "popout-Team_7-" + kLowerId);
  EXPECT_EQ(popout::label_for("Team_7", kUpperId), popout::label_for("Team_7", kLowerId));
}

TEST(PopoutLabel, ObjectIds) {
  EXPECT_TRUE(popout::is_object_id(kUpperId));
  EXPECT_FALSE(popout::is_object_id(kLowerId.substr(1)));
  EXPECT_FALSE(popout::is_object_id(kLowerId + "a"));
  EXPECT_FALSE(popout::is_object_id("0123456789abcdef0123456g"));
  EXPECT_FALSE(popout::is_object_id("0123456789abcdef012345\xc3\xa9"));
}

TEST(PopoutPage, AddressWithAndWithoutThread) {
  // Ids are lowercased in the address. thread and ws are appended only when given.
  EXPECT_EQ(popout::page_url("Abc", kUpperId, std::nullopt), "popout.html?link=Abc&conv=" + kLowerId);
  EXPECT_EQ(popout::page_url("Abc", kLowerId, std::string_view(kUpperId)),
            "popout.html?link=Abc&conv=" + kLowerId + "&thread=" + kLowerId);
  EXPECT_EQ(popout::page_url("Abc", kLowerId, std::nullopt, std::string_view("ws-1")),
            "popout.html?link=Abc&conv=" + kLowerId + "&ws=ws-1");
}

// The link code is checked first, then the conversation, then the thread, then the workspace. The
// "a.b" plus bad thread case reports the link, and the bad thread plus bad ws case reports the
// thread. The link must be 1 to 64 characters with no dot. A given thread must be an object id. A
// given ws may not be empty or contain "&", "=" or "/".
TEST(PopoutRequest, RefusalsInOrder) {
  struct Case {
    popout::OpenRequest request;
    std::string error;  // empty: accepted
  } cases[] = {
      {{"Abc", kLowerId, std::nullopt, {}, {}, {}}, ""},
      {{"Abc", kUpperId, kUpperId, {}, {}, {}}, ""},
      {{"", kLowerId, std::nullopt, {}, {}, {}}, "Refused: not a conversation of a chat link"},
      {{std::string(65, 'a'), kLowerId, std::nullopt, {}, {}, {}}, "Refused: not a conversation of a chat link"},
      {{"a.b", kLowerId, std::nullopt, {}, {}, {}}, "Refused: not a conversation of a chat link"},
      {{"Abc", kLowerId.substr(1), std::nullopt, {}, {}, {}}, "Refused: not a conversation of a chat link"},
      {{"Abc", kLowerId, std::string(""), {}, {}, {}}, "Refused: bad thread id"},
      {{"Abc", kLowerId, kLowerId + "0", {}, {}, {}}, "Refused: bad thread id"},
      {{"a.b", kLowerId, std::string("x"), {}, {}, {}}, "Refused: not a conversation of a chat link"},
      {{"Abc", kLowerId, std::nullopt, {}, {}, std::string("3f2a9c1e-4b7d-4e21-9a55-0c8d7e6f5a4b")}, ""},
      {{"Abc", kLowerId, std::nullopt, {}, {}, std::string("")}, "Refused: bad workspace id"},
      {{"Abc", kLowerId, std::nullopt, {}, {}, std::string("a&conv=x")}, "Refused: bad workspace id"},
      {{"Abc", kLowerId, std::string("x"), {}, {}, std::string("a/b")}, "Refused: bad thread id"},
  };
  for (const auto& c : cases) {
    auto result = popout::check_request(c.request);
    if (c.error.empty()) EXPECT_TRUE(result.ok()) << c.request.link_code;
    else EXPECT_EQ(result.ok() ? std::string() : result.error(), c.error) << c.request.link_code;
  }
}

// With nothing stored or requested the size is 520x760. Sizes are clamped to 360..1400 wide and
// 480..1400 high, so 100x100 becomes 360x480 and 0x-5 takes the floor. NaN and infinity fall back
// to the defaults.
TEST(PopoutBounds, FromStoredAndRequested) {
  using nlohmann::json;
  struct Case {
    json stored;
    std::optional<double> w, h;
    std::optional<double> x, y;
    double want_w, want_h;
  } cases[] = {
      {nullptr, {}, {}, {}, {}, 520, 760},
      {nullptr, 100, 100, {}, {}, 360, 480},
      {nullptr, 2000, 2000, {}, {}, 1400, 1400},
      {nullptr, 0, -5, {}, {}, 360, 480},
      {nullptr, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), {}, {}, 520, 760},
      {json{{"w", 700}, {"h", 900}}, 1000, 500, {}, {}, 700, 900},
      {json{{"x", 10.5}}, {}, {}, 10.5, {}, 520, 760},
      {json{{"w", "700"}, {"h", true}}, 600, {}, {}, {}, 600, 760},
      {json{{"x", -40}, {"y", 99999}, {"w", 300}, {"h", 1500.5}}, {}, {}, -40, 99999, 360, 1400},
      {json::array({1, 2}), 800, 800, {}, {}, 800, 800},
  };
  for (const auto& c : cases) {
    auto b = popout::bounds_from(c.stored, c.w, c.h);
    EXPECT_EQ(b.x, c.x) << c.stored;
    EXPECT_EQ(b.y, c.y) << c.stored;
    EXPECT_EQ(b.w, c.want_w) << c.stored;
    EXPECT_EQ(b.h, c.want_h) << c.stored;
  }
}

TEST(PopoutBounds, ADesktopPlacedWindowFitsTheWorkArea) {
  using Area = std::optional<std::pair<double, double>>;
  struct Case {
    popout::Bounds bounds;
    Area area;
    double want_w, want_h;
  } cases[] = {
      {{{}, {}, 520, 760}, std::pair{1280.0, 720.0}, 520, 672},
      {{{}, {}, 1400, 1400}, std::pair{1280.0, 720.0}, 1264, 672},
      {{{}, {}, 520, 760}, std::pair{1920.0, 1080.0}, 520, 760},
      {{{}, {}, 520, 760}, std::pair{300.0, 400.0}, 360, 480},
      {{{}, {}, 520, 760}, Area{}, 520, 760},
      // Only a position stored whole keeps the size.
      {{10.0, 20.0, 520, 760}, std::pair{1280.0, 720.0}, 520, 760},
      {{10.0, {}, 520, 760}, std::pair{1280.0, 720.0}, 520, 672},
  };
  for (const auto& c : cases) {
    auto b = popout::fit_for_desktop(c.bounds, c.area);
    EXPECT_EQ(b.w, c.want_w);
    EXPECT_EQ(b.h, c.want_h);
    // Positions are never changed. Only a window with both x and y keeps its size.
    EXPECT_EQ(b.x, c.bounds.x);
    EXPECT_EQ(b.y, c.bounds.y);
  }
}

TEST(PopoutBounds, PositionsBeyondTheDisplayRangeAreClamped) {
  // With a second argument of 1 the result lies in -32768..32767. With 2, a huge value gives 16384
  // while -250 is kept. NaN gives 0.
  EXPECT_EQ(popout::position_for_window(100.4, 1), 100);
  EXPECT_EQ(popout::position_for_window(-250, 2), -250);
  EXPECT_EQ(popout::position_for_window(1e300, 1), 32767);
  EXPECT_EQ(popout::position_for_window(-1e300, 1), -32768);
  EXPECT_EQ(popout::position_for_window(1e9, 2), 16384);
  EXPECT_EQ(popout::position_for_window(std::numeric_limits<double>::quiet_NaN(), 1), 0);
}

class PopoutStore : public ::testing::Test {
 protected:
  void SetUp() override { store_ = fw::Store::load(dir_.path() / "popout.json"); }
  // fill writes labels "popout-L-0" to "popout-L-<n-1>", each with the value 1.
  void fill(int n) {
    for (int i = 0; i < n; ++i) popout::put_bounds(*store_, "popout-L-" + std::to_string(i), 1);
  }
  fake::TempDir dir_{"popout-store"};
  std::shared_ptr<fw::Store> store_;
};

// The 40th label still fits. The 41st new label clears the whole store, leaving only itself rather
// than evicting one entry.
TEST_F(PopoutStore, FortyLabelsAtMost) {
  fill(39);
  popout::put_bounds(*store_, "popout-new", 2);
  EXPECT_EQ(store_->length(), 40u);
  popout::put_bounds(*store_, "popout-newer", 3);
  EXPECT_EQ(store_->keys(), std::vector<std::string>{"popout-newer"});
}

// Overwriting a label that is already stored does not count as new, so a full store keeps all 40
// entries.
TEST_F(PopoutStore, KnownLabelIsOverwrittenInPlace) {
  fill(40);
  popout::put_bounds(*store_, "popout-L-7", 42);
  EXPECT_EQ(store_->length(), 40u);
  EXPECT_EQ(store_->get("popout-L-7"), nlohmann::json(42));
}

TEST(PopoutBounds, StoredValueIsLogicalPixels) {
  // bounds_value stores x, y, w and h as doubles. Reading them back ignores the requested 900x900,
  // because stored sizes win.
  auto value = popout::bounds_value({100, 50}, {520, 760});
  EXPECT_EQ(value, (nlohmann::json{{"x", 100.0}, {"y", 50.0}, {"w", 520.0}, {"h", 760.0}}));
  auto back = popout::bounds_from(value, 900, 900);
  EXPECT_EQ(back.x, 100);
  EXPECT_EQ(back.y, 50);
  EXPECT_EQ(back.w, 520);
  EXPECT_EQ(back.h, 760);
}

}  // namespace
