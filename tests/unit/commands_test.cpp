/*
 * Exercises the application's command dispatch through a fake app. The dispatch helper builds a
 * call with a recording responder, runs tv::dispatch, then runs any queued tasks and summarises
 * the first reply, so a test sees replies sent from a task as well as those sent during the
 * dispatch. Further tests cover how read_command_args reports the first bad argument, and how rows
 * built with fw::rows turn a handler's result, arguments and exceptions into a reply. Most tests
 * queue tasks; one runs them on real threads.
 */
#include <set>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fw/command_row.hpp"
#include "commands.hpp"
#include "fake_app.hpp"

namespace {

using fake::FakeApp;
using fake::make_call;
using fake::Replies;
using nlohmann::json;

// Tasks wait until the test runs them, so that a test sees the dispatch return
// before its task replies.
const FakeApp::Options kQueuedTasks{.tasks = fake::Run::Queued};

// Summary of one dispatched call. ok and text stay false and empty when no reply came.
struct Outcome {
  bool recognised;
  std::size_t replies;
  bool ok;
  std::string text;  // the reply's JSON text
};

// window names the calling window, and raw_body sends the arguments as a bytes payload instead of
// JSON.
Outcome dispatch(FakeApp& app, const std::string& command, json args, std::string window = "main",
                 bool raw_body = false) {
  Replies replies;
  auto call = make_call(command, std::move(args), &app, replies.responder(), std::move(window), raw_body);
  // The recognised flag is taken before the tasks run, so it reflects the dispatch alone.
  Outcome out{tv::dispatch(call), 0, false, {}};
  // Running the queued tasks here lets rows that reply from a task answer before the replies are
  // counted.
  app.run_tasks();
  out.replies = replies.count();
  if (out.replies) {
    out.ok = replies.sent[0].ok;
    // Only the first reply is summarised, as JSON text, so a string reply keeps its quotes, and
    // the error expectations below include them.
    out.text = replies.sent[0].value.dump();
  }
  return out;
}

// Checks the table size, that request_vorn_permission is the only task row, and that the names are
// strictly ascending, which also rules out duplicates.
TEST(CommandTable, HasTheFortySixRowsWithTheirThreads) {
  const auto& table = tv::command_table();
  ASSERT_EQ(table.size(), 46u);
  std::set<std::string_view> tasks;
  for (const auto& info : table)
    if (info.thread == fw::Thread::Task) tasks.insert(info.name);
  EXPECT_EQ(tasks, (std::set<std::string_view>{"request_vorn_permission"}));
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].name, table[i].name);
}

TEST(Dispatch, UnknownNamesAreNotRecognisedAndGetNoReply) {
  FakeApp app{kQueuedTasks};
  // Matching is exact. Case changes, surrounding spaces, a trailing newline, near-miss spellings
  // and a framework command name are all unknown here, and an unknown name gets no reply at all.
  for (const char* name :
       {"", "Switch_workspace", "switch_workspace ", " switch_workspace", "SESSION_LOG", "check_vorn_permission",
        "check_vorn_permissionss", "plugin:event|listen", "vorn_start_call\n", "vorn"}) {
    auto out = dispatch(app, name, json::object());
    EXPECT_FALSE(out.recognised) << name;
    EXPECT_EQ(out.replies, 0u) << name;
  }
  // The 16-byte string ends in a NUL byte, so the name is compared with its full length and not as
  // a C string.
  auto out = dispatch(app, std::string("vorn_start_call\0", 16), json::object());
  EXPECT_FALSE(out.recognised);
}

// These rows ignore their arguments: an object, a payload, an array and a JSON null all answer
// null at once. The permission check answers its fixed map for any arguments.
TEST(Dispatch, CallFeatureCommandsAnswerInTheDispatch) {
  FakeApp app{kQueuedTasks};
  const json payload = {{"callId", "c1"}, {"video", true}};
  for (const char* name : {"vorn_start_call", "vorn_end_call", "vorn_recording_started", "vorn_recording_stopped"}) {
    for (const json& args : {json::object(), payload, json::array({1}), json()}) {
      auto out = dispatch(app, name, args);
      EXPECT_TRUE(out.recognised);
      ASSERT_EQ(out.replies, 1u) << name;
      EXPECT_TRUE(out.ok);
      EXPECT_EQ(out.text, "null");
    }
  }
  auto permissions = dispatch(app, "check_vorn_permissions", payload);
  EXPECT_TRUE(permissions.ok);
  EXPECT_EQ(permissions.text, R"({"mic":"prompt","cam":"prompt","screen":"prompt"})");
  // The fifth argument sends a bytes payload; this row reads no keys, so it still answers.
  EXPECT_EQ(dispatch(app, "check_vorn_permissions", json::object(), "main", true).text,
            R"({"mic":"prompt","cam":"prompt","screen":"prompt"})");
}

// A missing key, a string where a boolean is wanted and a bytes payload each reject the call, with
// the key and the command named in the prefix. Extra keys are ignored, and an array payload has no
// keys, so it fails too.
TEST(Dispatch, WebinarPromoteAudioReadsEnabled) {
  FakeApp app{kQueuedTasks};
  const std::string prefix = "\"invalid args `enabled` for command `webinar_promote_audio`: ";
  EXPECT_EQ(dispatch(app, "webinar_promote_audio", {{"enabled", false}}).text, "null");
  EXPECT_EQ(dispatch(app, "webinar_promote_audio", {{"enabled", true}, {"x", 1}}).text, "null");
  auto missing = dispatch(app, "webinar_promote_audio", json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, prefix + "command webinar_promote_audio missing required key enabled\"");
  auto wrong = dispatch(app, "webinar_promote_audio", {{"enabled", "true"}});
  EXPECT_FALSE(wrong.ok);
  // The expected text is the JSON dump of the error string, so the inner quotes appear escaped.
  EXPECT_EQ(wrong.text, prefix + "invalid type: string \\\"true\\\", expected a boolean\"");
  auto bytes = dispatch(app, "webinar_promote_audio", {{"enabled", true}}, "main", true);
  EXPECT_EQ(bytes.text, prefix +
                            "command webinar_promote_audio expected a value for key enabled but the IPC call "
                            "used a bytes payload\"");
  EXPECT_EQ(dispatch(app, "webinar_promote_audio", json::array({true})).ok, false);
}

// The first call is dispatched by hand to show that the reply comes only once the queued task
// runs. After that, the helper shows that an empty kind is still answered true, while a missing or
// numeric kind is refused.
TEST(Dispatch, RequestVornPermissionRepliesFromItsTask) {
  FakeApp app{kQueuedTasks};
  Replies replies;
  auto call = make_call("request_vorn_permission", {{"kind", "microphone"}}, &app, replies.responder());
  EXPECT_TRUE(tv::dispatch(call));
  EXPECT_EQ(replies.count(), 0u);  // the dispatch returned before the task ran
  // run_tasks returns how many tasks it ran, and this dispatch queued exactly one.
  EXPECT_EQ(app.run_tasks(), 1u);
  ASSERT_EQ(replies.count(), 1u);
  EXPECT_TRUE(replies.sent[0].ok);
  EXPECT_EQ(replies.sent[0].value, true);

  EXPECT_EQ(dispatch(app, "request_vorn_permission", {{"kind", ""}}).text, "true");
  auto missing = dispatch(app, "request_vorn_permission", json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text,
            "\"invalid args `kind` for command `request_vorn_permission`: command request_vorn_permission "
            "missing required key kind\"");
  auto number = dispatch(app, "request_vorn_permission", {{"kind", 5}});
  EXPECT_EQ(number.text,
            "\"invalid args `kind` for command `request_vorn_permission`: invalid type: integer `5`, expected a "
            "string\"");
}

// With real threads, each of the eight tasks replies off the test's thread. join_threads waits for
// all of them before the count, and a count of eight shows that no reply was lost.
TEST(Dispatch, TaskRepliesArriveFromAnotherThread) {
  FakeApp app({.tasks = fake::Run::Threads});
  Replies replies;
  std::vector<fw::Invoke> calls;
  for (int i = 0; i < 8; ++i) {
    auto call = make_call("request_vorn_permission", {{"kind", std::to_string(i)}}, &app, replies.responder());
    EXPECT_TRUE(tv::dispatch(call));
  }
  app.join_threads();
  ASSERT_EQ(replies.count(), 8u);
  for (const auto& reply : replies.sent) EXPECT_EQ(reply.value, true);
}

// Reading follows the row's order and stops at the first failure, context
// parameters included.
TEST(ReadCommandArgs, ReportsOnlyTheFirstFailingParameter) {
  FakeApp app{kQueuedTasks};
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  // Each case fails on exactly one parameter even when later ones are also wrong: across the
  // set_badge rows, total is reported before appName, and appName before recording. The
  // managed-state rows fail before any key is read.
  const Case cases[] = {
      {"set_badge",
       {{"total", "x"}, {"recording", 1}},
       "invalid args `total` for command `set_badge`: invalid type: string \"x\", expected u32"},
      {"set_badge",
       {{"total", 1}, {"appName", 2}, {"recording", 3}},
       "invalid args `appName` for command `set_badge`: invalid type: integer `2`, expected a string"},
      {"set_badge",
       {{"total", 1}, {"recording", "yes"}},
       "invalid args `recording` for command `set_badge`: invalid type: string \"yes\", expected a boolean"},
      {"switch_workspace", json::object(),
       "invalid args `id` for command `switch_workspace`: command switch_workspace missing required key id"},
      {"login_success",
       {{"linkCode", "c"}, {"userId", 1}, {"username", 2}},
       "invalid args `userId` for command `login_success`: invalid type: integer `1`, expected a string"},
      {"login_success",
       {{"linkCode", "c"}, {"linkName", 5}},
       "invalid args `linkName` for command `login_success`: invalid type: integer `5`, expected a string"},
      {"open_popout_window",
       {{"linkCode", "c"}, {"conversationId", "d"}, {"width", "640"}, {"height", "x"}},
       "invalid args `width` for command `open_popout_window`: invalid type: string \"640\", expected f64"},
      {"reorder_workspaces",
       {{"ids", {1, 2}}},
       "invalid args `ids` for command `reorder_workspaces`: invalid type: integer `1`, expected a string"},
      {"open_system_settings", json::object(),
       "invalid args `pane` for command `open_system_settings`: command open_system_settings missing required key "
       "pane"},
      // The managed state comes first in these rows; the test app manages none.
      {"tray_set_status", json::object(),
       "state not managed for field `state` on command `tray_set_status`. You must call `.manage()` before using "
       "this command"},
      {"take_shell_notes", json::object(),
       "state not managed for field `notes` on command `take_shell_notes`. You must call `.manage()` before using "
       "this command"},
      {"update_unread", json::array(),
       "invalid args `count` for command `update_unread`: command update_unread missing required key count"},
  };
  // The call gets an empty responder, because only the returned error is inspected.
  for (const auto& c : cases) {
    auto result = tv::read_command_args(make_call(c.command, c.args, &app, {}));
    ASSERT_FALSE(result.ok()) << c.command << " " << c.args.dump();
    EXPECT_EQ(result.error(), c.error);
  }
  // Absent optional keys, explicit nulls for optional keys, an empty array for a text list and an
  // integer for a number are all accepted. autostart_get reads no keys, so even an array payload
  // passes.
  const std::pair<const char*, json> accepted[] = {
      {"set_badge", {{"total", 0}}},
      {"update_workspace_tokens",
       {{"id", "w"}, {"accessToken", nullptr}, {"refreshToken", nullptr}, {"expireInSeconds", nullptr}}},
      {"open_popout_window", {{"linkCode", "c"}, {"conversationId", "d"}, {"width", 640}}},
      {"reorder_workspaces", {{"ids", json::array()}}},
      {"set_workspace_muted", {{"id", "w"}, {"muted", true}}},
      {"autostart_get", json::array()},
  };
  for (const auto& [command, args] : accepted) {
    auto result = tv::read_command_args(make_call(command, args, &app, {}));
    EXPECT_TRUE(result.ok()) << command << ": " << result.error();
  }
  // An unknown name is reported as not found, not as an argument error.
  EXPECT_EQ(tv::read_command_args(make_call("nope", json::object(), &app, {})).error(), "Command nope not found");
}

// With a bytes payload, the first parameter read from the body reports it. Context parameters
// before it, such as the application and window of these rows, are not read from the body and do
// not report it.
TEST(ReadCommandArgs, BytesPayloadIsReportedForTheFirstJsonParameter) {
  FakeApp app{kQueuedTasks};
  auto read = [&](const char* command) {
    return tv::read_command_args(make_call(command, json::object(), &app, {}, "main", true)).error();
  };
  EXPECT_EQ(read("update_workspace_tokens"),
            "invalid args `id` for command `update_workspace_tokens`: command update_workspace_tokens expected a "
            "value for key id but the IPC call used a bytes payload");
  // Optional parameters are read from the body too, so they report it.
  EXPECT_EQ(read("login_success"),
            "invalid args `linkCode` for command `login_success`: command login_success expected a value for key "
            "linkCode but the IPC call used a bytes payload");
}

// --- Rows built directly: what each reply kind makes of a handler's outcome.

struct Sample {
  // The value the handler echoes back from the managed state.
  std::string name;
};

// The page-side type of the plain JSON these tests' handlers answer with.
struct AnyJson;

}  // namespace

// Gives AnyJson the page-side type name unknown, so rows wrapped in typed<AnyJson> have a reply
// type to record.
template <>
struct fw::TsType<AnyJson> {
  static std::string name() { return "unknown"; }
};

namespace {

// Runs one row against a call named cmd and renders its single reply as ok or error followed by
// the JSON. If the reply count is not one, it records a failed expectation and returns <no reply>.
std::string run_row(const fw::rows::Row& row, json args = json::object(), fw::App* app = nullptr,
                    std::string window = "main") {
  Replies replies;
  auto call = make_call("cmd", std::move(args), app, replies.responder(), std::move(window));
  row.run(call);
  EXPECT_EQ(replies.count(), 1u);
  if (replies.count() != 1) return "<no reply>";
  return (replies.sent[0].ok ? "ok " : "error ") + replies.sent[0].value.dump();
}

TEST(Rows, ReplyKindsShapeTheHandlersOutcome) {
  using namespace fw::rows;
  using fw::Reply;
  using fw::Thread;
  // Both handlers return a Result: one holds an error made with fw::fail, the other a string.
  auto failing = [] { return fw::Result<std::string>(fw::fail("Workspace not found")); };
  auto succeeding = [] { return fw::Result<std::string>(std::string("all")); };

  // Null: the outcome is discarded whatever it is (as on_logout does).
  EXPECT_EQ(run_row(row("cmd", Thread::Main, Reply::Null, failing)), "ok null");
  EXPECT_EQ(run_row(row("cmd", Thread::Main, Reply::Null, succeeding)), "ok null");
  // NullOrError: errors pass, values do not.
  EXPECT_EQ(run_row(row("cmd", Thread::Main, Reply::NullOrError, failing)), "error \"Workspace not found\"");
  // NullOrError drops a successful value, so the string all becomes null.
  EXPECT_EQ(run_row(row("cmd", Thread::Main, Reply::NullOrError, succeeding)), "ok null");
  EXPECT_EQ(run_row(row("cmd", Thread::Main, Reply::NullOrError, [] { return fw::ok(); })), "ok null");
  // Value: both pass.
  EXPECT_EQ(run_row(row("cmd", Thread::Main, Reply::Value, failing)), "error \"Workspace not found\"");
  EXPECT_EQ(run_row(row("cmd", Thread::Main, Reply::Value, succeeding)), "ok \"all\"");
  // A bare bool returned without a Result counts as a success.
  EXPECT_EQ(run_row(row("cmd", Thread::Main, Reply::Value, [] { return false; })), "ok false");
  // A plain JSON object keeps ascending key order.
  EXPECT_EQ(run_row(row("cmd", Thread::Main, Reply::Value, typed<AnyJson>([] {
                          return json{{"zeta", 1}, {"alpha", 2}};
                        }))),
            "ok {\"alpha\":2,\"zeta\":1}");
  // A void handler answers null.
  EXPECT_EQ(run_row(row(
                        "cmd", Thread::Main, Reply::Null, [](const std::string&) {}, text("line")),
                    {{"line", "x"}}),
            "ok null");
}

// The handler receives its arguments in the order the row lists them: the app, the calling
// window's label, the managed state, then each key. Absent optional keys arrive empty, as logo and
// recording show, and the largest u64 passes through unchanged.
TEST(Rows, HandlersReceiveTheRowsValuesInOrder) {
  using namespace fw::rows;
  FakeApp app{kQueuedTasks};
  // Registers the state that state<Sample>("sample") fetches; without it, reading would stop with
  // the state-not-managed error.
  app.manage(std::make_shared<Sample>(Sample{"managed"}));
  auto handler = [&](fw::App& got_app, const std::string& label, Sample& sample, std::string id,
                     std::optional<std::string> logo, bool muted, std::uint32_t total,
                     std::optional<std::uint64_t> expiry, std::optional<double> width, std::vector<std::string> ids,
                     std::optional<bool> recording) {
    // The app parameter is the same FakeApp object that was passed to run_row.
    EXPECT_EQ(&got_app, &app);
    return json{{"label", label},
                {"sample", sample.name},
                {"id", id},
                {"logo", logo.value_or("-")},
                {"muted", muted},
                {"total", total},
                {"expiry", expiry.value_or(0)},
                {"width", width.value_or(0)},
                {"ids", ids},
                {"recording", recording.has_value()}};
  };
  // Eleven parameters: three context ones first, then eight read from the arguments.
  auto made = row("cmd", fw::Thread::Main, fw::Reply::Value, typed<AnyJson>(handler), fw::rows::app, calling_window,
                  state<Sample>("sample"), text("id"), optional_text("logo"), boolean("muted"), u32("total"),
                  optional_u64("expiry"), optional_number("width"), text_array("ids"), optional_boolean("recording"));
  EXPECT_EQ(run_row(made,
                    {{"id", "w1"},
                     {"muted", true},
                     {"total", 3},
                     {"expiry", 18446744073709551615ull},
                     {"width", 2.5},
                     {"ids", {"a", "b"}}},
                    &app, "popout-x"),
            "ok {\"expiry\":18446744073709551615,\"id\":\"w1\",\"ids\":[\"a\",\"b\"],\"label\":\"popout-x\","
            "\"logo\":\"-\",\"muted\":true,\"recording\":false,\"sample\":\"managed\",\"total\":3,\"width\":2.5}");
  // The row's info records all eleven parameters, context ones included, with the managed state
  // third under its key.
  EXPECT_EQ(made.info.params.size(), 11u);
  EXPECT_EQ(made.info.params[2].kind, fw::ParamKind::ManagedState);
  EXPECT_EQ(made.info.params[2].key, "sample");
}

// A thrown std::exception appends its message after Command cmd failed:, while throwing a
// non-exception value such as 42 gives the bare prefix. Even a Null row rejects in that case.
TEST(Rows, AThrowingHandlerRejectsTheCall) {
  using namespace fw::rows;
  EXPECT_EQ(run_row(row("cmd", fw::Thread::Main, fw::Reply::Value, []() -> bool { throw std::runtime_error("boom"); })),
            "error \"Command cmd failed: boom\"");
  EXPECT_EQ(run_row(row("cmd", fw::Thread::Main, fw::Reply::Null, [] { throw 42; })), "error \"Command cmd failed\"");
}

}  // namespace
