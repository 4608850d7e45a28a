// Every FMI 1.0 unit with model exchange and co-simulation in one library,
// driven from outside as a real host would and as a careless one would:
// exact export set, runs of both kinds, create/free cycles, bad handles and
// pointers, calls out of order, unknown and out-of-range references, extreme
// values and step sizes, a second instance, reset and rerun.
#include <gtest/gtest.h>
#include <math.h>

#include <limits>
#include <set>
#include <string>
#include <vector>

#include "fmi1_test_host.h"
#include "watchdog.h"
#ifdef ATTRICO_UNIT
#include "attrico_guid.h"
#endif
#ifdef PONTEVA_UNIT
#include "ponteva_guid.h"
#endif
#ifdef ARMATURA_UNIT
#include "armatura_guid.h"
#endif
#ifdef GEMELLO_FMI1_UNIT
#include "gemello_guid.h"
#endif
#ifdef CALDORO_UNIT
#include "caldoro_guid.h"
#endif

namespace {

struct Unit {
  const char* name;
  const char* path;
  const char* guid;
  size_t nx, ni, np;
  // Whether the unit is stepped here. The robot is left to its own run tests: this host's
  // explicit Euler steps do not hold its stiff motor circuits.
  bool steps;
  double stopTime, step;
};

std::ostream& operator<<(std::ostream& out, const Unit& unit) { return out << unit.name; }

constexpr fmiValueReference vr(unsigned kind, unsigned index, unsigned level = 0) {
  return (level << 28) | (kind << 24) | index;
}

const std::vector<Unit>& units() {
  static const std::vector<Unit> list = {
#ifdef ATTRICO_UNIT
      {"attrico", ATTRICO_UNIT, ATTRICO_GUID, 6, 34, 30, true, 0.5, 0.01},
#endif
#ifdef PONTEVA_UNIT
      {"ponteva", PONTEVA_UNIT, PONTEVA_GUID, 7, 24, 84, true, 0.04, 0.001},
#endif
#ifdef ARMATURA_UNIT
      {"armatura", ARMATURA_UNIT, ARMATURA_GUID, 36, 98, 546, false, 0, 0},
#endif
#ifdef CALDORO_UNIT
      {"caldoro", CALDORO_UNIT, CALDORO_GUID, 0, 2, 10, true, 1.0, 0.01},
#endif
#ifdef GEMELLO_FMI1_UNIT
      {"gemello_fmi1", GEMELLO_FMI1_UNIT, GEMELLO_GUID, 8, 54, 39, true, 1.5, 0.01},
#endif
  };
  return list;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

class Fmi1CarelessHost : public ::testing::TestWithParam<Unit> {
 public:
  void SetUp() override { ASSERT_TRUE(host.load(GetParam().path, GetParam().name)) << host.loadError(); }
  void TearDown() override {
    if (c != nullptr) host.api.fmiFreeModelInstance(c);
    c = nullptr;
    EXPECT_EQ(0, host.liveAllocations());
  }

  fmiComponent model(const char* name = "careless") {
    return host.api.fmiInstantiateModel(name, GetParam().guid, host.callbacks(), fmiFalse);
  }
  fmiComponent slave(const char* name = "careless") {
    return host.api.fmiInstantiateSlave(name, GetParam().guid, "", "", 0, fmiFalse, fmiFalse, host.slaveCallbacks(),
                                        fmiFalse);
  }

  // Co-simulation steps up to the stop time; the states at the end.
  std::vector<double> runSlave(fmiStatus* status) {
    const Unit& unit = GetParam();
    *status = fmiOK;
    for (double t = 0; t < unit.stopTime - 1e-9 && *status == fmiOK; t += unit.step)
      *status = host.api.fmiDoStep(c, t, std::min(unit.step, unit.stopTime - t), fmiTrue);
    // A model without states shows its first auxiliaries instead.
    std::vector<double> x(unit.nx > 0 ? unit.nx : 5);
    for (size_t i = 0; i < x.size(); ++i) {
      const fmiValueReference ref = vr(unit.nx > 0 ? 2 : 6, static_cast<unsigned>(i));
      EXPECT_EQ(fmiOK, host.api.fmiGetReal(c, &ref, 1, &x[i]));
    }
    return x;
  }

  // Model exchange with explicit Euler steps of h up to `until`.
  fmiStatus runModel(double until, double h, std::vector<double>* states) {
    const Unit& unit = GetParam();
    const auto& f = host.api;
    fmiEventInfo info{};
    fmiStatus status = f.fmiInitialize(c, fmiFalse, 0, &info);
    if (status != fmiOK) return status;
    std::vector<double> x(unit.nx), dx(unit.nx), z(unit.ni), zNew(unit.ni);
    f.fmiGetContinuousStates(c, x.data(), unit.nx);
    f.fmiGetEventIndicators(c, z.data(), unit.ni);
    for (double t = 0; t < until - 1e-12 && !info.terminateSimulation;) {
      double next = std::min(t + h, until);
      const bool timeEvent = info.upcomingTimeEvent && info.nextEventTime <= next;
      if (timeEvent) next = info.nextEventTime;
      if ((status = f.fmiGetDerivatives(c, dx.data(), unit.nx)) != fmiOK) return status;
      for (size_t i = 0; i < unit.nx; ++i) x[i] += (next - t) * dx[i];
      t = next;
      f.fmiSetTime(c, t);
      f.fmiSetContinuousStates(c, x.data(), unit.nx);
      if ((status = f.fmiGetEventIndicators(c, zNew.data(), unit.ni)) != fmiOK) return status;
      bool stateEvent = false;
      for (size_t i = 0; i < unit.ni; ++i) stateEvent = stateEvent || (z[i] > 0) != (zNew[i] > 0);
      fmiBoolean stepEvent = fmiFalse;
      f.fmiCompletedIntegratorStep(c, &stepEvent);
      if (timeEvent || stateEvent || stepEvent) {
        if ((status = f.fmiEventUpdate(c, fmiFalse, &info)) != fmiOK) return status;
        f.fmiGetContinuousStates(c, x.data(), unit.nx);
        f.fmiGetEventIndicators(c, zNew.data(), unit.ni);
      }
      z = zNew;
    }
    *states = x;
    return fmiOK;
  }

  fmi1_test::Host host;
  fmiComponent c = nullptr;
};

TEST_P(Fmi1CarelessHost, ExportsExactlyThePrefixedFunctionsAndTheTimerInstaller) {
  std::set<std::string> expected;
  for (const std::string& name : fmi1_test::functionNames()) expected.insert(GetParam().name + ("_" + name));
  expected.insert("setTimerCounterCB");
  EXPECT_EQ(expected, fmi_test::exportedSymbols(GetParam().path));
  EXPECT_STREQ("1.0", host.api.fmiGetVersion());
  EXPECT_STREQ("standard32", host.api.fmiGetTypesPlatform());
  EXPECT_STREQ("standard32", host.api.fmiGetModelTypesPlatform());
}

TEST_P(Fmi1CarelessHost, TwoHundredCreateFreeCyclesLeaveNothingBehind) {
  for (int i = 0; i < 200; ++i) {
    fmiComponent one = i % 2 == 0 ? model() : slave();
    ASSERT_NE(nullptr, one) << "cycle " << i;
    if (i % 20 == 0) {
      fmiEventInfo info{};
      if (i % 40 == 0)
        EXPECT_EQ(fmiOK, host.api.fmiInitialize(one, fmiFalse, 0, &info));
      else
        EXPECT_EQ(fmiOK, host.api.fmiInitializeSlave(one, 0, fmiTrue, 1));
    }
    if (i % 2 == 0)
      host.api.fmiFreeModelInstance(one);
    else
      host.api.fmiFreeSlaveInstance(one);
    ASSERT_EQ(0, host.liveAllocations()) << "cycle " << i;
  }
}

TEST_P(Fmi1CarelessHost, ASecondInstanceIsRefusedAndTheFirstKeepsWorking) {
  c = slave();
  ASSERT_NE(nullptr, c);
  host.clearLog();
  EXPECT_EQ(nullptr, model("second"));
  EXPECT_EQ(nullptr, slave(nullptr));
  EXPECT_TRUE(host.hasWith("fmiInstantiateModel: multiple instances within same process not supported", fmiFatal));
  EXPECT_EQ(fmiOK, host.api.fmiInitializeSlave(c, 0, fmiTrue, 1));
  double value = 0;
  const fmiValueReference ref = vr(1, 0);
  EXPECT_EQ(fmiOK, host.api.fmiGetReal(c, &ref, 1, &value));
}

TEST_P(Fmi1CarelessHost, ResetAndRerunGiveIdenticalResults) {
  const Unit& unit = GetParam();
  if (!unit.steps) GTEST_SKIP() << "too stiff for this host's explicit steps";
  c = slave();
  ASSERT_NE(nullptr, c);
  ASSERT_EQ(fmiOK, host.api.fmiInitializeSlave(c, 0, fmiTrue, unit.stopTime));
  fmiStatus status;
  const std::vector<double> first = runSlave(&status);
  ASSERT_EQ(fmiOK, status);
  for (double x : first) EXPECT_TRUE(std::isfinite(x));
  ASSERT_EQ(fmiOK, host.api.fmiTerminateSlave(c));
  ASSERT_EQ(fmiOK, host.api.fmiResetSlave(c));
  ASSERT_EQ(fmiOK, host.api.fmiInitializeSlave(c, 0, fmiTrue, unit.stopTime));
  EXPECT_EQ(first, runSlave(&status));
  // Reset in the middle of a run, without terminate.
  ASSERT_EQ(fmiOK, host.api.fmiResetSlave(c));
  ASSERT_EQ(fmiOK, host.api.fmiInitializeSlave(c, 0, fmiTrue, unit.stopTime));
  host.api.fmiDoStep(c, 0, unit.step, fmiTrue);
  ASSERT_EQ(fmiOK, host.api.fmiResetSlave(c));
  ASSERT_EQ(fmiOK, host.api.fmiInitializeSlave(c, 0, fmiTrue, unit.stopTime));
  EXPECT_EQ(first, runSlave(&status));
  host.api.fmiFreeSlaveInstance(c);

  // Model exchange: two instances one after the other give the same run.
  std::vector<double> me, again;
  c = model();
  ASSERT_EQ(fmiOK, runModel(unit.stopTime / 4, unit.step / 100, &me));
  EXPECT_EQ(fmiOK, host.api.fmiTerminate(c));
  host.api.fmiFreeModelInstance(c);
  c = model();
  ASSERT_EQ(fmiOK, runModel(unit.stopTime / 4, unit.step / 100, &again));
  EXPECT_EQ(me, again);
}

TEST_P(Fmi1CarelessHost, BadHandlesAreRefusedEverywhere) {
  fmiComponent freed = slave();
  ASSERT_NE(nullptr, freed);
  host.api.fmiFreeSlaveInstance(freed);
  int foreignObject[64] = {};
  c = model();
  ASSERT_NE(nullptr, c);
  const auto& f = host.api;
  const fmiValueReference ref = vr(1, 0);
  double real = 0, x[64] = {};
  fmiInteger integer = 0;
  fmiBoolean flag = 0;
  fmiString text = nullptr;
  fmiEventInfo info{};
  fmiStatus status = fmiOK;
  fmiValueReference refs[64];
  for (fmiComponent bad : {static_cast<fmiComponent>(nullptr), freed, static_cast<fmiComponent>(foreignObject)}) {
    if (bad == c) continue;  // the freed record can come back as the live one
    EXPECT_EQ(fmiError, f.fmiSetDebugLogging(bad, fmiTrue));
    EXPECT_EQ(fmiError, f.fmiGetReal(bad, &ref, 1, &real));
    EXPECT_EQ(fmiError, f.fmiGetInteger(bad, &ref, 1, &integer));
    EXPECT_EQ(fmiError, f.fmiGetBoolean(bad, &ref, 1, &flag));
    EXPECT_EQ(fmiError, f.fmiGetString(bad, &ref, 1, &text));
    EXPECT_EQ(fmiError, f.fmiSetReal(bad, &ref, 1, &real));
    EXPECT_EQ(fmiError, f.fmiSetInteger(bad, &ref, 1, &integer));
    EXPECT_EQ(fmiError, f.fmiSetBoolean(bad, &ref, 1, &flag));
    EXPECT_EQ(fmiError, f.fmiSetString(bad, &ref, 1, &text));
    EXPECT_EQ(fmiError, f.fmiSetTime(bad, 1));
    EXPECT_EQ(fmiError, f.fmiSetContinuousStates(bad, x, 1));
    EXPECT_EQ(fmiError, f.fmiInitialize(bad, fmiFalse, 0, &info));
    EXPECT_EQ(fmiError, f.fmiEventUpdate(bad, fmiFalse, &info));
    EXPECT_EQ(fmiError, f.fmiGetStateValueReferences(bad, refs, 1));
    EXPECT_EQ(fmiError, f.fmiGetNominalContinuousStates(bad, x, 1));
    EXPECT_EQ(fmiError, f.fmiCompletedIntegratorStep(bad, &flag));
    EXPECT_EQ(fmiError, f.fmiGetDerivatives(bad, x, 1));
    EXPECT_EQ(fmiError, f.fmiGetEventIndicators(bad, x, 1));
    EXPECT_EQ(fmiError, f.fmiGetContinuousStates(bad, x, 1));
    EXPECT_EQ(fmiError, f.fmiInitializeSlave(bad, 0, fmiTrue, 1));
    EXPECT_EQ(fmiError, f.fmiDoStep(bad, 0, 0.1, fmiTrue));
    EXPECT_EQ(fmiError, f.fmiSetRealInputDerivatives(bad, &ref, 1, &integer, &real));
    EXPECT_EQ(fmiError, f.fmiGetRealOutputDerivatives(bad, &ref, 1, &integer, &real));
    EXPECT_EQ(fmiError, f.fmiCancelStep(bad));
    EXPECT_EQ(fmiError, f.fmiGetStatus(bad, fmiDoStepStatus, &status));
    EXPECT_EQ(fmiError, f.fmiGetRealStatus(bad, fmiLastSuccessfulTime, &real));
    EXPECT_EQ(fmiError, f.fmiGetIntegerStatus(bad, fmiLastSuccessfulTime, &integer));
    EXPECT_EQ(fmiError, f.fmiGetBooleanStatus(bad, fmiLastSuccessfulTime, &flag));
    EXPECT_EQ(fmiError, f.fmiGetStringStatus(bad, fmiPendingStatus, &text));
    EXPECT_EQ(fmiError, f.fmiTerminateSlave(bad));
    EXPECT_EQ(fmiError, f.fmiResetSlave(bad));
    EXPECT_EQ(fmiError, f.fmiTerminate(bad));
    f.fmiFreeModelInstance(bad);
    f.fmiFreeSlaveInstance(bad);
  }
  EXPECT_EQ(fmiOK, f.fmiInitialize(c, fmiFalse, 0, &info));
  EXPECT_EQ(fmiOK, f.fmiGetReal(c, &ref, 1, &real));
}

TEST_P(Fmi1CarelessHost, MissingPointersAreRefusedNotFollowed) {
  const Unit& unit = GetParam();
  c = model();
  ASSERT_NE(nullptr, c);
  const auto& f = host.api;
  EXPECT_EQ(fmiError, f.fmiInitialize(c, fmiFalse, 0, nullptr));
  fmiEventInfo info{};
  ASSERT_EQ(fmiOK, f.fmiInitialize(c, fmiFalse, 0, &info));
  const fmiValueReference ref = vr(unit.nx > 0 ? 2 : 1, 0);
  // Counts above zero, so that the arrays are needed.
  const size_t n = unit.nx > 0 ? unit.nx : 1;
  double real = 0;
  fmiInteger order = 1;
  EXPECT_EQ(fmiError, f.fmiGetReal(c, &ref, 1, nullptr));
  EXPECT_EQ(fmiError, f.fmiGetReal(c, nullptr, 1, &real));
  EXPECT_EQ(fmiError, f.fmiGetInteger(c, &ref, 1, nullptr));
  EXPECT_EQ(fmiError, f.fmiGetBoolean(c, &ref, 1, nullptr));
  EXPECT_EQ(fmiError, f.fmiSetReal(c, &ref, 1, nullptr));
  EXPECT_EQ(fmiError, f.fmiSetInteger(c, &ref, 1, nullptr));
  EXPECT_EQ(fmiError, f.fmiSetBoolean(c, &ref, 1, nullptr));
  EXPECT_EQ(fmiError, f.fmiSetContinuousStates(c, nullptr, n));
  EXPECT_EQ(fmiError, f.fmiGetContinuousStates(c, nullptr, n));
  EXPECT_EQ(fmiError, f.fmiGetDerivatives(c, nullptr, n));
  EXPECT_EQ(fmiError, f.fmiGetEventIndicators(c, nullptr, unit.ni));
  EXPECT_EQ(fmiError, f.fmiGetNominalContinuousStates(c, nullptr, n));
  EXPECT_EQ(fmiError, f.fmiGetStateValueReferences(c, nullptr, n));
  EXPECT_EQ(fmiError, f.fmiCompletedIntegratorStep(c, nullptr));
  EXPECT_EQ(fmiError, f.fmiEventUpdate(c, fmiFalse, nullptr));
  EXPECT_EQ(fmiError, f.fmiGetRealStatus(c, fmiLastSuccessfulTime, nullptr));
  // Queries answered with a discard write nothing, so need no pointer.
  EXPECT_EQ(fmiDiscard, f.fmiGetStatus(c, fmiDoStepStatus, nullptr));
  EXPECT_EQ(fmiDiscard, f.fmiGetBooleanStatus(c, fmiDoStepStatus, nullptr));
  EXPECT_EQ(fmiError, f.fmiSetRealInputDerivatives(c, &ref, 1, nullptr, &real));
  EXPECT_EQ(fmiError, f.fmiGetRealOutputDerivatives(c, &ref, 1, &order, nullptr));
  // Empty requests need no arrays.
  EXPECT_EQ(fmiOK, f.fmiGetReal(c, nullptr, 0, nullptr));
  EXPECT_EQ(fmiOK, f.fmiSetReal(c, nullptr, 0, nullptr));
  // The instance is still usable.
  std::vector<double> x(unit.nx);
  EXPECT_EQ(fmiOK, f.fmiGetContinuousStates(c, x.data(), unit.nx));
  EXPECT_EQ(fmiOK, f.fmiGetReal(c, &ref, 1, &real));
}

TEST_P(Fmi1CarelessHost, CallsOutOfOrderAreRefused) {
  const Unit& unit = GetParam();
  c = model();
  ASSERT_NE(nullptr, c);
  const auto& f = host.api;
  std::vector<double> x(unit.nx + 5), z(unit.ni + 5);
  fmiEventInfo info{};
  const fmiValueReference ref = vr(2, 0);
  double real = 0;
  EXPECT_EQ(fmiWarning, f.fmiGetReal(c, &ref, 1, &real));
  EXPECT_EQ(fmiWarning, f.fmiGetDerivatives(c, x.data(), unit.nx));
  EXPECT_EQ(fmiWarning, f.fmiGetEventIndicators(c, z.data(), unit.ni));
  EXPECT_EQ(fmiWarning, f.fmiEventUpdate(c, fmiFalse, &info));
  EXPECT_NE(fmiOK, f.fmiDoStep(c, 0, 0.1, fmiTrue));
  EXPECT_EQ(fmiWarning, f.fmiGetString(c, &ref, 1, nullptr));
  ASSERT_EQ(fmiOK, f.fmiInitialize(c, fmiFalse, 0, &info));
  EXPECT_EQ(fmiWarning, f.fmiInitialize(c, fmiFalse, 0, &info));
  EXPECT_EQ(fmiWarning, f.fmiInitializeSlave(c, 0, fmiTrue, 1));
  // Wrong counts: warned, only the overlap copied.
  EXPECT_EQ(fmiWarning, f.fmiGetDerivatives(c, x.data(), unit.nx + 5));
  EXPECT_EQ(fmiWarning, f.fmiGetEventIndicators(c, z.data(), 0));
  EXPECT_EQ(fmiWarning, f.fmiSetContinuousStates(c, x.data(), unit.nx + 5));
  // Outputs and derivatives may not be set after initialization.
  const fmiValueReference derivative = vr(3, 0);
  EXPECT_EQ(fmiWarning, f.fmiSetReal(c, &derivative, 1, &real));
  ASSERT_EQ(fmiOK, f.fmiTerminate(c));
  EXPECT_EQ(fmiOK, f.fmiTerminate(c));
  EXPECT_EQ(fmiWarning, f.fmiEventUpdate(c, fmiFalse, &info));
  EXPECT_EQ(fmiWarning, f.fmiInitialize(c, fmiFalse, 0, &info));
  f.fmiFreeModelInstance(c);

  // A slave: stepping before initialization, after termination, twice terminated.
  c = slave();
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(fmiWarning, f.fmiDoStep(c, 0, 0.1, fmiTrue));
  ASSERT_EQ(fmiOK, f.fmiInitializeSlave(c, 0, fmiTrue, 1));
  EXPECT_EQ(fmiWarning, f.fmiInitializeSlave(c, 0, fmiTrue, 1));
  ASSERT_EQ(fmiOK, f.fmiTerminateSlave(c));
  EXPECT_NE(fmiOK, f.fmiTerminateSlave(c));
  EXPECT_EQ(fmiError, f.fmiDoStep(c, 0, 0.1, fmiTrue));
  fmiStatus pending = fmiOK;
  EXPECT_EQ(fmiDiscard, f.fmiGetStatus(c, fmiDoStepStatus, &pending));
  EXPECT_EQ(fmiDiscard, f.fmiCancelStep(c));
  ASSERT_EQ(fmiOK, f.fmiResetSlave(c));
  EXPECT_EQ(fmiOK, f.fmiInitializeSlave(c, 0, fmiTrue, 1));
}

// References of unknown kinds or beyond their array end the instance with
// an error; it can still be freed without leaking.
TEST_P(Fmi1CarelessHost, UnknownAndOutOfRangeReferencesEndTheInstance) {
  const Unit& unit = GetParam();
  const unsigned np = static_cast<unsigned>(unit.np);
  const fmiValueReference bad[] = {vr(1, np + 1), vr(1, 0xFFFFFF), vr(2, 0xFFFFFF), vr(6, 0xFFFFFF), vr(5, 7),
                                   vr(0, 0),      vr(7, 0),        vr(8, 0),        vr(15, 0),       0xFFFFFFFFu};
  for (fmiValueReference ref : bad) {
    SCOPED_TRACE(ref);
    fmiEventInfo info{};
    double real = 42;
    fmiInteger integer = 42;
    fmiBoolean flag = 1;
    // Set before initialization.
    c = model();
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(fmiError, host.api.fmiSetReal(c, &ref, 1, &real));
    EXPECT_EQ(fmiWarning, host.api.fmiInitialize(c, fmiFalse, 0, &info));
    host.api.fmiFreeModelInstance(c);
    c = model();
    EXPECT_EQ(fmiError, host.api.fmiSetInteger(c, &ref, 1, &integer));
    host.api.fmiFreeModelInstance(c);
    c = model();
    EXPECT_EQ(fmiError, host.api.fmiSetBoolean(c, &ref, 1, &flag));
    host.api.fmiFreeModelInstance(c);
    // Get after initialization, in both kinds of instance.
    c = model();
    ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0, &info));
    EXPECT_EQ(fmiError, host.api.fmiGetReal(c, &ref, 1, &real));
    EXPECT_EQ(fmiWarning, host.api.fmiEventUpdate(c, fmiFalse, &info));
    host.api.fmiFreeModelInstance(c);
    c = slave();
    ASSERT_EQ(fmiOK, host.api.fmiInitializeSlave(c, 0, fmiTrue, 1));
    EXPECT_EQ(fmiError, host.api.fmiGetInteger(c, &ref, 1, &integer));
    EXPECT_EQ(fmiError, host.api.fmiDoStep(c, 0, 0.001, fmiTrue));
    host.api.fmiFreeSlaveInstance(c);
    c = model();
    ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0, &info));
    EXPECT_EQ(fmiError, host.api.fmiGetBoolean(c, &ref, 1, &flag));
    host.api.fmiFreeModelInstance(c);
    c = nullptr;
    ASSERT_EQ(0, host.liveAllocations());
  }
}

// Instantiation with missing callbacks, a missing GUID or odd names, and a
// slave asked for asynchronous stepping.
TEST_P(Fmi1CarelessHost, OddInstantiationsAreHandled) {
  const auto& f = host.api;
  const char* guid = GetParam().guid;
  fmiCallbackFunctions partial = host.callbacks();
  partial.allocateMemory = nullptr;
  EXPECT_EQ(nullptr, f.fmiInstantiateModel("x", guid, partial, fmiFalse));
  partial = host.callbacks();
  partial.freeMemory = nullptr;
  EXPECT_EQ(nullptr, f.fmiInstantiateModel("x", guid, partial, fmiFalse));
  EXPECT_EQ(nullptr, f.fmiInstantiateModel("x", nullptr, host.callbacks(), fmiFalse));
  EXPECT_EQ(nullptr, f.fmiInstantiateSlave("x", nullptr, nullptr, nullptr, 0, fmiFalse, fmiFalse,
                                           host.slaveCallbacks(), fmiFalse));
  EXPECT_EQ(0, host.liveAllocations());
  // Without a logger the unit works silently, also on errors.
  partial = host.callbacks();
  partial.logger = nullptr;
  c = f.fmiInstantiateModel(nullptr, guid, partial, fmiTrue);
  ASSERT_NE(nullptr, c);
  fmiEventInfo info{};
  EXPECT_EQ(fmiOK, f.fmiInitialize(c, fmiFalse, 0, &info));
  const fmiValueReference unknown = vr(9, 0);
  double value = 0;
  EXPECT_EQ(fmiError, f.fmiGetReal(c, &unknown, 1, &value));
  f.fmiFreeModelInstance(c);
  c = nullptr;
  // Asynchronous stepping, a time-out and interactive mode are asked for.
  fmiCoSimCallbackFunctions slaveFunctions = host.slaveCallbacks(true);
  slaveFunctions.logger = nullptr;
  const std::string longName(5000, 'n');
  c = f.fmiInstantiateSlave(longName.c_str(), guid, "file:///nowhere", "application/x-fmu-sharedlibrary", 1e9,
                            fmiTrue, fmiTrue, slaveFunctions, fmiTrue);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(fmiOK, f.fmiInitializeSlave(c, 0, fmiTrue, 1));
  f.fmiFreeSlaveInstance(c);
  c = nullptr;
  EXPECT_EQ(0, host.liveAllocations());
}

// Extreme values and step sizes: no crash, no hang, and a reset brings the
// slave back to the clean run. Runs in a child under a watchdog.
TEST_P(Fmi1CarelessHost, ExtremeValuesAndStepSizesNeitherCrashNorHang) {
  const Unit& unit = GetParam();
  std::vector<double> clean;
  if (unit.steps) {
    c = slave();
    ASSERT_EQ(fmiOK, host.api.fmiInitializeSlave(c, 0, fmiTrue, unit.stopTime));
    fmiStatus status;
    clean = runSlave(&status);
    ASSERT_EQ(fmiOK, status);
    host.api.fmiFreeSlaveInstance(c);
    c = nullptr;
  }
  const int result = test_watchdog::runLimited(120, [&]() -> int {
    const auto& f = host.api;
    c = slave();
    if (c == nullptr || f.fmiInitializeSlave(c, 0, fmiTrue, unit.steps ? unit.stopTime : 1) != fmiOK) return 1;
    if (unit.steps) {
      // A zero step is an event step; the reset after it restarts cleanly.
      if (f.fmiDoStep(c, 0, 0, fmiTrue) > fmiWarning) return 2;
      if (f.fmiResetSlave(c) != fmiOK || f.fmiInitializeSlave(c, 0, fmiTrue, unit.stopTime) != fmiOK) return 2;
      if (f.fmiDoStep(c, 0, -0.1, fmiTrue) == fmiOK) return 3;
      if (f.fmiDoStep(c, 0, kNaN, fmiTrue) == fmiOK) return 4;
      if (f.fmiDoStep(c, 0, kInf, fmiTrue) == fmiOK) return 5;
      if (f.fmiDoStep(c, kNaN, 0.01, fmiTrue) == fmiOK) return 6;
      if (f.fmiDoStep(c, 0.5, 0.01, fmiTrue) == fmiOK) return 7;
      double t = -1;
      if (f.fmiGetRealStatus(c, fmiLastSuccessfulTime, &t) != fmiOK || t != 0) return 8;
      fmiStatus status;
      if (runSlave(&status) != clean || status != fmiOK) return 9;
    }
    // Every parameter NaN, huge or infinite in turn, then a few steps.
    for (double value : {kNaN, 1e308, -1e308, kInf, -kInf, 0.0}) {
      f.fmiResetSlave(c);
      for (unsigned i = 0; i < unit.np; ++i) {
        const fmiValueReference ref = vr(1, i);
        f.fmiSetReal(c, &ref, 1, &value);
      }
      if (f.fmiInitializeSlave(c, 0, fmiTrue, 1) == fmiOK && unit.steps)
        for (double at = 0; at < 3 * unit.step; at += unit.step)
          if (f.fmiDoStep(c, at, unit.step, fmiTrue) != fmiOK) break;
      double any = 0;
      const fmiValueReference ref = vr(6, 0, 2);
      f.fmiGetReal(c, &ref, 1, &any);
    }
    f.fmiFreeSlaveInstance(c);
    // States and time set to extremes in model exchange.
    c = model();
    fmiEventInfo info{};
    if (c == nullptr || f.fmiInitialize(c, fmiFalse, 0, &info) != fmiOK) return 10;
    std::vector<double> xs(unit.nx), dx(unit.nx), z(unit.ni);
    for (double value : {kNaN, 1e300, -kInf}) {
      std::fill(xs.begin(), xs.end(), value);
      f.fmiSetTime(c, value);
      f.fmiSetContinuousStates(c, xs.data(), unit.nx);
      f.fmiGetDerivatives(c, dx.data(), unit.nx);
      f.fmiGetEventIndicators(c, z.data(), unit.ni);
      f.fmiEventUpdate(c, fmiFalse, &info);
    }
    f.fmiFreeModelInstance(c);
    // A slave without stop time asked for one long step, and one whose
    // states were set to NaN: both end, with an error or not. (The work of
    // a step grows with its length; a step of years is not tried.)
    if (unit.steps) {
      c = slave();
      if (c == nullptr || f.fmiInitializeSlave(c, 0, fmiFalse, 0) != fmiOK) return 14;
      f.fmiDoStep(c, 0, 10 * unit.stopTime, fmiTrue);
      f.fmiResetSlave(c);
      if (f.fmiInitializeSlave(c, 0, fmiTrue, 1) != fmiOK) return 15;
      for (unsigned i = 0; i < unit.nx; ++i) {
        const fmiValueReference ref = vr(2, i);
        f.fmiSetReal(c, &ref, 1, &kNaN);
      }
      if (f.fmiDoStep(c, 0, unit.step, fmiTrue) == fmiOK) f.fmiDoStep(c, unit.step, unit.step, fmiTrue);
      f.fmiFreeSlaveInstance(c);
    }
    // A fresh slave still gives the clean run.
    c = slave();
    if (c == nullptr || f.fmiInitializeSlave(c, 0, fmiTrue, unit.steps ? unit.stopTime : 1) != fmiOK) return 11;
    if (unit.steps) {
      fmiStatus status;
      if (runSlave(&status) != clean || status != fmiOK) return 12;
    }
    f.fmiFreeSlaveInstance(c);
    c = nullptr;
    return host.liveAllocations() == 0 ? 0 : 13;
  });
  EXPECT_EQ(0, result);
}

// A slave that starts beyond the value that marks "no time event" (1e100):
// with nothing scheduled, the step neither stops at that mark nor moves the
// time back to it. It returns, whether the integrator can make such a step
// or not, and when it can, the time is the end of the step. Runs in a child
// under a watchdog.
TEST_P(Fmi1CarelessHost, AStepFarBeyondTheNoEventMarkReturns) {
  const int result = test_watchdog::runLimited(60, [&]() -> int {
    const auto& f = host.api;
    c = slave();
    if (c == nullptr || f.fmiInitializeSlave(c, 1e101, fmiFalse, 0) != fmiOK) return 1;
    const fmiStatus status = f.fmiDoStep(c, 1e101, 1e90, fmiTrue);
    double t = 0;
    if (status == fmiOK && (f.fmiGetRealStatus(c, fmiLastSuccessfulTime, &t) != fmiOK || t != 1e101 + 1e90))
      return 2;
    f.fmiFreeSlaveInstance(c);
    c = nullptr;
    return host.liveAllocations() == 0 ? 0 : 3;
  });
  EXPECT_EQ(0, result);
}

INSTANTIATE_TEST_SUITE_P(Units, Fmi1CarelessHost, ::testing::ValuesIn(units()),
                         [](const ::testing::TestParamInfo<Unit>& info) { return std::string(info.param.name); });

}  // namespace
