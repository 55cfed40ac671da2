#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "popout.hpp"

namespace {
const std::string kId = "0123456789abcdef01234567";
}

TEST(PopoutLabel, ObjectIds) {
  EXPECT_TRUE(popout::is_object_id(kId));
  EXPECT_TRUE(popout::is_object_id("0123456789ABCDEF01234567"));
  EXPECT_FALSE(popout::is_object_id(kId.substr(1)));
  EXPECT_FALSE(popout::is_object_id(kId + "0"));
  EXPECT_FALSE(popout::is_object_id("g123456789abcdef01234567"));
  EXPECT_FALSE(
      popout::is_object_id("\xc3\xa9"
                           "23456789abcdef01234567"));
}

TEST(PopoutLabel, LinkOfLabel) {
  struct Case {
    std::string label;
    std::optional<std::string> link;
  };
  const Case cases[] = {
      {"main", std::nullopt},
      {"widget", std::nullopt},
      {"popout-team-" + kId, "team"},
      {"popout-a-b-c-" + kId, "a-b-c"},
      {"popout-team-0123456789ABCDEF01234567", "team"},
      {"popout-" + kId, std::nullopt},
      {"popout--" + kId, std::nullopt},
      {"popout-" + std::string(64, 'x') + "-" + kId, std::string(64, 'x')},
      {"popout-" + std::string(65, 'x') + "-" + kId, std::nullopt},
      {"Popout-team-" + kId, std::nullopt},
      {"popout-te am-" + kId, std::nullopt},
      {"popout-team-" + kId + "-", std::nullopt},
      {"popout-", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(popout::link_of_label(c.label), c.link) << c.label;
}

TEST(PopoutLabel, CloseForLinkQueuesOneRequestPerWindowOfThatLink) {
  fake::FakeApp app;
  auto& a1 = app.add_window("popout-team-" + kId);
  auto& a2 = app.add_window("popout-team-fedcba9876543210fedcba98");
  auto& other = app.add_window("popout-team2-" + kId);
  auto& main = app.add_window("main");
  EXPECT_EQ(popout::close_for_link(app, "team"), 2u);
  EXPECT_EQ(a1.close_requests, 0) << "requests run on the main loop, after the call";
  app.run_pending();
  EXPECT_TRUE(a1.closed);
  EXPECT_TRUE(a2.closed);
  EXPECT_FALSE(other.closed);
  EXPECT_FALSE(main.closed);
  EXPECT_EQ(popout::close_for_link(app, "nobody"), 0u);
}
