// armatura in co-simulation with 1 ms communication steps until the model
// ends the run (the path done and its end delay passed): time per run,
// simulated time per wall-clock time, model evaluations by CVODE's counts,
// and the communication steps in which a friction mode or the path phase
// changed (events).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "armatura_guid.h"
#include "fmi1_test_host.h"

namespace {

const double kStop = 3.0;
const double kStep = 0.001;

long sStatistic(const std::string& aReport, const std::string& aName) {
  const size_t at = aReport.find(aName);
  if (at == std::string::npos) return -1;
  return atol(aReport.c_str() + aReport.find(": ", at) + 2);
}

// Auxiliaries that change only at events: the six friction modes and the
// path acceleration.
const fmiValueReference kEventValues[] = {(6u << 24) | 2645, (6u << 24) | 2823, (6u << 24) | 3001,
                                          (6u << 24) | 3167, (6u << 24) | 3333, (6u << 24) | 3499,
                                          (6u << 24) | 2586};
const size_t kEventValueCount = sizeof kEventValues / sizeof kEventValues[0];

void BM_ArmaturaCoSimulation(benchmark::State& state) {
  fmi1_test::Host host;
  if (!host.load(UNIT_ARMATURA, ARMATURA_MODEL_IDENTIFIER)) {
    state.SkipWithError(host.loadError().c_str());
    return;
  }
  std::string report;
  double end = 0.0;
  long eventSteps = 0;
  for (auto _ : state) {
    fmiComponent c = host.api.fmiInstantiateSlave("bench", ARMATURA_GUID, "", "", 0.0, fmiFalse, fmiFalse,
                                                  host.slaveCallbacks(), fmiFalse);
    if (c == nullptr || host.api.fmiInitializeSlave(c, 0.0, fmiTrue, kStop) != fmiOK) {
      state.SkipWithError("initialization failed");
      break;
    }
    double before[kEventValueCount];
    double after[kEventValueCount];
    host.api.fmiGetReal(c, kEventValues, kEventValueCount, before);
    eventSteps = 0;
    const long steps = static_cast<long>(kStop / kStep + 0.5);
    for (long k = 0; k < steps; ++k) {
      const fmiStatus status = host.api.fmiDoStep(c, k * kStep, kStep, fmiTrue);
      if (status != fmiOK) {
        // The model ends the run itself.
        if (status != fmiDiscard) state.SkipWithError("step failed");
        host.api.fmiGetRealStatus(c, fmiLastSuccessfulTime, &end);
        break;
      }
      host.api.fmiGetReal(c, kEventValues, kEventValueCount, after);
      for (size_t i = 0; i < kEventValueCount; ++i)
        if (after[i] != before[i]) {
          ++eventSteps;
          break;
        }
      for (size_t i = 0; i < kEventValueCount; ++i) before[i] = after[i];
    }
    // The statistics report is a trace: switch traces on for terminate only.
    host.api.fmiSetDebugLogging(c, fmiTrue);
    host.clearLog();
    host.api.fmiTerminateSlave(c);
    for (const fmi1_test::LogRecord& r : host.log)
      if (r.message.find("Sundials CVode Statistics") == 0) report = r.message;
    host.api.fmiFreeSlaveInstance(c);
  }
  state.counters["simulated_s"] = end;
  state.counters["sim_per_wall"] =
      benchmark::Counter(end * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["internal_steps"] = static_cast<double>(sStatistic(report, "Number of internal steps"));
  state.counters["rhs_evals"] = static_cast<double>(sStatistic(report, "Number of f function evaluations"));
  state.counters["root_evals"] = static_cast<double>(sStatistic(report, "Number of g function evaluations"));
  state.counters["jac_evals"] = static_cast<double>(sStatistic(report, "Number of Jac function evaluations"));
  state.counters["event_steps"] = static_cast<double>(eventSteps);
}

BENCHMARK(BM_ArmaturaCoSimulation)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
