/*
 * Tests fw::rendering::choose, which decides GL compositing from Facts: an override string,
 * whether a render node exists, the driver name, and a software-GL flag. The overrides on, ON, 1,
 * off and 0 win whatever the machine has, while an empty or unreadable override is ignored.
 * Without an override GL needs a render node, a driver other than vgem (an unknown one passes) and
 * no software GL. Every choice carries a non-empty one-line reason.
 */
#include "fw/rendering.hpp"

#include <gtest/gtest.h>

namespace {

using fw::rendering::choose;
using fw::rendering::Facts;

TEST(Rendering, ChoiceFollowsTheMachineUnlessForced) {
  struct Case {
    const char* name;
    Facts facts;
    bool gl;
  };
  const Case cases[] = {
      {"GPU with its own driver", {std::nullopt, true, "i915", false}, true},
      {"GPU, driver unknown", {std::nullopt, true, "", false}, true},
      {"no render node", {std::nullopt, false, "", false}, false},
      {"render node without GL", {std::nullopt, true, "vgem", false}, false},
      {"software GL with a GPU", {std::nullopt, true, "amdgpu", true}, false},
      {"forced off with a GPU", {"off", true, "i915", false}, false},
      {"forced on without a GPU", {"ON", false, "", false}, true},
      {"forced 0", {"0", true, "i915", false}, false},
      {"forced 1", {"1", false, "", true}, true},
      {"unreadable override is ignored", {"maybe", false, "", false}, false},
      {"empty override is ignored", {"", true, "i915", false}, true},
  };
  for (const auto& c : cases) {
    const auto choice = choose(c.facts);
    EXPECT_EQ(choice.gl_compositing, c.gl) << c.name;
    EXPECT_FALSE(choice.reason.empty()) << c.name;
    EXPECT_EQ(choice.reason.find('\n'), std::string::npos) << c.name;
  }
}

TEST(Rendering, ReasonSaysWhyAndWhetherForced) {
  // The reason says when it was forced, names the refused driver, and states when no render node
  // was found.
  EXPECT_NE(choose({"off", true, "i915", false}).reason.find("forced"), std::string::npos);
  EXPECT_NE(choose({std::nullopt, true, "vgem", false}).reason.find("vgem"), std::string::npos);
  EXPECT_NE(choose({std::nullopt, false, "", false}).reason.find("no usable render node"), std::string::npos);
}

}  // namespace
