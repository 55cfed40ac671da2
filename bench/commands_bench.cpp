// What one page call costs on the native side before a handler runs: the
// permission check, reading the arguments, and a complete dispatch of a
// command answered in the dispatcher (reply written as JSON text).
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "fake_app.hpp"
#include "fw/acl.hpp"
#include "fw/channel.hpp"
#include "permissions.hpp"

namespace {

using nlohmann::json;

// Built once, on the first call, through a function-local static. The benchmarks then time only
// the lookup, not building the table.
const fw::acl::Table& table() {
  static const fw::acl::Table built = tv::permission_table();
  return built;
}

void check(benchmark::State& state, const char* key, const char* label) {
  const auto& acl = table();
  fw::acl::Caller caller{label, label, true, "app://localhost"};
  for (auto _ : state) benchmark::DoNotOptimize(fw::acl::check(acl, key, caller));
}
// `switch_workspace` is in the main-window grant, which admits "main".
BENCHMARK_CAPTURE(check, admitted_main, "switch_workspace", "main");
// `build_app_header` is in the pop-out grant, whose pattern "popout-*" matches this label.
BENCHMARK_CAPTURE(check, admitted_popout, "build_app_header", "popout-team-42-0123456789abcdef01234567");
// The main-window grant lists notify twice: once in the notification default set and once by name.
// This key therefore holds two identical entries.
BENCHMARK_CAPTURE(check, doubled_entries, "plugin:notification|notify", "widget");
// `switch_workspace` is only in the main-window grant, so a pop-out label is refused.
BENCHMARK_CAPTURE(check, refused_label, "switch_workspace", "popout-team-42-0123456789abcdef01234567");
// No grant lists this key, so the lookup misses the table.
BENCHMARK_CAPTURE(check, refused_unknown_key, "plugin:window|set_size", "main");

// The path is the percent-encoded form of "plugin:event|listen", since %3A is ':' and %7C is '|'.
void BM_gate_and_key(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(fw::channel::gate("POST", std::string_view("app://localhost")));
    benchmark::DoNotOptimize(fw::channel::command_key("/plugin%3Aevent%7Clisten"));
  }
}
BENCHMARK(BM_gate_and_key);

// The body is parsed and the call is built once, outside the loop. Only the argument reading is
// timed.
void read_args(benchmark::State& state, const char* command, const char* body) {
  fake::FakeApp app;
  const json args = json::parse(body);
  auto call = fake::make_call(command, args, &app, {});
  for (auto _ : state) benchmark::DoNotOptimize(tv::read_command_args(call));
}
BENCHMARK_CAPTURE(read_args, set_badge, "set_badge", R"({"total":12,"appName":"Tarnivelle","recording":false})");
BENCHMARK_CAPTURE(read_args, login_success_11_params, "login_success",
                  R"({"linkCode":"team-42","linkName":"Team","linkLogo":null,"primaryColor":"#336699",
                      "userId":"u1","username":"ada","accessToken":"a.b.c","refreshToken":"r",
                      "expireInSeconds":3600})");
// "total" is a string here rather than a number, which times the failure path.
BENCHMARK_CAPTURE(read_args, first_param_fails, "set_badge", R"({"total":"12"})");

// Parsing the body as the channel does, then reading: the whole argument cost
// of one call.
void parse_and_read(benchmark::State& state) {
  fake::FakeApp app;
  const std::string body = R"({"id":"0123456789abcdef01234567","muted":true})";
  for (auto _ : state) {
    // Both the parse and `make_call` sit inside the loop, so each iteration pays for building the
    // call as well.
    auto call = fake::make_call("set_workspace_muted", json::parse(body), &app, {});
    benchmark::DoNotOptimize(tv::read_command_args(call));
  }
}
BENCHMARK(parse_and_read);

void dispatch_check_vorn_permissions(benchmark::State& state) {
  fake::FakeApp app;
  std::string text;
  for (auto _ : state) {
    // A fresh responder each iteration captures the reply as JSON text, for the check after the
    // loop.
    fw::Responder responder([&](bool, nlohmann::ordered_json value) { text = value.dump(); });
    auto call = fake::make_call("check_vorn_permissions", json::object(), &app, responder);
    benchmark::DoNotOptimize(tv::dispatch(call));
  }
  // Only the last reply is compared. A mismatch turns the run into an error instead of a timing.
  if (text != R"({"mic":"prompt","cam":"prompt","screen":"prompt"})") state.SkipWithError("wrong reply");
}
BENCHMARK(dispatch_check_vorn_permissions);

void dispatch_unknown(benchmark::State& state) {
  fake::FakeApp app;
  // The call is built once with an empty responder, so the loop times only the failed lookup.
  auto call = fake::make_call("no_such_command", json::object(), &app, {});
  for (auto _ : state) benchmark::DoNotOptimize(tv::dispatch(call));
}
BENCHMARK(dispatch_unknown);

}  // namespace
