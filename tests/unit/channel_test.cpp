/*
 * Tests the two request checks of the page channel. gate turns a method and an optional Origin
 * header into either no refusal or a refusal with a status and a text. command_key percent-decodes
 * a request path into a command name. Both are driven by case tables, with gate first checked
 * against its default page origin and then against one passed in.
 */
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "fw/channel.hpp"

namespace {

using fw::channel::command_key;
using fw::channel::gate;

// One gate input with its expected outcome.
struct GateCase {
  std::string_view method;
  std::optional<std::string_view> origin;
  std::optional<int> status;  // nothing: the request may go on
};

// Only the exact, case-sensitive method POST passes, and the origin must equal the page origin
// byte for byte. Any other scheme, host, port, trailing slash, letter case, surrounding space or
// embedded NUL gives 403. A wrong method gives 405 even when the origin is missing as well.
TEST(ChannelGate, AdmitsOnlyPostFromOurPageOrigin) {
  const GateCase cases[] = {
      {"POST", "app://localhost", std::nullopt},
      {"GET", "app://localhost", 405},
      {"post", "app://localhost", 405},
      {"PUT", "app://localhost", 405},
      {"OPTIONS", "app://localhost", 405},
      {"", "app://localhost", 405},
      {"POST ", "app://localhost", 405},
      {"GET", std::nullopt, 405},  // the method is judged first
      {"POST", std::nullopt, 403},
      {"POST", "null", 403},
      {"POST", "", 403},
      {"POST", "https://localhost", 403},
      {"POST", "http://localhost", 403},
      {"POST", "ipc://localhost", 403},
      {"POST", "app://localhost.evil", 403},
      {"POST", "app://localhost:1", 403},
      {"POST", "app://localhost/", 403},
      {"POST", "APP://localhost", 403},
      {"POST", "app://LOCALHOST", 403},
      {"POST", " app://localhost", 403},
      {"POST", "app://localhost ", 403},
      {"POST", "https://chat.tarnivelle.com", 403},
      {"POST", std::string_view("app://localhost\0", 16), 403},
  };
  for (const auto& c : cases) {
    auto refusal = gate(c.method, c.origin);
    SCOPED_TRACE(std::string(c.method) + " from " + (c.origin ? std::string(*c.origin) : "<none>"));
    if (!c.status) {
      EXPECT_FALSE(refusal.has_value());
    } else {
      ASSERT_TRUE(refusal.has_value());
      EXPECT_EQ(refusal->status, *c.status);
      // A refusal must carry a non-empty text as well as a status.
      EXPECT_FALSE(refusal->text.empty());
    }
  }
}

// A third argument replaces the default page origin, and the default one is then refused with 403.
TEST(ChannelGate, ComparesWithTheGivenPageOrigin) {
  EXPECT_FALSE(gate("POST", "app://other", "app://other").has_value());
  EXPECT_EQ(gate("POST", "app://localhost", "app://other")->status, 403);
}

// The leading slash is optional and is dropped. Escapes decode in either hex case, a plus sign
// stays literal, a decoded percent sign is not decoded again, and decoded NUL bytes and inner
// slashes are kept. An empty name, a truncated or non-hex escape, or decoded bytes that are not
// valid UTF-8 give no key.
TEST(ChannelCommandKey, DecodesThePath) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"/switch_workspace", "switch_workspace"},
      {"/plugin%3Aevent%7Clisten", "plugin:event|listen"},
      {"/plugin%3aevent%7clisten", "plugin:event|listen"},
      {"/plugin:event|listen", "plugin:event|listen"},
      {"/a%20b", "a b"},
      {"/a+b", "a+b"},
      {"/%25", "%"},
      {"/%2541", "%41"},
      {"/a%00b", std::string("a\0b", 3)},
      {"/a/b", "a/b"},
      {"switch_workspace", "switch_workspace"},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"/%", std::nullopt},
      {"/%4", std::nullopt},
      {"/abc%", std::nullopt},
      {"/abc%4", std::nullopt},
      {"/%zz", std::nullopt},
      {"/%4g", std::nullopt},
      {"/%g4", std::nullopt},
      {"/%%41", std::nullopt},
      {"/% 41", std::nullopt},
      // Names must be UTF-8 text.
      {"/caf%C3%A9", "caf\xC3\xA9"},
      {"/%FF", std::nullopt},
      {"/a%C3", std::nullopt},
      {"/%C0%AF", std::nullopt},
      {"/%ED%A0%80", std::nullopt},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(std::string(path));
    EXPECT_EQ(command_key(path), expected);
  }
}

}  // namespace
