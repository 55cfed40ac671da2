// get_workspaces and switch_workspace over 50 and 1,000 signed-in workspaces, with the
// token cache warm (every entry read once already) and cold (a fresh cache
// per iteration, as on the first command of a run). The vault is in memory
// and counts its calls; the counters show keychain calls per command, which
// with the real Secret Service are each one blocking D-Bus round trip.
#include <benchmark/benchmark.h>

#include "fake_app.hpp"
#include "secret_service.hpp"
#include "secure_tokens.hpp"
#include "session_log.hpp"
#include "shell_notes.hpp"
#include "workspace.hpp"

namespace {

struct Fixture {
  fake::FakeApp app;
  std::shared_ptr<secure_tokens::MemoryVault> vault = std::make_shared<secure_tokens::MemoryVault>();
  std::vector<std::string> ids;

  explicit Fixture(int count) {
    secure_tokens::use_vault_for_tests(vault);
    session_log::init(app);  // get_workspaces writes one line per read
    app.manage(std::make_shared<shell_notes::ShellNotes>());
    for (int i = 0; i < count; ++i) {
      auto added = workspace::add_workspace(app, "link" + std::to_string(i), "Link " + std::to_string(i), std::nullopt,
                                            std::nullopt, "https://chat.example");
      const workspace::Workspace& ws = *added;
      (void)workspace::login_success(app, "main", ws.link_code, std::nullopt, std::nullopt, std::nullopt, "u", "user",
                                     "access-" + std::to_string(i), "refresh-" + std::to_string(i), std::nullopt);
      ids.push_back(ws.id);
    }
  }
  int calls() const { return vault->gets + vault->sets + vault->deletes; }
};

void report(benchmark::State& state, Fixture& f, int calls_before) {
  state.counters["keychain_calls_per_cmd"] =
      benchmark::Counter(static_cast<double>(f.calls() - calls_before) / static_cast<double>(state.iterations()));
}

void BM_GetWorkspacesWarm(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  (void)workspace::get_workspaces(f.app);
  int before = f.calls();
  for (auto _ : state) benchmark::DoNotOptimize(workspace::get_workspaces(f.app));
  report(state, f, before);
}

void BM_GetWorkspacesCold(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  int before = f.calls();
  for (auto _ : state) {
    state.PauseTiming();
    secure_tokens::use_vault_for_tests(f.vault);
    state.ResumeTiming();
    benchmark::DoNotOptimize(workspace::get_workspaces(f.app));
  }
  report(state, f, before);
}

void BM_SwitchWorkspaceWarm(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  (void)workspace::get_workspaces(f.app);
  int before = f.calls();
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(workspace::switch_workspace(f.app, f.ids[i++ % f.ids.size()]));
  report(state, f, before);
}

void BM_SwitchWorkspaceCold(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  int before = f.calls();
  std::size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    secure_tokens::use_vault_for_tests(f.vault);
    state.ResumeTiming();
    benchmark::DoNotOptimize(workspace::switch_workspace(f.app, f.ids[i++ % f.ids.size()]));
  }
  report(state, f, before);
}

// One read of the real Secret Service (run inside a session with an unlocked
// keyring, TV_BENCH_REAL_KEYCHAIN=1): the cost of each keychain call counted
// above.
void BM_OsKeychainGet(benchmark::State& state) {
  secure_tokens::OsKeychain keychain;
  if (!keychain.set("bench", secure_tokens::Entry{{"access", "refresh"}, 1}, secure_tokens::Unlock::DoNot)) {
    state.SkipWithError("no Secret Service");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(keychain.get("bench"));
  (void)keychain.delete_entry("bench", secure_tokens::Unlock::DoNot);
}

const bool kRealKeychain = [] {
  if (std::getenv("TV_BENCH_REAL_KEYCHAIN"))
    benchmark::RegisterBenchmark("BM_OsKeychainGet", BM_OsKeychainGet)->Unit(benchmark::kMicrosecond);
  return true;
}();

}  // namespace

BENCHMARK(BM_GetWorkspacesWarm)->Arg(50)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetWorkspacesCold)->Arg(50)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SwitchWorkspaceWarm)->Arg(50)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SwitchWorkspaceCold)->Arg(50)->Arg(1000)->Unit(benchmark::kMicrosecond);
