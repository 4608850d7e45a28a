// attrico in co-simulation from 0 to 2 s with 1 ms communication steps:
// time per run, simulated time per wall-clock time and CVODE's counts.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "attrico_guid.h"
#include "fmi1_test_host.h"

namespace {

const double kStop = 2.0;
const double kStep = 0.001;

// Finds the first occurrence of the name, then reads the number after the next ": ". A report
// containing "Number of internal steps: 812" gives 812; a name that is absent, as in an empty
// report, gives -1.
long sStatistic(const std::string& aReport, const std::string& aName) {
  const size_t at = aReport.find(aName);
  if (at == std::string::npos) return -1;
  return atol(aReport.c_str() + aReport.find(": ", at) + 2);
}

void BM_AttricoCoSimulation(benchmark::State& state) {
  fmi1_test::Host host;
  if (!host.load(UNIT_ATTRICO, ATTRICO_IDENTIFIER)) {
    state.SkipWithError(host.loadError().c_str());
    return;
  }
  std::string report;
  for (auto _ : state) {
    fmiComponent c = host.api.fmiInstantiateSlave("bench", ATTRICO_GUID, "", "", 0.0, fmiFalse, fmiFalse,
                                                  host.slaveCallbacks(), fmiFalse);
    if (c == nullptr || host.api.fmiInitializeSlave(c, 0.0, fmiTrue, kStop) != fmiOK) {
      state.SkipWithError("initialization failed");
      break;
    }
    // Adding 0.5 rounds to the nearest count, so a quotient just below 2000 is not cut to 1999.
    const long steps = static_cast<long>(kStop / kStep + 0.5);
    for (long k = 0; k < steps; ++k)
      if (host.api.fmiDoStep(c, k * kStep, kStep, fmiTrue) != fmiOK) {
        state.SkipWithError("step failed");
        // Leaves only the stepping loop, so the slave is still terminated and freed below.
        break;
      }
    // The statistics report is a trace: switch traces on for terminate only.
    host.api.fmiSetDebugLogging(c, fmiTrue);
    // Drops earlier records, so the search below sees only what terminating logs.
    host.clearLog();
    host.api.fmiTerminateSlave(c);
    for (const fmi1_test::LogRecord& r : host.log)
      if (r.message.find("Sundials CVode Statistics") == 0) report = r.message;
    host.api.fmiFreeSlaveInstance(c);
  }
  // kIsRate divides the total by the measured time: 100 runs of 2 s in 0.5 s show as 400.
  state.counters["sim_per_wall"] =
      benchmark::Counter(kStop * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // The report is replaced in each iteration, so these counts describe the last run and are not
  // sums.
  state.counters["internal_steps"] = static_cast<double>(sStatistic(report, "Number of internal steps"));
  state.counters["rhs_evals"] = static_cast<double>(sStatistic(report, "Number of f function evaluations"));
  state.counters["root_evals"] = static_cast<double>(sStatistic(report, "Number of g function evaluations"));
  state.counters["jacobians"] = static_cast<double>(sStatistic(report, "Number of Jacobian-evaluations (direct)"));
}

BENCHMARK(BM_AttricoCoSimulation)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
