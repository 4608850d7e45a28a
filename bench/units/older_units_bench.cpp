// The units of the older FMI 1.0 Model Exchange layer driven like a host:
// raddrin over two mains periods with linearly implicit Euler steps of
// 10 us (events, evaluations), linevo's model evaluation alone, and a linevo
// run of 1 s with 0.1 ms steps writing its "dsres.mat".
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "fmi1_me_test_host.h"
#include "linevo_guid.h"
#include "raddrin_guid.h"

namespace {

using fmi1_test::vr;

void BM_RaddrinTwoPeriods(benchmark::State& state) {
  fmi1_test::Host host;
  if (!host.load(UNIT_RADDRIN, "raddrin", false)) {
    state.SkipWithError(host.loadError().c_str());
    return;
  }
  // Declared outside the loop to reach the counters; each iteration overwrites them, so they show
  // the last run.
  int events = 0;
  int steps = 0;
  for (auto _ : state) {
    fmiComponent c = host.instantiate("bench", RADDRIN_GUID, false);
    fmiEventInfo info{};
    if (c == nullptr || host.api.fmiInitialize(c, fmiFalse, 0, &info) != fmiOK) {
      state.SkipWithError("initialization failed");
      break;
    }
    // From 0 to 0.04 s in steps of 1e-5 s, nominally 4000 steps. The event info filled by
    // fmiInitialize is handed on to the run.
    const fmi1_test::RunResult run = fmi1_test::run(host.api, c, 4, 12, info, 0.0, 0.04, 1e-5, {}, true);
    events = run.stateEvents + run.timeEvents;
    steps = run.steps;
    host.api.fmiTerminate(c);
    host.api.fmiFreeModelInstance(c);
  }
  state.counters["sim_per_wall"] =
      benchmark::Counter(0.04 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["events"] = events;
  state.counters["steps"] = steps;
}

// Loads linevo with a new temporary directory as the working directory, so that "dsres.mat" lands
// there, and removes both at the end. Callers must check ready before using host.
class LinevoHost {
 public:
  explicit LinevoHost(benchmark::State& state) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/tessera_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0 || !host.load(UNIT_LINEVO, "linevo", true)) {
      state.SkipWithError("cannot load linevo");
      return;
    }
    // Set only after every step has succeeded; the destructor cleans up only if it is set.
    mDirectory = pattern;
    ready = true;
  }
  ~LinevoHost() {
    if (!mDirectory.empty()) {
      // The file has to go first, since rmdir removes only empty directories. If no file was
      // written, unlink just fails and the result is ignored.
      unlink((mDirectory + "/dsres.mat").c_str());
      rmdir(mDirectory.c_str());
    }
  }
  fmi1_test::Host host;
  bool ready = false;

 private:
  std::string mDirectory;
};

void BM_LinevoDerivatives(benchmark::State& state) {
  LinevoHost h(state);
  if (!h.ready) return;
  fmiComponent c = h.host.instantiate("bench", LINEVO_GUID, false);
  fmiEventInfo info{};
  h.host.api.fmiInitialize(c, fmiFalse, 0, &info);
  double x[3] = {0.1, 0.2, 0.3}, dx[3];
  for (auto _ : state) {
    // Gives every evaluation a slightly different state; even a million iterations move it by only
    // 0.001.
    x[0] += 1e-9;
    h.host.api.fmiSetContinuousStates(c, x, 3);
    h.host.api.fmiGetDerivatives(c, dx, 3);
    benchmark::DoNotOptimize(dx[0]);
  }
  h.host.api.fmiTerminate(c);
  h.host.api.fmiFreeModelInstance(c);
}

void BM_LinevoRunWithResultFile(benchmark::State& state) {
  LinevoHost h(state);
  if (!h.ready) return;
  for (auto _ : state) {
    fmiComponent c = h.host.instantiate("bench", LINEVO_GUID, false);
    fmiEventInfo info{};
    const fmiValueReference u = vr(fmi1_test::kInput, 1);
    const double one = 1.0;
    // The input is set after initialization and holds its value of 1 for the whole run.
    h.host.api.fmiInitialize(c, fmiFalse, 0, &info);
    h.host.api.fmiSetReal(c, &u, 1, &one);
    fmi1_test::run(h.host.api, c, 3, 0, info, 0.0, 1.0, 1e-4);
    h.host.api.fmiTerminate(c);
    h.host.api.fmiFreeModelInstance(c);
  }
  // Each run simulates 1 s, so the iteration count is also the number of simulated seconds.
  state.counters["sim_per_wall"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_RaddrinTwoPeriods)->Unit(benchmark::kMillisecond);
// Without a unit the time is shown in nanoseconds, which suits a single evaluation.
BENCHMARK(BM_LinevoDerivatives);
BENCHMARK(BM_LinevoRunWithResultFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
