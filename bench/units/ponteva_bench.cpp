// The twelve-pulse rectifier unit driven like a host: a co-simulation run
// over one mains period with 0.1 ms communication steps, and one derivative
// evaluation between events (back substitutions only).
#include <benchmark/benchmark.h>

#include <vector>

#include "fmi1_test_host.h"
#include "ponteva_guid.h"

namespace {

// Length of the state and derivative vectors; the FMI calls get it along with the raw pointers, so
// it must match the model.
constexpr size_t kStates = 7;

void BM_PontevaCoSimulationOnePeriod(benchmark::State& state) {
  fmi1_test::Host host;
  if (!host.load(UNIT_PONTEVA, PONTEVA_IDENTIFIER)) {
    state.SkipWithError(host.loadError().c_str());
    return;
  }
  const double period = 0.02, h = 1e-4;
  for (auto _ : state) {
    fmiComponent c = host.api.fmiInstantiateSlave("bench", PONTEVA_GUID, "", "", 0.0, fmiFalse, fmiFalse,
                                                  host.slaveCallbacks(), fmiFalse);
    if (c == nullptr || host.api.fmiInitializeSlave(c, 0.0, fmiTrue, period) != fmiOK) {
      state.SkipWithError("initialization failed");
      break;
    }
    // 200 steps of 1e-4 s make up the 0.02 s period. The count is written out, so it has to change
    // together with period or h.
    for (int k = 0; k < 200; ++k) {
      if (host.api.fmiDoStep(c, k * h, h, fmiTrue) != fmiOK) {
        state.SkipWithError("step failed");
        break;
      }
    }
    host.api.fmiTerminateSlave(c);
    host.api.fmiFreeSlaveInstance(c);
  }
  state.counters["sim_per_wall"] =
      benchmark::Counter(period * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PontevaCoSimulationOnePeriod)->Unit(benchmark::kMillisecond);

// Creates and initializes the model once, outside the timed loop, so only the three calls per
// evaluation are measured.
void BM_PontevaDerivatives(benchmark::State& state) {
  fmi1_test::Host host;
  if (!host.load(UNIT_PONTEVA, PONTEVA_IDENTIFIER)) {
    state.SkipWithError(host.loadError().c_str());
    return;
  }
  fmiComponent c = host.api.fmiInstantiateModel("bench", PONTEVA_GUID, host.callbacks(), fmiFalse);
  fmiEventInfo info{};
  if (c == nullptr || host.api.fmiInitialize(c, fmiFalse, 0.0, &info) != fmiOK) {
    state.SkipWithError("initialization failed");
    return;
  }
  std::vector<double> x(kStates), dx(kStates);
  // Read once and then set unchanged in every iteration, so the evaluations differ only in time.
  host.api.fmiGetContinuousStates(c, x.data(), kStates);
  double t = 0;
  for (auto _ : state) {
    // Advances by 1 ns, so a million iterations cover just 1 ms of model time.
    t += 1e-9;
    // Time and states must be in place before the derivatives are requested, since these depend on
    // both.
    host.api.fmiSetTime(c, t);
    host.api.fmiSetContinuousStates(c, x.data(), kStates);
    host.api.fmiGetDerivatives(c, dx.data(), kStates);
    benchmark::DoNotOptimize(dx.data());
  }
  host.api.fmiTerminate(c);
  host.api.fmiFreeModelInstance(c);
}
BENCHMARK(BM_PontevaDerivatives);

}  // namespace

BENCHMARK_MAIN();
