// Fuzz target for the command channel's native side: the request gate, the
// command-key decoding, the permission check against the real table, and the
// reading of every command's arguments from arbitrary JSON, plus full
// dispatch of the commands that are answered without side effects.
//
// Properties checked beyond "no crash, no sanitizer report":
//   - a page of another origin is refused every key;
//   - a dispatch that recognises its command sends exactly one reply, and one
//     that does not sends none.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "fake_app.hpp"
#include "fw/acl.hpp"
#include "fw/channel.hpp"
#include "permissions.hpp"

namespace {

using nlohmann::json;

const fw::acl::Table& table() {
  static const fw::acl::Table built = tv::permission_table();
  return built;
}

void require(bool condition) {
  if (!condition) std::abort();
}

// Values chosen to sit on the edges of the argument kinds, mixed with
// arbitrary ones.
json edge_value(FuzzedDataProvider& data, int depth = 0) {
  switch (data.ConsumeIntegralInRange<int>(0, 15)) {
    case 0:
      return nullptr;
    case 1:
      return data.ConsumeBool();
    case 2:
      return -1;
    case 3:
      return 2.5;
    case 4:
      return json::parse("2e0");
    case 5:
      return 4294967296ull;
    case 6:
      return json::parse("18446744073709551616");
    case 7:
      return "5";
    case 8:
      return "true";
    case 9:
      return data.ConsumeIntegral<std::int64_t>();
    case 10:
      return data.ConsumeIntegral<std::uint64_t>();
    case 11:
      return data.ConsumeFloatingPoint<double>();
    case 12:
      return data.ConsumeRandomLengthString(64);
    case 13: {
      json array = json::array();
      auto n = data.ConsumeIntegralInRange<int>(0, 4);
      for (int i = 0; i < n && depth < 3; ++i) array.push_back(edge_value(data, depth + 1));
      return array;
    }
    case 14: {
      json object = json::object();
      auto n = data.ConsumeIntegralInRange<int>(0, 3);
      for (int i = 0; i < n && depth < 3; ++i) object[data.ConsumeRandomLengthString(8)] = edge_value(data, depth + 1);
      return object;
    }
    default:
      return 4294967295u;
  }
}

std::string pick(FuzzedDataProvider& data, const std::vector<std::string>& choices) {
  auto index = data.ConsumeIntegralInRange<std::size_t>(0, choices.size());
  return index < choices.size() ? choices[index] : data.ConsumeRandomLengthString(48);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  static fake::FakeApp app({.tasks = fake::Run::Queued});
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& info : tv::command_table()) out.emplace_back(info.name);
    for (const auto& [key, entries] : table().allowed) out.push_back(key);
    return out;
  }();

  // The gate and the key decoding see raw request fields.
  const std::string method = pick(data, {"POST", "GET", "post", "OPTIONS"});
  std::optional<std::string> origin;
  if (data.ConsumeBool()) origin = pick(data, {"app://localhost", "null", "app://localhost.evil", "https://x"});
  auto refusal = fw::channel::gate(method, origin ? std::optional<std::string_view>(*origin) : std::nullopt);
  require(refusal.has_value() == !(method == "POST" && origin == "app://localhost"));

  const std::string path = data.ConsumeRandomLengthString(96);
  auto decoded = fw::channel::command_key(path);

  // The permission check, with a decoded key or a known one.
  const std::string label =
      pick(data, {"main", "widget", "popout-team-0123456789abcdef01234567", "popout-", "popout", "mainx", "Popout-x"});
  const std::string key = decoded && data.ConsumeBool() ? *decoded : pick(data, names);
  fw::acl::Caller local{label, label, true, "app://localhost"};
  auto admitted = fw::acl::check(table(), key, local);
  if (admitted) require(!admitted->empty());
  fw::acl::Caller remote{label, label, false, origin ? std::string_view(*origin) : std::string_view()};
  require(!fw::acl::check(table(), key, remote).has_value());
  (void)fw::acl::refusal_text(key);

  // Arguments: either arbitrary JSON text or an object of edge values under
  // the command's own keys.
  json args;
  if (data.ConsumeBool()) {
    args = json::object();
    for (const auto& info : tv::command_table()) {
      if (info.name != key) continue;
      for (const auto& param : info.params)
        if (!param.key.empty() && data.ConsumeBool()) args[std::string(param.key)] = edge_value(data);
    }
  } else {
    args = json::parse(data.ConsumeRandomLengthString(512), nullptr, false);
    if (args.is_discarded()) args = json::object();
  }
  const bool raw_body = data.ConsumeIntegralInRange<int>(0, 15) == 0;

  fake::Replies replies;
  auto call = fake::make_call(key, args, &app, replies.responder(), label, raw_body);
  (void)tv::read_command_args(call);

  // Full dispatch for unknown names and for the rows that are answered
  // without touching anything else.
  static const std::vector<std::string> pure = {
      "check_vorn_permissions", "vorn_start_call",       "vorn_end_call",          "vorn_recording_started",
      "vorn_recording_stopped", "webinar_promote_audio", "request_vorn_permission"};
  const auto& rows = tv::command_table();
  const bool known =
      std::any_of(rows.begin(), rows.end(), [&](const fw::CommandInfo& info) { return info.name == key; });
  if (!known || std::find(pure.begin(), pure.end(), key) != pure.end()) {
    const bool recognised = tv::dispatch(call);
    app.run_tasks();
    require(recognised == known);
    require(replies.count() == (recognised ? 1u : 0u));
  }
  return 0;
}
