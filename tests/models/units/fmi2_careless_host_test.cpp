// Every FMI 2.0 unit driven from outside, as a real host would and as a
// careless one would: exact export set, full runs in both interface types,
// create/free cycles, calls out of order or with bad handles and pointers,
// out-of-range references, extreme values and step sizes, a second instance,
// reset and rerun.
#include <gtest/gtest.h>
#include <math.h>

#include <limits>
#include <set>
#include <string>
#include <vector>

#include "fmi_test_host.h"
#include "watchdog.h"
#ifdef GEMELLO_UNIT
#include "gemello_guid.h"
#endif
#ifdef CAMBRIO_UNIT
#include "cambrio_guid.h"
#endif

namespace {

struct Unit {
  const char* name;
  const char* path;
  const char* guid;
  size_t nx, nz, np;
  double stopTime;
};

std::ostream& operator<<(std::ostream& out, const Unit& unit) { return out << unit.name; }

constexpr unsigned vr(unsigned kind, unsigned index, unsigned level = 0) {
  return (level << 28) | (kind << 24) | index;
}

const std::vector<Unit>& units() {
  static const std::vector<Unit> list = {
#ifdef GEMELLO_UNIT
      {"gemello", GEMELLO_UNIT, GEMELLO_GUID, 8, 54, 39, 1.5},
#endif
#ifdef CAMBRIO_UNIT
      {"cambrio", CAMBRIO_UNIT, CAMBRIO_GUID, 4, 36, 25, 1.0},
#endif
  };
  return list;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

class Fmi2CarelessHost : public ::testing::TestWithParam<Unit> {
 public:
  void SetUp() override { ASSERT_TRUE(host.load(GetParam().path)) << host.loadError(); }
  void TearDown() override {
    if (c != nullptr) host.api.fmi2FreeInstance(c);
    c = nullptr;
    EXPECT_EQ(0, host.liveAllocations());
  }

  fmi2Component instantiate(fmi2Type type, const char* name = "careless") {
    return host.api.fmi2Instantiate(name, type, GetParam().guid, "", host.callbacks(), fmi2False, fmi2False);
  }

  bool start(fmi2Type type) {
    c = instantiate(type);
    return c != nullptr && initialize();
  }
  bool initialize() {
    return host.api.fmi2SetupExperiment(c, fmi2False, 0, 0, fmi2True, GetParam().stopTime) == fmi2OK &&
           host.api.fmi2EnterInitializationMode(c) == fmi2OK && host.api.fmi2ExitInitializationMode(c) == fmi2OK;
  }

  // Co-simulation steps of h up to the stop time; the states at the end.
  std::vector<double> runSlave(double h, fmi2Status* status) {
    const Unit& unit = GetParam();
    double t = 0;
    *status = fmi2OK;
    while (t < unit.stopTime - 1e-9 && *status == fmi2OK) {
      const double step = std::min(h, unit.stopTime - t);
      *status = host.api.fmi2DoStep(c, t, step, fmi2True);
      t += step;
    }
    return states();
  }

  std::vector<double> states() {
    std::vector<double> x(GetParam().nx);
    for (size_t i = 0; i < x.size(); ++i) {
      const unsigned ref = vr(2, static_cast<unsigned>(i));
      EXPECT_EQ(fmi2OK, host.api.fmi2GetReal(c, &ref, 1, &x[i]));
    }
    return x;
  }

  fmi_test::Host host;
  fmi2Component c = nullptr;
};

TEST_P(Fmi2CarelessHost, ExportsExactlyTheFmiFunctionsAndTheTimerInstaller) {
  std::set<std::string> expected(fmi_test::fmi2ExportNames().begin(), fmi_test::fmi2ExportNames().end());
  expected.insert("setTimerCounterCB");
  EXPECT_EQ(expected, fmi_test::exportedSymbols(GetParam().path));
  EXPECT_STREQ("2.0", host.api.fmi2GetVersion());
  EXPECT_STREQ("default", host.api.fmi2GetTypesPlatform());
}

TEST_P(Fmi2CarelessHost, ModelExchangeRunReachesTheStopTime) {
  const Unit& unit = GetParam();
  ASSERT_TRUE(start(fmi2ModelExchange));
  const fmi_test::RunResult run = fmi_test::runModelExchange(host.api, c, unit.nx, unit.nz, 0, unit.stopTime, 1e-3);
  EXPECT_EQ(fmi2OK, run.status);
  EXPECT_NEAR(unit.stopTime, run.time, 1e-9);
  for (double x : run.states) EXPECT_TRUE(std::isfinite(x));
  EXPECT_EQ(fmi2OK, host.api.fmi2Terminate(c));
}

TEST_P(Fmi2CarelessHost, ResetAndRerunGiveIdenticalResults) {
  ASSERT_TRUE(start(fmi2CoSimulation));
  fmi2Status status;
  const std::vector<double> first = runSlave(0.01, &status);
  ASSERT_EQ(fmi2OK, status);
  ASSERT_EQ(fmi2OK, host.api.fmi2Terminate(c));
  ASSERT_EQ(fmi2OK, host.api.fmi2Reset(c));
  ASSERT_TRUE(initialize());
  EXPECT_EQ(first, runSlave(0.01, &status));
  EXPECT_EQ(fmi2OK, status);
  // Reset in the middle of a run, without terminate.
  runSlave(0.3, &status);
  ASSERT_EQ(fmi2OK, host.api.fmi2Reset(c));
  ASSERT_TRUE(initialize());
  EXPECT_EQ(first, runSlave(0.01, &status));

  // Model exchange, reset after a run with a changed parameter.
  host.api.fmi2FreeInstance(c);
  ASSERT_TRUE(start(fmi2ModelExchange));
  const Unit& unit = GetParam();
  const fmi_test::RunResult me = fmi_test::runModelExchange(host.api, c, unit.nx, unit.nz, 0, unit.stopTime, 1e-3);
  ASSERT_EQ(fmi2OK, host.api.fmi2Reset(c));
  ASSERT_TRUE(initialize());
  const fmi_test::RunResult again =
      fmi_test::runModelExchange(host.api, c, unit.nx, unit.nz, 0, unit.stopTime, 1e-3);
  EXPECT_EQ(me.states, again.states);
  EXPECT_EQ(me.stateEvents, again.stateEvents);
}

TEST_P(Fmi2CarelessHost, TwoHundredCreateFreeCyclesLeaveNothingBehind) {
  for (int i = 0; i < 200; ++i) {
    fmi2Component one = instantiate(i % 2 == 0 ? fmi2ModelExchange : fmi2CoSimulation);
    ASSERT_NE(nullptr, one) << "cycle " << i;
    if (i % 10 == 0) {
      c = one;
      ASSERT_TRUE(initialize());
      c = nullptr;
    }
    host.api.fmi2FreeInstance(one);
    ASSERT_EQ(0, host.liveAllocations()) << "cycle " << i;
  }
}

TEST_P(Fmi2CarelessHost, ASecondInstanceIsRefusedAndTheFirstKeepsWorking) {
  ASSERT_TRUE(start(fmi2CoSimulation));
  host.clearLog();
  EXPECT_EQ(nullptr, instantiate(fmi2CoSimulation, "second"));
  EXPECT_EQ(nullptr, instantiate(fmi2ModelExchange, nullptr));
  EXPECT_TRUE(host.hasWith("fmiInstantiateModel: multiple instances within same process not supported", fmi2Fatal));
  fmi2Status status;
  runSlave(0.05, &status);
  EXPECT_EQ(fmi2OK, status);
}

// A null, freed or foreign handle is refused by every function taking one.
TEST_P(Fmi2CarelessHost, BadHandlesAreRefusedEverywhere) {
  fmi2Component freed = instantiate(fmi2CoSimulation);
  ASSERT_NE(nullptr, freed);
  host.api.fmi2FreeInstance(freed);
  int foreignObject[64] = {};
  ASSERT_TRUE(start(fmi2ModelExchange));
  const auto& f = host.api;
  const unsigned ref = vr(1, 0);
  double real = 0;
  int integer = 0;
  fmi2String text = nullptr;
  fmi2Boolean flag = 0;
  fmi2EventInfo info{};
  fmi2FMUstate state = nullptr;
  size_t size = 0;
  double x[64] = {};
  for (fmi2Component bad : {static_cast<fmi2Component>(nullptr), freed, static_cast<fmi2Component>(foreignObject)}) {
    if (bad == c) continue;  // the freed record can come back as the live one
    EXPECT_EQ(fmi2Error, f.fmi2SetDebugLogging(bad, fmi2True, 0, nullptr));
    EXPECT_EQ(fmi2Error, f.fmi2SetupExperiment(bad, fmi2False, 0, 0, fmi2False, 0));
    EXPECT_EQ(fmi2Error, f.fmi2EnterInitializationMode(bad));
    EXPECT_EQ(fmi2Error, f.fmi2ExitInitializationMode(bad));
    EXPECT_EQ(fmi2Error, f.fmi2GetReal(bad, &ref, 1, &real));
    EXPECT_EQ(fmi2Error, f.fmi2GetInteger(bad, &ref, 1, &integer));
    EXPECT_EQ(fmi2Error, f.fmi2GetBoolean(bad, &ref, 1, &integer));
    EXPECT_EQ(fmi2Error, f.fmi2GetString(bad, &ref, 1, &text));
    EXPECT_EQ(fmi2Error, f.fmi2SetReal(bad, &ref, 1, &real));
    EXPECT_EQ(fmi2Error, f.fmi2SetInteger(bad, &ref, 1, &integer));
    EXPECT_EQ(fmi2Error, f.fmi2SetBoolean(bad, &ref, 1, &integer));
    EXPECT_EQ(fmi2Error, f.fmi2SetString(bad, &ref, 1, &text));
    EXPECT_EQ(fmi2Error, f.fmi2GetFMUstate(bad, &state));
    EXPECT_EQ(fmi2Error, f.fmi2SetFMUstate(bad, state));
    EXPECT_EQ(fmi2Error, f.fmi2FreeFMUstate(bad, &state));
    EXPECT_EQ(fmi2Error, f.fmi2SerializedFMUstateSize(bad, state, &size));
    EXPECT_EQ(fmi2Error, f.fmi2GetDirectionalDerivative(bad, &ref, 1, &ref, 1, &real, &real));
    EXPECT_EQ(fmi2Error, f.fmi2EnterEventMode(bad));
    EXPECT_EQ(fmi2Error, f.fmi2NewDiscreteStates(bad, &info));
    EXPECT_EQ(fmi2Error, f.fmi2EnterContinuousTimeMode(bad));
    EXPECT_EQ(fmi2Error, f.fmi2CompletedIntegratorStep(bad, fmi2True, &flag, &flag));
    EXPECT_EQ(fmi2Error, f.fmi2SetTime(bad, 1));
    EXPECT_EQ(fmi2Error, f.fmi2SetContinuousStates(bad, x, 1));
    EXPECT_EQ(fmi2Error, f.fmi2GetDerivatives(bad, x, 1));
    EXPECT_EQ(fmi2Error, f.fmi2GetEventIndicators(bad, x, 1));
    EXPECT_EQ(fmi2Error, f.fmi2GetContinuousStates(bad, x, 1));
    EXPECT_EQ(fmi2Error, f.fmi2GetNominalsOfContinuousStates(bad, x, 1));
    EXPECT_EQ(fmi2Error, f.fmi2DoStep(bad, 0, 0.1, fmi2True));
    EXPECT_EQ(fmi2Error, f.fmi2GetRealStatus(bad, fmi2LastSuccessfulTime, &real));
    EXPECT_EQ(fmi2Error, f.fmi2GetBooleanStatus(bad, fmi2Terminated, &flag));
    EXPECT_EQ(fmi2Error, f.fmi2Terminate(bad));
    EXPECT_EQ(fmi2Error, f.fmi2Reset(bad));
    f.fmi2FreeInstance(bad);
  }
  // The live instance was not touched.
  const fmi_test::RunResult run =
      fmi_test::runModelExchange(host.api, c, GetParam().nx, GetParam().nz, 0, 0.1, 1e-3);
  EXPECT_EQ(fmi2OK, run.status);
}

TEST_P(Fmi2CarelessHost, MissingPointersAreRefusedNotFollowed) {
  const Unit& unit = GetParam();
  ASSERT_TRUE(start(fmi2ModelExchange));
  const auto& f = host.api;
  const unsigned ref = vr(2, 0);
  double real = 0;
  EXPECT_EQ(fmi2Error, f.fmi2GetReal(c, &ref, 1, nullptr));
  EXPECT_EQ(fmi2Error, f.fmi2GetReal(c, nullptr, 1, &real));
  EXPECT_EQ(fmi2Error, f.fmi2GetInteger(c, &ref, 1, nullptr));
  EXPECT_EQ(fmi2Error, f.fmi2GetBoolean(c, &ref, 1, nullptr));
  EXPECT_EQ(fmi2Error, f.fmi2GetString(c, &ref, 1, nullptr));
  EXPECT_EQ(fmi2Error, f.fmi2SetReal(c, &ref, 1, nullptr));
  EXPECT_EQ(fmi2Error, f.fmi2SetString(c, &ref, 1, nullptr));
  EXPECT_EQ(fmi2Error, f.fmi2GetDerivatives(c, nullptr, unit.nx));
  EXPECT_EQ(fmi2Error, f.fmi2GetEventIndicators(c, nullptr, unit.nz));
  EXPECT_EQ(fmi2Error, f.fmi2GetContinuousStates(c, nullptr, unit.nx));
  EXPECT_EQ(fmi2Error, f.fmi2SetContinuousStates(c, nullptr, unit.nx));
  EXPECT_EQ(fmi2Error, f.fmi2GetNominalsOfContinuousStates(c, nullptr, unit.nx));
  EXPECT_EQ(fmi2Error, f.fmi2NewDiscreteStates(c, nullptr));
  EXPECT_EQ(fmi2Error, f.fmi2GetFMUstate(c, nullptr));
  EXPECT_EQ(fmi2Error, f.fmi2GetRealStatus(c, fmi2LastSuccessfulTime, nullptr));
  EXPECT_EQ(fmi2Error, f.fmi2GetBooleanStatus(c, fmi2Terminated, nullptr));
  // The two flags of a completed step (in continuous-time mode) are optional outputs.
  fmi2EventInfo info{};
  info.newDiscreteStatesNeeded = fmi2True;
  while (info.newDiscreteStatesNeeded) ASSERT_EQ(fmi2OK, f.fmi2NewDiscreteStates(c, &info));
  ASSERT_EQ(fmi2OK, f.fmi2EnterContinuousTimeMode(c));
  fmi2Boolean flag = 7;
  EXPECT_EQ(fmi2OK, f.fmi2CompletedIntegratorStep(c, fmi2True, nullptr, &flag));
  EXPECT_EQ(fmi2False, flag);
  EXPECT_EQ(fmi2OK, f.fmi2CompletedIntegratorStep(c, fmi2True, &flag, nullptr));
  ASSERT_EQ(fmi2OK, f.fmi2EnterEventMode(c));
  EXPECT_EQ(fmi2Error, f.fmi2SerializedFMUstateSize(c, nullptr, nullptr));
  EXPECT_EQ(fmi2Error, f.fmi2GetDirectionalDerivative(c, &ref, 1, &ref, 1, &real, nullptr));
  // Empty requests need no arrays.
  EXPECT_EQ(fmi2OK, f.fmi2GetReal(c, nullptr, 0, nullptr));
  EXPECT_EQ(fmi2OK, f.fmi2SetReal(c, nullptr, 0, nullptr));
  // Nothing above broke the instance.
  const fmi_test::RunResult run = fmi_test::runModelExchange(host.api, c, unit.nx, unit.nz, 0, 0.1, 1e-3);
  EXPECT_EQ(fmi2OK, run.status);
}

TEST_P(Fmi2CarelessHost, CallsOutOfOrderAreRefusedAndChangeNothing) {
  const Unit& unit = GetParam();
  c = instantiate(fmi2ModelExchange);
  ASSERT_NE(nullptr, c);
  const auto& f = host.api;
  std::vector<double> x(unit.nx + 1), z(unit.nz + 1);
  fmi2EventInfo info{};
  const unsigned ref = vr(2, 0);
  double real = 0;
  // Before initialization.
  EXPECT_EQ(fmi2Warning, f.fmi2GetReal(c, &ref, 1, &real));
  EXPECT_EQ(fmi2Warning, f.fmi2GetDerivatives(c, x.data(), unit.nx));
  EXPECT_EQ(fmi2Warning, f.fmi2GetEventIndicators(c, z.data(), unit.nz));
  EXPECT_EQ(fmi2Warning, f.fmi2GetContinuousStates(c, x.data(), unit.nx));
  EXPECT_EQ(fmi2Warning, f.fmi2ExitInitializationMode(c));
  EXPECT_EQ(fmi2Warning, f.fmi2EnterEventMode(c));
  EXPECT_EQ(fmi2Warning, f.fmi2NewDiscreteStates(c, &info));
  EXPECT_EQ(fmi2Warning, f.fmi2EnterContinuousTimeMode(c));
  EXPECT_NE(fmi2OK, f.fmi2DoStep(c, 0, 0.1, fmi2True));
  size_t size = 5;
  EXPECT_EQ(fmi2Error, f.fmi2SerializedFMUstateSize(c, nullptr, &size));
  EXPECT_EQ(0u, size);
  EXPECT_EQ(fmi2Discard, f.fmi2CancelStep(c));
  // In initialization mode.
  ASSERT_EQ(fmi2OK, f.fmi2SetupExperiment(c, fmi2False, 0, 0, fmi2True, unit.stopTime));
  ASSERT_EQ(fmi2OK, f.fmi2EnterInitializationMode(c));
  EXPECT_EQ(fmi2Warning, f.fmi2EnterInitializationMode(c));
  EXPECT_EQ(fmi2Warning, f.fmi2GetEventIndicators(c, z.data(), unit.nz));
  EXPECT_EQ(fmi2Warning, f.fmi2EnterContinuousTimeMode(c));
  EXPECT_EQ(fmi2Warning, f.fmi2SetTime(c, 0.5));
  ASSERT_EQ(fmi2OK, f.fmi2ExitInitializationMode(c));
  // In event mode.
  EXPECT_EQ(fmi2Warning, f.fmi2EnterEventMode(c));
  EXPECT_EQ(fmi2Warning, f.fmi2EnterContinuousTimeMode(c));
  // Wrong array sizes are refused with a warning and only the overlap copied.
  EXPECT_EQ(fmi2Warning, f.fmi2GetContinuousStates(c, x.data(), unit.nx + 1));
  EXPECT_EQ(fmi2Warning, f.fmi2GetEventIndicators(c, z.data(), unit.nz + 1));
  EXPECT_EQ(fmi2Warning, f.fmi2GetDerivatives(c, x.data(), 0));
  // The run that follows is the run without the careless calls.
  const fmi_test::RunResult run = fmi_test::runModelExchange(f, c, unit.nx, unit.nz, 0, unit.stopTime, 1e-3);
  EXPECT_EQ(fmi2OK, run.status);
  ASSERT_EQ(fmi2OK, f.fmi2Terminate(c));
  // After terminate: no further stepping, a second terminate runs again.
  EXPECT_EQ(fmi2Warning, f.fmi2EnterEventMode(c));
  EXPECT_EQ(fmi2Warning, f.fmi2NewDiscreteStates(c, &info));
  EXPECT_EQ(fmi2Warning, f.fmi2EnterInitializationMode(c));
  EXPECT_EQ(fmi2OK, f.fmi2Terminate(c));
  host.api.fmi2FreeInstance(c);

  c = nullptr;
  ASSERT_TRUE(start(fmi2ModelExchange));
  const fmi_test::RunResult clean = fmi_test::runModelExchange(f, c, unit.nx, unit.nz, 0, unit.stopTime, 1e-3);
  EXPECT_EQ(clean.states, run.states);
}

TEST_P(Fmi2CarelessHost, OutOfRangeAndUnknownReferencesAreRefused) {
  const Unit& unit = GetParam();
  ASSERT_TRUE(start(fmi2CoSimulation));
  const auto& f = host.api;
  const unsigned np = static_cast<unsigned>(unit.np);
  const unsigned bad[] = {vr(1, np), vr(1, np + 1000), vr(1, 0xFFFFFF), vr(2, 0xFFFFFF), vr(3, 5000),
                          vr(6, 0xFFFFFF), vr(7, 0), vr(0, 0), vr(15, 3), vr(8, 0xFFFFFF), 0xFFFFFFFFu};
  for (unsigned ref : bad) {
    SCOPED_TRACE(ref);
    double real = 42;
    int integer = 42;
    fmi2String text = nullptr;
    EXPECT_EQ(fmi2Warning, f.fmi2GetReal(c, &ref, 1, &real));
    EXPECT_EQ(fmi2Warning, f.fmi2GetInteger(c, &ref, 1, &integer));
    EXPECT_EQ(fmi2Warning, f.fmi2GetBoolean(c, &ref, 1, &integer));
    EXPECT_EQ(fmi2Warning, f.fmi2GetString(c, &ref, 1, &text));
    EXPECT_EQ(fmi2Warning, f.fmi2SetReal(c, &ref, 1, &real));
    EXPECT_EQ(fmi2Warning, f.fmi2SetInteger(c, &ref, 1, &integer));
    EXPECT_EQ(fmi2Warning, f.fmi2SetBoolean(c, &ref, 1, &integer));
    text = "x";
    EXPECT_EQ(fmi2Warning, f.fmi2SetString(c, &ref, 1, &text));
    double dd = 0;
    const unsigned state = vr(2, 0);
    const double seed = 1;
    EXPECT_NE(fmi2OK, f.fmi2GetDirectionalDerivative(c, &ref, 1, &state, 1, &seed, &dd));
  }
  fmi2Status status;
  runSlave(0.05, &status);
  EXPECT_EQ(fmi2OK, status);
}

// Extreme values and step sizes: no crash, no hang, and a reset brings the
// instance back to the clean run. Runs in a child under a watchdog.
TEST_P(Fmi2CarelessHost, ExtremeValuesAndStepSizesNeitherCrashNorHang) {
  ASSERT_TRUE(start(fmi2CoSimulation));
  fmi2Status status;
  const std::vector<double> clean = runSlave(0.01, &status);
  ASSERT_EQ(fmi2OK, status);
  host.api.fmi2FreeInstance(c);
  c = nullptr;

  const int result = test_watchdog::runLimited(120, [&]() -> int {
    const auto& f = host.api;
    const Unit& unit = GetParam();
    if (!start(fmi2CoSimulation)) return 1;
    // Zero, negative, NaN and infinite step sizes, and a wrong communication point.
    if (f.fmi2DoStep(c, 0, 0, fmi2True) > fmi2Warning) return 2;
    if (f.fmi2DoStep(c, 0, -0.1, fmi2True) == fmi2OK) return 3;
    if (f.fmi2DoStep(c, 0, kNaN, fmi2True) == fmi2OK) return 4;
    if (f.fmi2DoStep(c, 0, kInf, fmi2True) == fmi2OK) return 5;
    if (f.fmi2DoStep(c, kNaN, 0.1, fmi2True) == fmi2OK) return 6;
    if (f.fmi2DoStep(c, 0.5, 0.1, fmi2True) == fmi2OK) return 7;
    double t = -1;
    if (f.fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &t) != fmi2OK || t != 0) return 8;
    // The careless steps moved nothing: the run from here is the clean run.
    std::vector<double> x = runSlave(0.01, &status);
    if (status != fmi2OK || x != clean) return 9;
    // Every parameter NaN, huge or infinite in turn, then a few steps.
    for (double value : {kNaN, 1e308, -1e308, kInf, -kInf, 0.0}) {
      f.fmi2Reset(c);
      for (unsigned i = 0; i < unit.np; ++i) {
        const unsigned ref = vr(1, i);
        f.fmi2SetReal(c, &ref, 1, &value);
      }
      if (f.fmi2SetupExperiment(c, fmi2False, 0, 0, fmi2True, unit.stopTime) != fmi2OK) return 10;
      if (f.fmi2EnterInitializationMode(c) == fmi2OK && f.fmi2ExitInitializationMode(c) == fmi2OK)
        for (double at = 0; at < 0.05; at += 0.01)
          if (f.fmi2DoStep(c, at, 0.01, fmi2True) != fmi2OK) break;
      double any = 0;
      const unsigned ref = vr(6, 0, 2);
      f.fmi2GetReal(c, &ref, 1, &any);
    }
    // States and time set to extremes in model exchange.
    f.fmi2FreeInstance(c);
    if (!start(fmi2ModelExchange)) return 11;
    fmi2EventInfo info{};
    info.newDiscreteStatesNeeded = fmi2True;
    while (info.newDiscreteStatesNeeded && f.fmi2NewDiscreteStates(c, &info) == fmi2OK) {
    }
    f.fmi2EnterContinuousTimeMode(c);
    std::vector<double> xs(unit.nx, kNaN), dx(unit.nx), z(unit.nz);
    for (double value : {kNaN, 1e300, -kInf}) {
      std::fill(xs.begin(), xs.end(), value);
      f.fmi2SetTime(c, value);
      f.fmi2SetContinuousStates(c, xs.data(), unit.nx);
      f.fmi2GetDerivatives(c, dx.data(), unit.nx);
      f.fmi2GetEventIndicators(c, z.data(), unit.nz);
    }
    // A slave without stop time asked for one long step, and one whose
    // states were set to NaN: both end, with an error or not. (The work of
    // a step grows with its length; a step of years is not tried.)
    f.fmi2FreeInstance(c);
    c = instantiate(fmi2CoSimulation);
    if (c == nullptr || f.fmi2SetupExperiment(c, fmi2False, 0, 0, fmi2False, 0) != fmi2OK ||
        f.fmi2EnterInitializationMode(c) != fmi2OK || f.fmi2ExitInitializationMode(c) != fmi2OK)
      return 16;
    f.fmi2DoStep(c, 0, 10 * unit.stopTime, fmi2True);
    f.fmi2Reset(c);
    if (!initialize()) return 17;
    for (unsigned i = 0; i < unit.nx; ++i) {
      const unsigned ref = vr(2, i);
      f.fmi2SetReal(c, &ref, 1, &kNaN);
    }
    if (f.fmi2DoStep(c, 0, 0.01, fmi2True) == fmi2OK) {
      f.fmi2DoStep(c, 0.01, 0.01, fmi2True);
    }
    // Reset brings back the clean run.
    f.fmi2FreeInstance(c);
    if (!start(fmi2CoSimulation)) return 12;
    f.fmi2Reset(c);
    if (!initialize()) return 13;
    x = runSlave(0.01, &status);
    if (status != fmi2OK || x != clean) return 14;
    f.fmi2FreeInstance(c);
    c = nullptr;
    return host.liveAllocations() == 0 ? 0 : 15;
  });
  EXPECT_EQ(0, result);
}

// A run that starts beyond the value that marks "no time event" (1e100):
// with nothing scheduled, the step neither stops at that mark nor moves the
// time back to it. It returns, whether the integrator can make such a step
// or not, and when it can, the time is the end of the step. Runs in a child
// under a watchdog.
TEST_P(Fmi2CarelessHost, AStepFarBeyondTheNoEventMarkReturns) {
  const int result = test_watchdog::runLimited(60, [&]() -> int {
    const auto& f = host.api;
    c = instantiate(fmi2CoSimulation);
    if (c == nullptr || f.fmi2SetupExperiment(c, fmi2False, 0, 1e101, fmi2False, 0) != fmi2OK ||
        f.fmi2EnterInitializationMode(c) != fmi2OK || f.fmi2ExitInitializationMode(c) != fmi2OK)
      return 1;
    const fmi2Status status = f.fmi2DoStep(c, 1e101, 1e90, fmi2True);
    double t = 0;
    if (status == fmi2OK && (f.fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &t) != fmi2OK || t != 1e101 + 1e90))
      return 2;
    f.fmi2FreeInstance(c);
    c = nullptr;
    return host.liveAllocations() == 0 ? 0 : 3;
  });
  EXPECT_EQ(0, result);
}

// Instantiation with missing callbacks, an unknown interface type or odd
// names, debug logging with missing categories, and snapshots used after
// being freed or from another instance.
TEST_P(Fmi2CarelessHost, OddInstantiationsAndSnapshotsAreHandled) {
  const auto& f = host.api;
  const char* guid = GetParam().guid;
  EXPECT_EQ(nullptr, f.fmi2Instantiate("x", fmi2ModelExchange, guid, "", nullptr, fmi2False, fmi2False));
  fmi2CallbackFunctions partial = *host.callbacks();
  partial.allocateMemory = nullptr;
  EXPECT_EQ(nullptr, f.fmi2Instantiate("x", fmi2ModelExchange, guid, "", &partial, fmi2False, fmi2False));
  partial = *host.callbacks();
  partial.freeMemory = nullptr;
  EXPECT_EQ(nullptr, f.fmi2Instantiate("x", fmi2ModelExchange, guid, "", &partial, fmi2False, fmi2False));
  EXPECT_EQ(nullptr, f.fmi2Instantiate("x", static_cast<fmi2Type>(2), guid, "", host.callbacks(), fmi2False,
                                       fmi2False));
  EXPECT_EQ(nullptr, f.fmi2Instantiate("x", fmi2ModelExchange, nullptr, "", host.callbacks(), fmi2False, fmi2False));
  EXPECT_EQ(0, host.liveAllocations());
  // Without a logger the unit still works, silently.
  partial = *host.callbacks();
  partial.logger = nullptr;
  c = f.fmi2Instantiate(nullptr, fmi2CoSimulation, guid, nullptr, &partial, fmi2True, fmi2True);
  ASSERT_NE(nullptr, c);
  // The categories are not read, so missing ones do no harm.
  EXPECT_EQ(fmi2OK, f.fmi2SetDebugLogging(c, fmi2True, 3, nullptr));
  ASSERT_TRUE(initialize());
  EXPECT_EQ(fmi2OK, f.fmi2DoStep(c, 0, 0.01, fmi2True));
  EXPECT_NE(fmi2OK, f.fmi2DoStep(c, 5, 0.01, fmi2True));
  f.fmi2FreeInstance(c);
  c = nullptr;
  EXPECT_EQ(0, host.liveAllocations());

  // Snapshots: freed twice, set after free, from an earlier instance.
  const std::string longName(5000, 'n');
  c = instantiate(fmi2CoSimulation, longName.c_str());
  ASSERT_NE(nullptr, c);
  ASSERT_TRUE(initialize());
  fmi2FMUstate snapshot = nullptr;
  ASSERT_EQ(fmi2OK, f.fmi2GetFMUstate(c, &snapshot));
  ASSERT_EQ(fmi2OK, f.fmi2DoStep(c, 0, 0.01, fmi2True));
  EXPECT_EQ(fmi2OK, f.fmi2SetFMUstate(c, snapshot));
  fmi2FMUstate stale = snapshot;
  EXPECT_EQ(fmi2OK, f.fmi2FreeFMUstate(c, &snapshot));
  EXPECT_EQ(nullptr, snapshot);
  EXPECT_NE(fmi2OK, f.fmi2SetFMUstate(c, stale));
  EXPECT_NE(fmi2OK, f.fmi2FreeFMUstate(c, &stale));
  EXPECT_EQ(fmi2OK, f.fmi2FreeFMUstate(c, &snapshot));  // a null snapshot is nothing to free
  ASSERT_EQ(fmi2OK, f.fmi2GetFMUstate(c, &snapshot));
  f.fmi2FreeInstance(c);  // frees the snapshots it still holds
  c = instantiate(fmi2CoSimulation);
  ASSERT_TRUE(initialize());
  EXPECT_NE(fmi2OK, f.fmi2SetFMUstate(c, snapshot));
  fmi2Status status;
  runSlave(0.05, &status);
  EXPECT_EQ(fmi2OK, status);
}

INSTANTIATE_TEST_SUITE_P(Units, Fmi2CarelessHost, ::testing::ValuesIn(units()),
                         [](const ::testing::TestParamInfo<Unit>& info) { return std::string(info.param.name); });

}  // namespace
