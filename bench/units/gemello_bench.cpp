// gemello in co-simulation from 0 to 1.5 s with 1 ms communication steps:
// time per run, simulated time per wall-clock time and CVODE's counts.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "fmi_test_host.h"
#include "gemello_guid.h"

namespace {

const char* const kGuid = GEMELLO_GUID;
const double kStop = 1.5;
const double kStep = 0.001;

// Returns -1 when the name is not in the report, so a missing statistic can be told from a count
// of 0. Otherwise atol reads from two characters past the next ": " and stops at the first
// character that is not a digit.
long sStatistic(const std::string& aReport, const std::string& aName) {
  const size_t at = aReport.find(aName);
  if (at == std::string::npos) return -1;
  return atol(aReport.c_str() + aReport.find(": ", at) + 2);
}

// Shared by both benchmarks, which differ only in the unit they load. Both units are instantiated
// with the same kGuid, so both have to accept it.
void sRun(benchmark::State& state, const char* unit) {
  fmi_test::Host host;
  if (!host.load(unit)) {
    state.SkipWithError(host.loadError().c_str());
    return;
  }
  std::string report;
  for (auto _ : state) {
    fmi2Component c =
        host.api.fmi2Instantiate("bench", fmi2CoSimulation, kGuid, "", host.callbacks(), fmi2False, fmi2False);
    // FMI 2.0 prescribes this order. The || chain stops at the first failure, so no later call is
    // made on a null or failed component.
    if (c == nullptr || host.api.fmi2SetupExperiment(c, fmi2False, 0, 0, fmi2True, kStop) != fmi2OK ||
        host.api.fmi2EnterInitializationMode(c) != fmi2OK || host.api.fmi2ExitInitializationMode(c) != fmi2OK) {
      state.SkipWithError("initialization failed");
      break;
    }
    // 1.5 / 0.001 is rounded to 1500 steps. Each start time is computed as k * kStep, so rounding
    // errors do not add up over the run.
    const long steps = static_cast<long>(kStop / kStep + 0.5);
    for (long k = 0; k < steps; ++k)
      if (host.api.fmi2DoStep(c, k * kStep, kStep, fmi2True) != fmi2OK) {
        state.SkipWithError("step failed");
        break;
      }
    // The statistics report is a trace: switch traces on for terminate only.
    host.api.fmi2SetDebugLogging(c, fmi2True, 0, nullptr);
    host.clearLog();
    host.api.fmi2Terminate(c);
    // A record counts only if it begins with the heading; if several do, the last one is kept.
    for (const fmi_test::LogRecord& r : host.log)
      if (r.message.find("Sundials CVode Statistics") == 0) report = r.message;
    host.api.fmi2FreeInstance(c);
  }
  state.counters["sim_per_wall"] =
      benchmark::Counter(kStop * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // Taken from the last iteration's report, whereas sim_per_wall covers all iterations.
  state.counters["internal_steps"] = static_cast<double>(sStatistic(report, "Number of internal steps"));
  state.counters["rhs_evals"] = static_cast<double>(sStatistic(report, "Number of f function evaluations"));
  state.counters["root_evals"] = static_cast<double>(sStatistic(report, "Number of g function evaluations"));
  state.counters["jacobians"] = static_cast<double>(sStatistic(report, "Number of Jacobian-evaluations (direct)"));
  state.counters["nonlinear_iters"] = static_cast<double>(sStatistic(report, "Number of non-linear iterations"));
}

void BM_GemelloCoSimulation(benchmark::State& state) { sRun(state, UNIT_GEMELLO); }
// Goes through the same driver, so its time and counters can be read side by side with those of
// the other unit.
void BM_GemelloCoSimulationLuFirst(benchmark::State& state) { sRun(state, UNIT_GEMELLO_LU_FIRST); }

BENCHMARK(BM_GemelloCoSimulation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GemelloCoSimulationLuFirst)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
