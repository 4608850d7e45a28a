// Every unit of the older FMI 1.0 Model Exchange layer driven from outside,
// as a real host would and as a careless one would: exact export set, runs,
// create/free cycles (also without terminate while a result file is open),
// bad handles and pointers, calls out of order, unknown and out-of-range
// references, extreme values, a second instance, terminate and rerun.
#include <gtest/gtest.h>
#include <math.h>

#include <atomic>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fmi1_me_test_host.h"
#include "scratch_directory.h"
#include "watchdog.h"
#ifdef RADDRIN_UNIT
#include "raddrin_guid.h"
#endif
#ifdef LINEVO_UNIT
#include "linevo_guid.h"
#endif
#ifdef SISTOLA_UNIT
#include "sistola_guid.h"
#endif

namespace {

using fmi1_test::vr;

// Drives each configured unit through its C interface and checks that misuse is refused without
// leaks and without spoiling later runs. A table row supplies the library path, the GUID and the
// run sizes, and the fixture loads that library anew for each test. Most tests keep their handle
// in the fixture's c, and runFromStart initializes and integrates whatever c holds. TearDown frees
// what is left in c and expects no live allocations. A unit gives out one instance at a time, so a
// handle must be freed before the next one is requested.
struct Unit {
  const char* name;
  const char* path;
  const char* guid;
  bool fourMembers;  // callback record with stepFinished, timer installer exported
  // nx is the count passed for states and derivatives, ni the count for event indicators. np
  // bounds the loop that sets references of kind 1, so for 23 the indices run from 0 to 22.
  size_t nx, ni, np;
  // The two are paired to keep runs short: 0.01 / 1e-5 and 1.0 / 1e-3 both come to about 1000
  // steps.
  double stopTime, step;
};

// googletest prints a test parameter through this operator; without it a failure would show the
// raw bytes of the record.
std::ostream& operator<<(std::ostream& out, const Unit& unit) { return out << unit.name; }

// Rows are positional, so a new member in Unit shifts every value after it. A unit whose macro is
// not defined has no row, and the list can be empty.
const std::vector<Unit>& units() {
  static const std::vector<Unit> list = {
#ifdef RADDRIN_UNIT
      {"raddrin", RADDRIN_UNIT, RADDRIN_GUID, false, 4, 12, 23, 0.01, 1e-5},
#endif
#ifdef LINEVO_UNIT
      {"linevo", LINEVO_UNIT, LINEVO_GUID, true, 3, 0, 28, 1.0, 1e-3},
#endif
#ifdef SISTOLA_UNIT
      {"sistola", SISTOLA_UNIT, SISTOLA_GUID, true, 3, 0, 28, 1.0, 1e-3},
#endif
  };
  return list;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

class Fmi1MeCarelessHost : public ::testing::TestWithParam<Unit> {
 public:
  // A fatal failure here skips the test body, but googletest still calls TearDown, which then
  // finds c null and does not touch the function table.
  void SetUp() override {
    ASSERT_TRUE(scratch.ready());
    ASSERT_TRUE(host.load(GetParam().path, GetParam().name, GetParam().fourMembers)) << host.loadError();
  }
  // The instance has to be freed before the allocations are counted, or its own memory would be
  // reported as a leak. A test that frees c itself must reset or reassign it, otherwise it is
  // freed here again.
  void TearDown() override {
    if (c != nullptr) host.api.fmiFreeModelInstance(c);
    c = nullptr;
    EXPECT_EQ(0, host.liveAllocations());
  }

  // Returns the handle instead of storing it in c, so an attempt that is expected to be refused
  // cannot overwrite the live handle, and several threads can call this at once.
  fmiComponent instantiate(const char* name = "careless") { return host.instantiate(name, GetParam().guid, false); }

  // Initializes and runs with Euler steps up to the stop time.
  fmi1_test::RunResult runFromStart() {
    fmiEventInfo info{};
    fmi1_test::RunResult failed;
    // A failed initialization ends the run before any step, and the caller sees the status it
    // failed with. The instance is not terminated here in either case; that is left to the caller.
    if ((failed.status = host.api.fmiInitialize(c, fmiFalse, 0, &info)) != fmiOK) return failed;
    const Unit& unit = GetParam();
    return fmi1_test::run(host.api, c, unit.nx, unit.ni, info, 0, unit.stopTime, unit.step);
  }

  // Members are destroyed in reverse order, so the host goes before the scratch directory.
  ScratchDirectory scratch;
  fmi1_test::Host host;
  fmiComponent c = nullptr;
};

TEST_P(Fmi1MeCarelessHost, ExportsExactlyThePrefixedFunctions) {
  std::set<std::string> expected;
  for (const std::string& name : fmi1_test::exportNames()) expected.insert(GetParam().name + ("_" + name));
  if (GetParam().fourMembers) expected.insert("setTimerCounterCB");
  // Comparing whole sets makes an extra export fail as well as a missing one. The prefix turns a
  // name such as fmiGetVersion into raddrin_fmiGetVersion.
  EXPECT_EQ(expected, fmi_test::exportedSymbols(GetParam().path));
  EXPECT_STREQ("1.0", host.api.fmiGetVersion());
  EXPECT_STREQ("standard32", host.api.fmiGetModelTypesPlatform());
}

TEST_P(Fmi1MeCarelessHost, TerminateAndRerunGiveIdenticalResults) {
  c = instantiate();
  ASSERT_NE(nullptr, c);
  const fmi1_test::RunResult first = runFromStart();
  ASSERT_EQ(fmiOK, first.status);
  EXPECT_NEAR(GetParam().stopTime, first.time, 1e-9);
  for (double x : first.states) EXPECT_TRUE(std::isfinite(x));
  ASSERT_EQ(fmiOK, host.api.fmiTerminate(c));
  // The first instance must be gone before the next request, which would otherwise be refused.
  host.api.fmiFreeModelInstance(c);
  c = instantiate();
  ASSERT_NE(nullptr, c);
  const fmi1_test::RunResult second = runFromStart();
  // The comparison is exact, without a tolerance: anything carried over from the first instance
  // that shifts a state by even one bit shows up here.
  EXPECT_EQ(first.states, second.states);
  EXPECT_EQ(first.stateEvents, second.stateEvents);
  EXPECT_EQ(fmiOK, host.api.fmiTerminate(c));
}

TEST_P(Fmi1MeCarelessHost, TwoHundredCreateFreeCyclesLeaveNothingBehind) {
  for (int i = 0; i < 200; ++i) {
    // Kept in a local and not in c, because each cycle frees its own handle and TearDown must not
    // free it again.
    fmiComponent one = instantiate();
    ASSERT_NE(nullptr, one) << "cycle " << i;
    fmiEventInfo info{};
    // Every tenth instance is freed while initialized, without terminate.
    if (i % 10 == 0) {
      EXPECT_EQ(fmiOK, host.api.fmiInitialize(one, fmiFalse, 0, &info));
    }
    // Cycles 0, 20, 40 and so on are terminated before the free, while 10, 30, 50 and so on are
    // freed still initialized. The other 180 are never initialized.
    if (i % 20 == 0) {
      EXPECT_EQ(fmiOK, host.api.fmiTerminate(one));
    }
    host.api.fmiFreeModelInstance(one);
    ASSERT_EQ(0, host.liveAllocations()) << "cycle " << i;
  }
}

TEST_P(Fmi1MeCarelessHost, ASecondInstanceIsRefusedAndTheFirstKeepsWorking) {
  c = instantiate();
  ASSERT_NE(nullptr, c);
  // Emptied so that the message looked for below can only come from the refused attempts.
  host.clearLog();
  EXPECT_EQ(nullptr, instantiate("second"));
  EXPECT_EQ(nullptr, instantiate(nullptr));
  EXPECT_TRUE(host.hasWith("fmiInstantiateModel: multiple instances not supported", fmiFatal));
  EXPECT_EQ(fmiOK, runFromStart().status);
}

// Several threads instantiate at once, over and over: exactly one handle is
// given out, the others are refused whole, and the one given out runs.
TEST_P(Fmi1MeCarelessHost, OneInstanceIsGivenOutWhenThreadsInstantiateAtOnce) {
  const int kRounds = 200;
  const int kThreads = 4;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    // Sized before the threads start, so each one writes its own element and the storage never
    // moves under them.
    std::vector<fmiComponent> made(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k) {
      threads.emplace_back([&, k]() {
        // Each thread reports in and then waits for go. Without this gate the first thread could
        // be finished before the last one is even created, and nothing would race.
        ready.fetch_add(1);
        while (!go.load()) std::this_thread::yield();
        made[k] = instantiate("racer");
      });
    }
    while (ready.load() < kThreads) std::this_thread::yield();
    go.store(true);
    // Joining comes before reading the handles, as it makes the threads' writes visible here.
    for (std::thread& thread : threads) thread.join();
    int given = 0;
    for (fmiComponent one : made)
      if (one != nullptr) {
        ++given;
        c = one;
      }
    ASSERT_EQ(1, given) << "round " << round;
    // Only rounds 0, 50, 100 and 150 do a full run, which keeps the 200 rounds quick.
    if (round % 50 == 0) EXPECT_EQ(fmiOK, runFromStart().status) << "round " << round;
    host.api.fmiFreeModelInstance(c);
    c = nullptr;
    ASSERT_EQ(0, host.liveAllocations()) << "round " << round;
  }
}

TEST_P(Fmi1MeCarelessHost, BadHandlesAreRefusedEverywhere) {
  // Created and freed before the live instance, since the two could not exist together.
  fmiComponent freed = instantiate();
  ASSERT_NE(nullptr, freed);
  host.api.fmiFreeModelInstance(freed);
  // Readable, zeroed memory that the unit never handed out: a handle that is not null and still
  // has to be recognized as wrong.
  int foreignObject[64] = {};
  c = instantiate();
  ASSERT_NE(nullptr, c);
  const auto& f = host.api;
  const fmiValueReference ref = vr(1, 0);
  double real = 0, x[64] = {};
  fmiInteger integer = 0;
  fmiBoolean flag = 0;
  fmiString text = nullptr;
  fmiEventInfo info{};
  fmiValueReference refs[64];
  for (fmiComponent bad : {static_cast<fmiComponent>(nullptr), freed, static_cast<fmiComponent>(foreignObject)}) {
    if (bad == c) continue;  // the freed record can come back as the live one
    EXPECT_NE(fmiOK, f.fmiSetDebugLogging(bad, fmiTrue));
    EXPECT_NE(fmiOK, f.fmiGetReal(bad, &ref, 1, &real));
    EXPECT_NE(fmiOK, f.fmiGetInteger(bad, &ref, 1, &integer));
    EXPECT_NE(fmiOK, f.fmiGetBoolean(bad, &ref, 1, &flag));
    EXPECT_NE(fmiOK, f.fmiGetString(bad, &ref, 1, &text));
    EXPECT_NE(fmiOK, f.fmiSetReal(bad, &ref, 1, &real));
    EXPECT_NE(fmiOK, f.fmiSetInteger(bad, &ref, 1, &integer));
    EXPECT_NE(fmiOK, f.fmiSetBoolean(bad, &ref, 1, &flag));
    EXPECT_NE(fmiOK, f.fmiSetString(bad, &ref, 1, &text));
    EXPECT_NE(fmiOK, f.fmiSetTime(bad, 1));
    EXPECT_NE(fmiOK, f.fmiSetContinuousStates(bad, x, 1));
    EXPECT_NE(fmiOK, f.fmiInitialize(bad, fmiFalse, 0, &info));
    EXPECT_NE(fmiOK, f.fmiEventUpdate(bad, fmiFalse, &info));
    EXPECT_NE(fmiOK, f.fmiGetStateValueReferences(bad, refs, 1));
    EXPECT_NE(fmiOK, f.fmiGetNominalContinuousStates(bad, x, 1));
    EXPECT_NE(fmiOK, f.fmiCompletedIntegratorStep(bad, &flag));
    EXPECT_NE(fmiOK, f.fmiGetDerivatives(bad, x, 1));
    EXPECT_NE(fmiOK, f.fmiGetEventIndicators(bad, x, 1));
    EXPECT_NE(fmiOK, f.fmiGetContinuousStates(bad, x, 1));
    EXPECT_NE(fmiOK, f.fmiTerminate(bad));
    // Freeing returns no status, so the check is that it returns and that the live instance still
    // completes the run after the loop.
    f.fmiFreeModelInstance(bad);
  }
  EXPECT_EQ(fmiOK, runFromStart().status);
}

TEST_P(Fmi1MeCarelessHost, MissingPointersAreRefusedNotFollowed) {
  const Unit& unit = GetParam();
  c = instantiate();
  ASSERT_NE(nullptr, c);
  const auto& f = host.api;
  // Without an event-info record the record is simply not filled.
  EXPECT_EQ(fmiOK, f.fmiInitialize(c, fmiFalse, 0, nullptr));
  fmiEventInfo info{};
  ASSERT_EQ(fmiOK, f.fmiInitialize(c, fmiFalse, 0, &info));
  // A valid reference, read successfully at the end of the test, so the null pointer is the only
  // thing wrong in the calls below.
  const fmiValueReference ref = vr(2, 0);
  double real = 0;
  EXPECT_NE(fmiOK, f.fmiGetReal(c, &ref, 1, nullptr));
  EXPECT_NE(fmiOK, f.fmiGetReal(c, nullptr, 1, &real));
  EXPECT_NE(fmiOK, f.fmiGetInteger(c, &ref, 1, nullptr));
  EXPECT_NE(fmiOK, f.fmiGetBoolean(c, &ref, 1, nullptr));
  EXPECT_NE(fmiOK, f.fmiSetReal(c, &ref, 1, nullptr));
  EXPECT_NE(fmiOK, f.fmiSetInteger(c, &ref, 1, nullptr));
  EXPECT_NE(fmiOK, f.fmiSetBoolean(c, &ref, 1, nullptr));
  EXPECT_NE(fmiOK, f.fmiSetContinuousStates(c, nullptr, unit.nx));
  EXPECT_NE(fmiOK, f.fmiGetContinuousStates(c, nullptr, unit.nx));
  EXPECT_NE(fmiOK, f.fmiGetDerivatives(c, nullptr, unit.nx));
  // One more than ni, because ni is 0 for some units and a request for nothing would need no
  // array. The count is then 1 for linevo and 13 for raddrin.
  EXPECT_NE(fmiOK, f.fmiGetEventIndicators(c, nullptr, unit.ni + 1));
  EXPECT_NE(fmiOK, f.fmiGetNominalContinuousStates(c, nullptr, unit.nx));
  EXPECT_NE(fmiOK, f.fmiGetStateValueReferences(c, nullptr, unit.nx));
  EXPECT_EQ(fmiOK, f.fmiCompletedIntegratorStep(c, nullptr));
  EXPECT_EQ(fmiOK, f.fmiEventUpdate(c, fmiFalse, nullptr));
  // With a count of zero there is nothing to read or write, so null arrays are accepted.
  EXPECT_EQ(fmiOK, f.fmiGetReal(c, nullptr, 0, nullptr));
  EXPECT_EQ(fmiOK, f.fmiSetReal(c, nullptr, 0, nullptr));
  // The instance is still usable.
  std::vector<double> x(unit.nx);
  EXPECT_EQ(fmiOK, f.fmiGetContinuousStates(c, x.data(), unit.nx));
  EXPECT_EQ(fmiOK, f.fmiGetReal(c, &ref, 1, &real));
  EXPECT_EQ(fmiOK, f.fmiTerminate(c));
}

TEST_P(Fmi1MeCarelessHost, CallsOutOfOrderAreRefusedOrHarmless) {
  const Unit& unit = GetParam();
  c = instantiate();
  ASSERT_NE(nullptr, c);
  const auto& f = host.api;
  fmiEventInfo info{};
  EXPECT_EQ(fmiError, f.fmiEventUpdate(c, fmiFalse, &info));
  // Terminate before initialization, twice.
  EXPECT_EQ(fmiOK, f.fmiTerminate(c));
  EXPECT_EQ(fmiOK, f.fmiTerminate(c));
  // Initialize twice: the second runs the initial call again.
  ASSERT_EQ(fmiOK, f.fmiInitialize(c, fmiFalse, 0, &info));
  ASSERT_EQ(fmiOK, f.fmiInitialize(c, fmiFalse, 0, &info));
  const fmiValueReference parameter = vr(1, 0);
  double value = 1;
  // References of kind 1 can no longer be set once the instance is initialized.
  EXPECT_EQ(fmiError, f.fmiSetReal(c, &parameter, 1, &value));
  // The spare elements keep the oversized counts below within the buffer, even if the unit were to
  // fill all of them.
  std::vector<double> x(unit.nx + 5), z(unit.ni + 5);
  EXPECT_EQ(fmiWarning, f.fmiGetDerivatives(c, x.data(), unit.nx + 5));
  EXPECT_EQ(fmiWarning, f.fmiGetContinuousStates(c, x.data(), unit.nx + 1));
  EXPECT_EQ(fmiWarning, f.fmiSetContinuousStates(c, x.data(), 0));
  ASSERT_EQ(fmiOK, f.fmiTerminate(c));
  ASSERT_EQ(fmiOK, f.fmiTerminate(c));
  EXPECT_EQ(fmiError, f.fmiEventUpdate(c, fmiFalse, &info));
  host.api.fmiFreeModelInstance(c);
  // A clean run afterwards is the clean run.
  c = instantiate();
  const fmi1_test::RunResult one = runFromStart();
  ASSERT_EQ(fmiOK, one.status);
  ASSERT_EQ(fmiOK, f.fmiTerminate(c));
  host.api.fmiFreeModelInstance(c);
  c = instantiate();
  EXPECT_EQ(one.states, runFromStart().states);
}

TEST_P(Fmi1MeCarelessHost, UnknownAndOutOfRangeReferencesAreRefused) {
  const Unit& unit = GetParam();
  c = instantiate();
  ASSERT_NE(nullptr, c);
  const auto& f = host.api;
  const unsigned np = static_cast<unsigned>(unit.np);
  const fmiValueReference bad[] = {vr(1, np + 1), vr(1, 0xFFFFFF), vr(2, 0xFFFFFF), vr(6, 0xFFFFFF), vr(5, 0xFFFF),
                                   vr(0, 0),      vr(7, 0),        vr(8, 0),        vr(15, 0),       0xFFFFFFFFu};
  fmiEventInfo info{};
  // The pass before initialization matters for the setters: afterwards a kind 1 reference is
  // refused even when it is valid, so only the first pass shows that the reference itself is
  // rejected.
  for (int initialized = 0; initialized < 2; ++initialized) {
    for (fmiValueReference ref : bad) {
      SCOPED_TRACE(ref);
      double real = 42;
      fmiInteger integer = 42;
      fmiBoolean flag = 1;
      EXPECT_EQ(fmiError, f.fmiGetReal(c, &ref, 1, &real));
      EXPECT_EQ(fmiError, f.fmiGetInteger(c, &ref, 1, &integer));
      EXPECT_EQ(fmiError, f.fmiGetBoolean(c, &ref, 1, &flag));
      EXPECT_EQ(fmiError, f.fmiSetReal(c, &ref, 1, &real));
      EXPECT_EQ(fmiError, f.fmiSetInteger(c, &ref, 1, &integer));
      EXPECT_EQ(fmiError, f.fmiSetBoolean(c, &ref, 1, &flag));
    }
    if (!initialized) {
      ASSERT_EQ(fmiOK, f.fmiInitialize(c, fmiFalse, 0, &info));
    }
  }
  EXPECT_EQ(fmiOK, f.fmiTerminate(c));
  // Runs on the same handle: a terminated instance can be initialized again.
  EXPECT_EQ(fmiOK, runFromStart().status);
}

// Instantiation with missing callbacks or a missing GUID, and a unit
// without a logger.
TEST_P(Fmi1MeCarelessHost, OddInstantiationsAreHandled) {
  const char* guid = GetParam().guid;
  EXPECT_EQ(nullptr, host.instantiate("x", guid, false, true, false));
  EXPECT_EQ(nullptr, host.instantiate("x", nullptr, false));
  // A refused instantiation must give back whatever it had allocated on the way.
  EXPECT_EQ(0, host.liveAllocations());
  // A logger is required: without one nothing could be reported.
  EXPECT_EQ(nullptr, host.instantiate("x", guid, true, false, true));
  const std::string longName(5000, 'n');
  c = instantiate(longName.c_str());
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(fmiOK, runFromStart().status);
  EXPECT_EQ(fmiOK, host.api.fmiTerminate(c));
}

// NaN, huge and infinite values: no crash, no hang, nothing leaked. Runs in
// a child under a watchdog.
TEST_P(Fmi1MeCarelessHost, ExtremeValuesNeitherCrashNorHang) {
  // The outcome is passed back as a number: 1 when no instance was given out, 2 when allocations
  // were left over, 0 when all went well.
  const int result = test_watchdog::runLimited(120, [&]() -> int {
    const auto& f = host.api;
    const Unit& unit = GetParam();
    for (double value : {kNaN, 1e308, -1e308, kInf, -kInf, 0.0}) {
      c = instantiate();
      if (c == nullptr) return 1;
      // Set before initialization, while parameters are still writable. The statuses are ignored,
      // since refusing such a value is as good as accepting it.
      for (unsigned i = 0; i < unit.np; ++i) {
        const fmiValueReference ref = vr(1, i);
        f.fmiSetReal(c, &ref, 1, &value);
      }
      fmiEventInfo info{};
      if (f.fmiInitialize(c, fmiFalse, 0, &info) == fmiOK)
        fmi1_test::run(f, c, unit.nx, unit.ni, info, 0, 20 * unit.step, unit.step);
      // These calls are made even when initialization failed; what counts is that each of them
      // returns. With ni at 0 the indicator array is empty and its count is 0.
      std::vector<double> xs(unit.nx, value), dx(unit.nx), z(unit.ni);
      f.fmiSetTime(c, value);
      f.fmiSetContinuousStates(c, xs.data(), unit.nx);
      f.fmiGetDerivatives(c, dx.data(), unit.nx);
      f.fmiGetEventIndicators(c, z.data(), unit.ni);
      f.fmiEventUpdate(c, fmiFalse, &info);
      fmiBoolean stepEvent = 0;
      f.fmiCompletedIntegratorStep(c, &stepEvent);
      f.fmiTerminate(c);
      f.fmiFreeModelInstance(c);
      c = nullptr;
    }
    return host.liveAllocations() == 0 ? 0 : 2;
  });
  EXPECT_EQ(0, result);
}

// The last argument ends each test name with the unit's name instead of an index. googletest needs
// these to be unique and made of letters, digits and underscores, which limits the names in the
// table.
INSTANTIATE_TEST_SUITE_P(Units, Fmi1MeCarelessHost, ::testing::ValuesIn(units()),
                         [](const ::testing::TestParamInfo<Unit>& info) { return std::string(info.param.name); });

}  // namespace
