// The linevo unit driven through the older FMI 1.0 Model Exchange layer: its
// exports, the layer's states and checks, the steady-state start, the linear
// dynamics and the "dsres.mat" it writes.
#include <gtest/gtest.h>
#include <limits.h>
#include <math.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fmi1_me_test_host.h"
#include "linevo_guid.h"
#include "mat4_reader.h"
#include "scratch_directory.h"
#include "state_space_reference.h"

namespace {

using fmi1_test::vr;
using fmi1_test::kAuxiliary;
using fmi1_test::kDerivative;
using fmi1_test::kInput;
using fmi1_test::kOutput;
using fmi1_test::kParameter;
using fmi1_test::kState;

// Loads the unit in a scratch directory for each fixture test, drives it through the prefixed FMI
// 1.0 functions and checks status codes, logged messages, values and the result file. The fixture
// holds one component at a time, because the layer refuses a second instance; release frees it, so
// a test can go through several instances in turn. A table of small actions covers the layer's
// state and argument checks, each row on a fresh instance. The numerical tests compare with an
// independent linear system, and the file tests read "dsres.mat" back after terminate or free has
// finished it.
constexpr size_t kStates = 3;
// Columns of the name and description matrices, with Time included.
constexpr size_t kNames = 95;

// Members are public because the table's actions receive the fixture as a parameter and use it
// from outside the class. The scratch directory is declared before the host and so is destroyed
// after it.
class Linevo : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(scratch.ready());
    ASSERT_TRUE(host.load(LINEVO_UNIT, "linevo", true)) << host.loadError();
  }
  void TearDown() override { release(); }

  // Does nothing without a component and resets c after freeing. Tests may therefore call it
  // midway, and tear-down can call it again without freeing twice.
  void release() {
    if (c != nullptr) host.api.fmiFreeModelInstance(c);
    c = nullptr;
  }

  bool instantiate(bool loggingOn = true) {
    c = host.instantiate("mimo", LINEVO_GUID, loggingOn);
    return c != nullptr;
  }

  fmiStatus initialize(fmiBoolean toleranceControlled = fmiFalse) {
    // The event info is kept in the fixture because later runs need it as their starting point.
    return host.api.fmiInitialize(c, toleranceControlled, 1e-6, &info);
  }

  fmiStatus set(fmiValueReference ref, double value) { return host.api.fmiSetReal(c, &ref, 1, &value); }

  double get(fmiValueReference ref) {
    // NAN equals nothing, so a refused read also fails the caller's comparison.
    double value = NAN;
    EXPECT_EQ(fmiOK, host.api.fmiGetReal(c, &ref, 1, &value));
    return value;
  }

  state_space::Vector3 states() {
    state_space::Vector3 x{};
    EXPECT_EQ(fmiOK, host.api.fmiGetContinuousStates(c, x.data(), kStates));
    return x;
  }

  state_space::Vector3 outputs() {
    // Real outputs are read at level 1, unlike the parameters, states and inputs, which are
    // addressed at level 0.
    return {get(vr(kOutput, 0, 1)), get(vr(kOutput, 1, 1)), get(vr(kOutput, 2, 1))};
  }

  state_space::Vector3 derivatives() {
    state_space::Vector3 dx{};
    EXPECT_EQ(fmiOK, host.api.fmiGetDerivatives(c, dx.data(), kStates));
    return dx;
  }

  ScratchDirectory scratch;
  fmi1_test::Host host;
  fmiComponent c = nullptr;
  fmiEventInfo info{};
};

TEST(LinevoExports, ThePrefixedSetAndTheTimerCallback) {
  std::set<std::string> expected = {"setTimerCounterCB"};
  for (const std::string& name : fmi1_test::exportNames()) expected.insert("linevo_" + name);
  EXPECT_EQ(expected, fmi_test::exportedSymbols(LINEVO_UNIT));
  fmi1_test::Host host;
  ASSERT_TRUE(host.load(LINEVO_UNIT, "linevo", true));
  EXPECT_STREQ("1.0", host.api.fmiGetVersion());
  EXPECT_STREQ("standard32", host.api.fmiGetModelTypesPlatform());
}

TEST_F(Linevo, InstantiationLogsAndStartValues) {
  ASSERT_TRUE(instantiate());
  EXPECT_TRUE(host.hasWith("Instantiation succeeded", fmiOK));
  EXPECT_EQ(c, host.log.back().component);
  EXPECT_EQ("mimo", host.log.back().instance);
  EXPECT_EQ("", host.log.back().category);
  // Start values can already be read here, before initialization.
  EXPECT_EQ(2.0, get(vr(kParameter, 7)));
  EXPECT_EQ(12.5, get(vr(kParameter, 20)));
  EXPECT_EQ(16.0, get(vr(kParameter, 27)));
  std::vector<fmiValueReference> refs(kStates);
  ASSERT_EQ(fmiOK, host.api.fmiGetStateValueReferences(c, refs.data(), kStates));
  // The state kind is 2 and sits from bit 24, so the three references are 0x2000000 plus the
  // index.
  EXPECT_EQ((std::vector<fmiValueReference>{0x2000000, 0x2000001, 0x2000002}), refs);
  double nominals[kStates];
  ASSERT_EQ(fmiOK, host.api.fmiGetNominalContinuousStates(c, nominals, kStates));
  EXPECT_EQ(1.0, nominals[2]);
}

// One row of the layer's state machine and argument checks: what the host
// does, the status it gets and the message it sees.
struct LayerCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  // Receives the fixture with an instance that is not yet initialized. An action that checks more
  // than a status returns fmiFatal on a mismatch, which no row expects.
  std::function<fmiStatus(Linevo&)> act;
  fmiStatus status;
  std::string message;  // empty: no message expected
};

// The parameter is a row number in the table.
class LinevoLayer : public Linevo, public ::testing::WithParamInterface<int> {};

const std::vector<LayerCase>& layerCases() {
  static const std::vector<LayerCase> cases = {
      {"SecondInstance",
       [](Linevo& t) {
         // A refused second instance is the wanted result, so a null pointer is turned into fmiOK.
         return t.host.instantiate("second", LINEVO_GUID, true) == nullptr ? fmiOK : fmiError;
       },
       fmiOK, "fmiInstantiateModel: multiple instances not supported"},
      {"ParameterAfterInitialization",
       [](Linevo& t) {
         t.initialize();
         // The message shows the packed reference in decimal: 16777216 is 1 << 24, parameter 0.
         return t.set(vr(kParameter, 0), 1.0);
       },
       fmiError, "fmiSetReal: may not change #r16777216# after initialization"},
      {"IntegerParameterAfterInitialization",
       [](Linevo& t) {
         t.initialize();
         const fmiValueReference ref = vr(kAuxiliary, 3);
         const fmiInteger one = 1;
         return t.host.api.fmiSetInteger(t.c, &ref, 1, &one);
       },
       fmiError, "fmiSetInteger: may not change #i100663299# after initialization"},
      {"BooleanParameterAfterInitialization",
       [](Linevo& t) {
         t.initialize();
         const fmiValueReference ref = vr(kOutput, 1);
         const fmiBoolean one = fmiTrue;
         return t.host.api.fmiSetBoolean(t.c, &ref, 1, &one);
       },
       fmiError, "fmiSetBoolean: may not change #b67108865# after initialization"},
      {"StateAndInputAfterInitialization",
       [](Linevo& t) {
         t.initialize();
         // States and inputs stay settable after initialization, unlike the parameter in the rows
         // above.
         const fmiValueReference refs[2] = {vr(kState, 1), vr(kInput, 0)};
         const double values[2] = {0.5, 2.0};
         return t.host.api.fmiSetReal(t.c, refs, 2, values);
       },
       fmiOK, ""},
      {"ParameterAfterTerminate",
       [](Linevo& t) {
         t.initialize();
         // Terminating lifts the lock on parameters again, so the set that follows is accepted.
         t.host.api.fmiTerminate(t.c);
         return t.set(vr(kParameter, 0), 1.0);
       },
       fmiOK, "Terminating"},
      {"EventUpdateBeforeInitialization",
       [](Linevo& t) {
         fmiEventInfo info{};
         return t.host.api.fmiEventUpdate(t.c, fmiFalse, &info);
       },
       fmiError, "fmiGetEventUpdate: comp is not initialized"},
      {"EventUpdateAfterTerminate",
       [](Linevo& t) {
         t.initialize();
         // After terminate the layer counts as not initialized, so this row expects the same error
         // as the one before it.
         t.host.api.fmiTerminate(t.c);
         fmiEventInfo info{};
         return t.host.api.fmiEventUpdate(t.c, fmiFalse, &info);
       },
       fmiError, "fmiGetEventUpdate: comp is not initialized"},
      {"GetUnknownKind",
       [](Linevo& t) {
         const fmiValueReference ref = vr(7, 0);
         double value = 0;
         return t.host.api.fmiGetReal(t.c, &ref, 1, &value);
       },
       fmiError, "fmiGetReal: cannot get r#117440512#"},
      {"SetUnknownKind",
       [](Linevo& t) { return t.set(vr(0, 2), 1.0); }, fmiError, "fmiSetReal: cannot set #r2#  "},
      {"GetIndexBeyondParameters",
       [](Linevo& t) {
         // Valid parameters run from 0 to 27, so 28 is the first index refused: 16777216 + 28 =
         // 16777244.
         const fmiValueReference ref = vr(kParameter, 28);
         fmiInteger value = 0;
         return t.host.api.fmiGetInteger(t.c, &ref, 1, &value);
       },
       fmiError, "fmiGetInteger: cannot get i#16777244#"},
      {"GetIndexBeyondStates",
       [](Linevo& t) {
         const fmiValueReference ref = vr(kState, 3);
         fmiBoolean value = 0;
         return t.host.api.fmiGetBoolean(t.c, &ref, 1, &value);
       },
       fmiError, "fmiGetBoolean: cannot get b#33554435#"},
      {"SetIndexBeyondInputs", [](Linevo& t) { return t.set(vr(kInput, 2), 1.0); }, fmiError,
       "fmiSetReal: cannot set #r83886082#  "},
      {"DerivativeCountTooLarge",
       [](Linevo& t) {
         // The fourth entry is a marker: a call refused for its count must leave the array alone,
         // and a changed marker turns the result into fmiFatal.
         double dx[4] = {0, 0, 0, 99};
         const fmiStatus s = t.host.api.fmiGetDerivatives(t.c, dx, 4);
         return dx[3] == 99 ? s : fmiFatal;
       },
       fmiWarning, "fmiGetDerivatives: argument nx = 4 is incorrect, should be 3"},
      {"StateCountTooSmall",
       [](Linevo& t) {
         const double x[2] = {1, 2};
         return t.host.api.fmiSetContinuousStates(t.c, x, 2);
       },
       fmiWarning, "fmiSetContinuousStates: argument nx = 2 is incorrect, should be 3"},
      {"IndicatorCount",
       [](Linevo& t) {
         // The unit has no event indicators, so even a count of one is wrong.
         double z[1] = {0};
         return t.host.api.fmiGetEventIndicators(t.c, z, 1);
       },
       fmiWarning, "fmiGetEventIndicators: argument ni = 1 is incorrect, should be 0"},
      {"NoIndicators", [](Linevo& t) { return t.host.api.fmiGetEventIndicators(t.c, nullptr, 0); }, fmiOK, ""},
      {"ToleranceControl", [](Linevo& t) { return t.initialize(fmiTrue); }, fmiWarning,
       "fmiInitialize: tolerance control not supported"},
      {"SetString",
       [](Linevo& t) {
         const fmiValueReference ref = 0;
         const fmiString text = "x";
         return t.host.api.fmiSetString(t.c, &ref, 1, &text);
       },
       fmiWarning, "fmiSetString: not supported"},
      {"GetString",
       [](Linevo& t) {
         const fmiValueReference ref = 0;
         fmiString text = nullptr;
         return t.host.api.fmiGetString(t.c, &ref, 1, &text);
       },
       fmiWarning, "fmiGetString: not supported"},
      {"SecondInitialize",
       [](Linevo& t) {
         t.initialize();
         return t.initialize();
       },
       fmiOK, "Initialization succeeded"},
      {"NullComponent", [](Linevo& t) { return t.host.api.fmiSetTime(nullptr, 1.0); }, fmiError, ""},
      {"FreedComponent",
       [](Linevo& t) {
         // Keeps the old handle past the free; the layer must answer it with an error.
         fmiComponent stale = t.c;
         t.release();
         return t.host.api.fmiSetTime(stale, 1.0);
       },
       fmiError, "Freeing instance"},
      {"WrongGuid",
       [](Linevo& t) {
         // The first instance has to go, or the refusal could come from the single-instance rule
         // instead of the GUID.
         t.release();
         return t.host.instantiate("mimo", "{8c4e810f-3df3-4a00-8276-176fa3c9f9e0}", true) == nullptr ? fmiError
                                                                                                      : fmiOK;
       },
       fmiError, "Invalid GUID: {8c4e810f-3df3-4a00-8276-176fa3c9f9e0}, expected " LINEVO_GUID},
      {"IntegerRead",
       [](Linevo& t) {
         t.set(vr(kAuxiliary, 40), -2.7);
         const fmiValueReference ref = vr(kAuxiliary, 40);
         fmiInteger value = 0;
         const fmiStatus s = t.host.api.fmiGetInteger(t.c, &ref, 1, &value);
         // The conversion cuts toward zero: -2.7 becomes -2, not -3.
         return value == -2 ? s : fmiFatal;
       },
       fmiOK, ""},
      {"BooleanRead",
       [](Linevo& t) {
         t.set(vr(kAuxiliary, 40), 2.0);
         const fmiValueReference ref = vr(kAuxiliary, 40);
         fmiBoolean value = 0;
         const fmiStatus s = t.host.api.fmiGetBoolean(t.c, &ref, 1, &value);
         // A boolean read hands back the number itself and does not reduce it to 1.
         return value == 2 ? s : fmiFatal;
       },
       fmiOK, ""},
      {"LoggingOff",
       [](Linevo& t) {
         t.host.api.fmiSetDebugLogging(t.c, fmiFalse);
         double x[4] = {0, 0, 0, 0};
         const fmiStatus s = t.host.api.fmiGetContinuousStates(t.c, x, 4);
         t.host.api.fmiTerminate(t.c);
         // With logging off neither the wrong count nor terminate leaves a message, while the
         // status is still the warning.
         return t.host.log.empty() ? s : fmiFatal;
       },
       fmiWarning, ""},
  };
  return cases;
}

TEST_P(LinevoLayer, StatusAndMessage) {
  const LayerCase& row = layerCases()[static_cast<size_t>(GetParam())];
  SCOPED_TRACE(row.name);
  ASSERT_TRUE(instantiate());
  // Drops the messages from instantiation, so a match below comes from the row's action.
  host.clearLog();
  EXPECT_EQ(row.status, row.act(*this));
  // An empty message skips the log checks.
  if (!row.message.empty()) {
    ASSERT_TRUE(host.has(row.message)) << (host.log.empty() ? "no message" : host.log.back().message);
    // Records with the expected text must name the current component. Rows that have released it
    // leave c null, so there is nothing to compare.
    for (const fmi1_test::LogRecord& r : host.log)
      if (r.message == row.message && c != nullptr) {
        EXPECT_EQ(c, r.component);
      }
  }
}

// Makes one test per row, so a new row in the table needs no change here.
INSTANTIATE_TEST_SUITE_P(Table, LinevoLayer, ::testing::Range(0, static_cast<int>(layerCases().size())),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::string(layerCases()[static_cast<size_t>(p.param)].name);
                         });

TEST_F(Linevo, WrongOrMissingGuidFailsCleanlyAndTheRightOneStillWorks) {
  EXPECT_EQ(nullptr, host.instantiate("mimo", "{00000000-0000-0000-0000-000000000000}", false));
  EXPECT_TRUE(host.hasWith("Invalid GUID: {00000000-0000-0000-0000-000000000000}, expected " LINEVO_GUID, fmiError));
  // A null GUID is refused as well and appears in the message as <NULL>. Both errors are logged
  // although logging is off.
  EXPECT_EQ(nullptr, host.instantiate("mimo", nullptr, false));
  EXPECT_TRUE(host.hasWith("Invalid GUID: <NULL>, expected " LINEVO_GUID, fmiError));
  EXPECT_EQ(0, host.liveAllocations());
  ASSERT_TRUE(instantiate());
}

TEST_F(Linevo, MissingCallbacksFailInstantiationWithoutLeaks) {
  // Each of the two calls switches off a different one of the last two flags, so neither callback
  // can be missing unnoticed.
  EXPECT_EQ(nullptr, host.instantiate("mimo", LINEVO_GUID, true, false, true));
  EXPECT_EQ(nullptr, host.instantiate("mimo", LINEVO_GUID, true, true, false));
  EXPECT_EQ(0, host.liveAllocations());
  ASSERT_TRUE(instantiate());
}

TEST_F(Linevo, EveryFailedAllocationLeavesNothingBehind) {
  ASSERT_TRUE(instantiate());
  // Nothing else has allocated through this host yet, so the count is what one instantiation
  // needs.
  const long needed = host.allocations();
  release();
  // Lets each allocation fail in turn, from the first to the last. Every round must return null
  // and leave nothing allocated, whichever step was cut short.
  for (long k = 0; k < needed; ++k) {
    host.failAllocationAfter(k);
    EXPECT_EQ(nullptr, host.instantiate("mimo", LINEVO_GUID, false)) << k;
    EXPECT_EQ(0, host.liveAllocations()) << k;
  }
  // Switches the failure off, so that the last instantiation shows the unit still works.
  host.failAllocationAfter(-1);
  ASSERT_TRUE(instantiate());
}

TEST_F(Linevo, ResultLoggerWithoutMemoryLeavesTheRunGoing) {
  ASSERT_TRUE(instantiate());
  const long before = host.allocations();
  ASSERT_EQ(fmiOK, initialize());
  // The difference counts only what initialize allocates. It must be positive, or the loop below
  // would test nothing.
  const long needed = host.allocations() - before;
  ASSERT_GT(needed, 0);
  release();
  for (long k = 0; k < needed; ++k) {
    ASSERT_TRUE(instantiate());
    // Armed only after instantiation, so the failure falls on an allocation made by initialize.
    host.failAllocationAfter(k);
    testing::internal::CaptureStderr();
    const fmiStatus status = initialize();
    const std::string printed = testing::internal::GetCapturedStderr();
    // Disarmed before the run, which shows that the simulation goes on without its result logger.
    // The loss shows only as a warning status and a line on stderr.
    host.failAllocationAfter(-1);
    EXPECT_EQ(fmiWarning, status) << k;
    EXPECT_NE(std::string::npos, printed.find("Out of memory")) << k;
    EXPECT_EQ(fmiOK, fmi1_test::run(host.api, c, kStates, 0, info, 0.0, 0.003, 1e-3).status) << k;
    EXPECT_EQ(fmiOK, host.api.fmiTerminate(c)) << k;
    release();
    EXPECT_EQ(0, host.liveAllocations()) << k;
  }
}

TEST_F(Linevo, FreeingReleasesEveryBlockAndAllowsANewInstance) {
  ASSERT_TRUE(instantiate());
  ASSERT_EQ(fmiOK, initialize());
  release();
  EXPECT_TRUE(host.has("Freeing instance"));
  EXPECT_EQ(0, host.liveAllocations());
  ASSERT_TRUE(instantiate());
  // The new instance starts from its own start value, not from memory of the freed one.
  EXPECT_EQ(2.0, get(vr(kParameter, 7)));
}

TEST_F(Linevo, LoggingOffDropsStatusZeroButKeepsErrors) {
  ASSERT_TRUE(instantiate(false));
  EXPECT_FALSE(host.has("Instantiation succeeded"));
  EXPECT_EQ(fmiError, set(vr(7, 0), 1.0));
  EXPECT_TRUE(host.hasWith("fmiSetReal: cannot set #r117440512#  ", fmiError));
  double dx[4];
  // The warning status still comes back with logging off, but its message is dropped; only the
  // error above was logged.
  EXPECT_EQ(fmiWarning, host.api.fmiGetDerivatives(c, dx, 4));
  EXPECT_FALSE(host.contains("argument nx"));
  ASSERT_EQ(fmiOK, host.api.fmiSetDebugLogging(c, fmiTrue));
  ASSERT_EQ(fmiOK, host.api.fmiTerminate(c));
  EXPECT_TRUE(host.has("Terminating"));
}

TEST_F(Linevo, IntegerAndBooleanReadsTruncateAndSaturate) {
  ASSERT_TRUE(instantiate());
  struct Row {
    double stored;
    fmiInteger integer;
    fmiBoolean boolean;
  };
  // The boolean is the low byte of the integer: 256 gives 0, INT_MAX gives 0xFF and INT_MIN gives
  // 0. Values beyond the integer range stop at its ends, and NAN reads as 0.
  const Row rows[] = {{-2.7, -2, static_cast<fmiBoolean>(-2)},
                      {2.0, 2, 2},
                      {2.9, 2, 2},
                      {256.0, 256, 0},
                      {NAN, 0, 0},
                      {1e20, INT_MAX, static_cast<fmiBoolean>(0xFF)},
                      {-1e20, INT_MIN, 0},
                      {INFINITY, INT_MAX, static_cast<fmiBoolean>(0xFF)}};
  const fmiValueReference ref = vr(kAuxiliary, 40);
  for (const Row& row : rows) {
    ASSERT_EQ(fmiOK, set(ref, row.stored));
    // Seven is not an expected result in any row, so a read that writes nothing is noticed.
    fmiInteger integer = 7;
    fmiBoolean boolean = 7;
    EXPECT_EQ(fmiOK, host.api.fmiGetInteger(c, &ref, 1, &integer));
    EXPECT_EQ(fmiOK, host.api.fmiGetBoolean(c, &ref, 1, &boolean));
    EXPECT_EQ(row.integer, integer) << row.stored;
    EXPECT_EQ(row.boolean, boolean) << row.stored;
  }
  // Setting goes the other way: the integer or boolean is stored as a double and keeps its sign.
  const fmiInteger minusThree = -3;
  ASSERT_EQ(fmiOK, host.api.fmiSetInteger(c, &ref, 1, &minusThree));
  EXPECT_EQ(-3.0, get(ref));
  const fmiBoolean negative = static_cast<fmiBoolean>(-1);
  ASSERT_EQ(fmiOK, host.api.fmiSetBoolean(c, &ref, 1, &negative));
  EXPECT_EQ(-1.0, get(ref));
}

TEST_F(Linevo, RefusedReferenceStopsTheSetAndStoredValuesAreRecomputed) {
  ASSERT_TRUE(instantiate());
  ASSERT_EQ(fmiOK, initialize());
  const state_space::Vector3 before = outputs();
  // The middle reference is out of range. References are handled in order, so the first value is
  // stored, the second stops the call and the third is not reached.
  const fmiValueReference refs[3] = {vr(kInput, 0), vr(kInput, 5), vr(kInput, 1)};
  const double values[3] = {1.0, 9.0, 1.0};
  EXPECT_EQ(fmiError, host.api.fmiSetReal(c, refs, 3, values));
  EXPECT_EQ(1.0, get(vr(kInput, 0)));
  EXPECT_EQ(0.0, get(vr(kInput, 1)));
  // y = C x + D u with the stored input: the outputs were computed again.
  const state_space::Vector3 after = outputs();
  const state_space::System system;
  // Only the first input rose, by 1, and the state did not move, so each output grows by its entry
  // in the first column of D.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(before[i] + system.D[i][0], after[i], 1e-12);
}

TEST_F(Linevo, StartsInSteadyStateWithTheStartValues) {
  ASSERT_TRUE(instantiate());
  ASSERT_EQ(fmiOK, initialize());
  EXPECT_TRUE(host.has("Starting results logger"));
  EXPECT_TRUE(host.has("Initialization succeeded"));
  EXPECT_EQ(fmiTrue, info.iterationConverged);
  EXPECT_EQ(fmiFalse, info.upcomingTimeEvent);
  // With zero inputs the steady state is exactly zero, so these need no tolerance.
  for (double v : states()) EXPECT_EQ(0.0, v);
  for (double v : outputs()) EXPECT_EQ(0.0, v);
  EXPECT_EQ(-700.0, get(vr(kAuxiliary, 1)));
  EXPECT_EQ(-700.0, get(vr(kAuxiliary, 36)));
  EXPECT_EQ(-2200.0, get(vr(kAuxiliary, 40)));
  EXPECT_EQ(2.0, get(vr(kAuxiliary, 31)));
  EXPECT_EQ(3.0, get(vr(kAuxiliary, 35)));
}

TEST_F(Linevo, SteadyStateFollowsInputsAndParameter) {
  for (const double p : {0.0, 3.0}) {
    SCOPED_TRACE(p);
    ASSERT_TRUE(instantiate());
    // The parameter must be set before initialize, which locks it; the inputs are set here too
    // because the steady state is solved for them.
    ASSERT_EQ(fmiOK, set(vr(kParameter, 0), p));
    ASSERT_EQ(fmiOK, set(vr(kInput, 0), 1.0));
    ASSERT_EQ(fmiOK, set(vr(kInput, 1), -0.5));
    ASSERT_EQ(fmiOK, initialize());
    const state_space::System system(p);
    const state_space::Vector2 u = {1.0, -0.5};
    const state_space::Vector3 expected = system.steadyState(u);
    const state_space::Vector3 x = states();
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(expected[i], x[i], 1e-12);
    // Zero derivatives are what makes the start a steady state.
    for (double d : derivatives()) EXPECT_NEAR(0.0, d, 1e-9);
    // This entry follows the parameter: -700 for p = 0 and -1000 for p = 3.
    EXPECT_EQ((-7 - p) * 100, get(vr(kAuxiliary, 1)));
    EXPECT_EQ((-7 - p) * 100, get(vr(kAuxiliary, 36)));
    EXPECT_EQ(p, get(vr(kAuxiliary, 0)));
    const state_space::Vector3 y = system.outputs(x, u);
    const state_space::Vector3 got = outputs();
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(y[i], got[i], 1e-12);
    // The next round needs a new instance, and only one may exist at a time.
    release();
  }
}

TEST_F(Linevo, DerivativesAndOutputsAreTheLinearSystem) {
  ASSERT_TRUE(instantiate());
  ASSERT_EQ(fmiOK, initialize());
  const state_space::System system;
  // Each unit vector brings in one column of A and C on top of the constant input part; the last
  // point checks a mixture.
  const state_space::Vector3 points[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.3, -2, 5}};
  const state_space::Vector2 u = {0.25, -4};
  ASSERT_EQ(fmiOK, set(vr(kInput, 0), u[0]));
  ASSERT_EQ(fmiOK, set(vr(kInput, 1), u[1]));
  for (const state_space::Vector3& x : points) {
    ASSERT_EQ(fmiOK, host.api.fmiSetContinuousStates(c, x.data(), kStates));
    const state_space::Vector3 dx = derivatives();
    const state_space::Vector3 expected = system.derivatives(x, u);
    const state_space::Vector3 y = outputs();
    const state_space::Vector3 expectedY = system.outputs(x, u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(expected[i], dx[i], 1e-9);
      EXPECT_NEAR(expectedY[i], y[i], 1e-12);
    }
  }
}

TEST_F(Linevo, RunAfterAnInputStepFollowsTheExactResponse) {
  ASSERT_TRUE(instantiate());
  ASSERT_EQ(fmiOK, initialize());
  const state_space::Vector2 u = {0.0, 1.0};
  // The input jumps after initialization, so the run starts at rest at zero and answers a pure
  // step.
  ASSERT_EQ(fmiOK, set(vr(kInput, 1), u[1]));
  // The step of 1e-5 is small against the 0.05 s run, and the comparison with the exact response
  // allows one percent.
  const fmi1_test::RunResult run = fmi1_test::run(host.api, c, kStates, 0, info, 0.0, 0.05, 1e-5);
  ASSERT_EQ(fmiOK, run.status);
  const state_space::System system;
  const state_space::Vector3 exact = system.response({0, 0, 0}, u, 0.05);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(exact[i], run.states[i], 0.01 * fabs(exact[i]) + 1e-9) << i;
  // Long after the step the state settles at the new steady state.
  const fmi1_test::RunResult rest = fmi1_test::run(host.api, c, kStates, 0, info, 0.05, 1.5, 4e-4);
  // The second run carries on from 0.05 s, and by 1.5 s only the steady state should be left.
  const state_space::Vector3 settled = system.steadyState(u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(settled[i], rest.states[i], 1e-6 + 1e-4 * fabs(settled[i])) << i;
}

TEST_F(Linevo, ResultFileHoldsTheRun) {
  ASSERT_TRUE(instantiate());
  // A nonzero input makes the recorded input and the start values in the file recognizable.
  ASSERT_EQ(fmiOK, set(vr(kInput, 0), 1.0));
  ASSERT_EQ(fmiOK, initialize());
  // Kept from before the run, to compare with the first time point in the file.
  const state_space::Vector3 x0 = states();
  const state_space::Vector3 y0 = outputs();
  std::vector<double> stepTimes;
  const fmi1_test::RunResult run =
      fmi1_test::run(host.api, c, kStates, 0, info, 0.0, 0.012, 4e-4, [&](double t) { stepTimes.push_back(t); });
  ASSERT_EQ(fmiOK, run.status);
  // The file is finished by terminate, so it is read only after this call.
  ASSERT_EQ(fmiOK, host.api.fmiTerminate(c));

  mat4::File file;
  std::string error;
  ASSERT_TRUE(mat4::read("dsres.mat", file, error)) << error;
  ASSERT_EQ(6u, file.matrices.size());
  const char* const order[] = {"Aclass", "name", "description", "dataInfo", "data_1", "data_2"};
  for (size_t k = 0; k < 6; ++k) EXPECT_EQ(order[k], file.matrices[k].name);
  const std::vector<std::string> aclass = file.matrices[0].rowTexts();
  ASSERT_EQ(4u, aclass.size());
  EXPECT_EQ("Atrajectory", aclass[0].substr(0, 11));
  EXPECT_EQ("1.1", aclass[1].substr(0, 3));
  EXPECT_EQ("binTrans", aclass[3].substr(0, 8));

  // The texts are padded to a common length with blanks or zero characters, which must go before
  // names can be compared.
  const auto trimmed = [](std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
  };
  std::vector<std::string> names = file.find("name")->columnTexts();
  std::vector<std::string> descriptions = file.find("description")->columnTexts();
  ASSERT_EQ(kNames, names.size());
  ASSERT_EQ(kNames, descriptions.size());
  for (std::string& s : names) s = trimmed(s);
  for (std::string& s : descriptions) s = trimmed(s);
  EXPECT_EQ("Time", names[0]);
  EXPECT_EQ("Time in seconds", descriptions[0]);
  const mat4::Matrix& info4 = *file.find("dataInfo");
  ASSERT_EQ(4, info4.mrows);
  ASSERT_EQ(static_cast<int32_t>(kNames), info4.ncols);
  // Returns the four dataInfo entries for a name: the number of the data matrix, the row in it
  // counted from 1, and two more that are the same for the names checked here. Time has matrix
  // number 0.
  const auto row = [&](const std::string& name) {
    const auto at = std::find(names.begin(), names.end(), name);
    EXPECT_NE(names.end(), at) << name;
    const int32_t i = static_cast<int32_t>(at - names.begin());
    return std::vector<double>{info4.at(0, i), info4.at(1, i), info4.at(2, i), info4.at(3, i)};
  };
  EXPECT_EQ((std::vector<double>{0, 1, 0, -1}), row("Time"));
  EXPECT_EQ((std::vector<double>{1, 2, 0, -1}), row("p"));
  // Connected variables share storage: these three names all point to row 2 of data_2.
  EXPECT_EQ((std::vector<double>{2, 2, 0, -1}), row("u[1]"));
  EXPECT_EQ((std::vector<double>{2, 2, 0, -1}), row("sistola.stateSpace.u[1]"));
  EXPECT_EQ((std::vector<double>{2, 2, 0, -1}), row("sistola.u[1]"));
  EXPECT_EQ((std::vector<double>{2, 6, 0, -1}), row("sistola.y[3]"));
  EXPECT_EQ((std::vector<double>{2, 7, 0, -1}), row("sistola.stateSpace.x[1]"));
  // Row 12 is the last one. Time comes first, then the inputs, the outputs in rows 4 to 6, and
  // from row 7 each state followed by its derivative.
  EXPECT_EQ((std::vector<double>{2, 12, 0, -1}), row("sistola.stateSpace.der(x[3])"));
  EXPECT_EQ((std::vector<double>{1, 3, 0, -1}), row("sistola.p"));
  const auto describe = [&](const std::string& name) {
    return descriptions[static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin())];
  };
  EXPECT_EQ("Matrix C of state space model (e.g., C=[1, 1])", describe("sistola.C[2, 2]"));
  EXPECT_EQ("Connector of Real input signals", describe("sistola.stateSpace.u[2]"));
  EXPECT_EQ("der(State vector)", describe("sistola.stateSpace.der(x[2])"));

  const mat4::Matrix& data1 = *file.find("data_1");
  ASSERT_EQ(74, data1.mrows);
  // Constants need only two time points, at 0 and 1e-9.
  ASSERT_EQ(2, data1.ncols);
  EXPECT_EQ(0.0, data1.at(0, 0));
  EXPECT_FLOAT_EQ(1e-9f, static_cast<float>(data1.at(0, 1)));
  // Every data_1 column holds the same value in both rows: check a parameter and A[1, 2].
  const std::vector<double> c22 = row("sistola.C[2, 2]");
  // The row number counts from 1 and at() from 0, hence the subtraction.
  EXPECT_EQ(7.0, data1.at(static_cast<int32_t>(c22[1]) - 1, 0));
  EXPECT_EQ(7.0, data1.at(static_cast<int32_t>(c22[1]) - 1, 1));
  const std::vector<double> a12 = row("sistola.A[1, 2]");
  EXPECT_EQ(-1000.0, data1.at(static_cast<int32_t>(a12[1]) - 1, 1));

  const mat4::Matrix& data2 = *file.find("data_2");
  ASSERT_EQ(12, data2.mrows);
  // One row at the start, then one every third step of 4e-4.
  std::vector<double> rowTimes = {0.0};
  double last = 0.0;
  // Repeats the logger's rule: a row is due once at least 1 ms has passed since the last one.
  // Steps of 0.4 ms reach 0.4, 0.8 and 1.2 ms, so every third step counts; 30 steps give 10 rows,
  // and the start makes 11.
  for (double t : stepTimes)
    if (t > last && (t - last) * 1000 >= 1) {
      rowTimes.push_back(t);
      last = t;
    }
  ASSERT_EQ(static_cast<int32_t>(rowTimes.size()), data2.ncols);
  EXPECT_EQ(11u, rowTimes.size());
  // Compared in single precision, because the stored values need not keep all digits of a double.
  for (size_t j = 0; j < rowTimes.size(); ++j)
    EXPECT_FLOAT_EQ(static_cast<float>(rowTimes[j]), static_cast<float>(data2.at(0, static_cast<int32_t>(j))));
  EXPECT_NEAR(0.0012, data2.at(0, 1), 1e-9);
  EXPECT_EQ(1.0f, static_cast<float>(data2.at(1, 0)));
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(static_cast<float>(y0[i]), static_cast<float>(data2.at(3 + i, 0)));
    EXPECT_FLOAT_EQ(static_cast<float>(x0[i]), static_cast<float>(data2.at(6 + 2 * i, 0)));
  }
  // The 30th step is also a third one, so the last row holds the end of the run and can be
  // compared with its final states.
  const int32_t lastRow = data2.ncols - 1;
  for (int i = 0; i < 3; ++i)
    EXPECT_FLOAT_EQ(static_cast<float>(run.states[i]), static_cast<float>(data2.at(6 + 2 * i, lastRow)));
}

TEST_F(Linevo, ResultFileThatCannotBeOpenedIsNeverWritten) {
  // A directory of that name makes opening the file fail, even for a user whom file permissions
  // would not stop.
  ASSERT_EQ(0, mkdir("dsres.mat", 0700));
  ASSERT_TRUE(instantiate());
  testing::internal::CaptureStderr();
  const fmiStatus status = initialize();
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(fmiWarning, status);
  EXPECT_NE(std::string::npos, printed.find("Failed to open result dsres.mat")) << printed;
  // Only the logger is lost: the model is initialized, and the run and terminate below still
  // report fmiOK.
  EXPECT_TRUE(host.has("Initialization succeeded"));
  EXPECT_EQ(fmiOK, fmi1_test::run(host.api, c, kStates, 0, info, 0.0, 0.01, 1e-3).status);
  EXPECT_EQ(fmiOK, host.api.fmiTerminate(c));
  release();
  EXPECT_EQ(0, host.liveAllocations());
}

// Reads the rows of data_2 (time in the first entry of each).
std::vector<double> rowTimes(int32_t* columns = nullptr) {
  mat4::File file;
  std::string error;
  EXPECT_TRUE(mat4::read("dsres.mat", file, error)) << error;
  std::vector<double> times;
  const mat4::Matrix* data2 = file.find("data_2");
  if (data2 == nullptr) return times;
  // Each column of the matrix is one point in time, so the number of values per point is its row
  // count.
  if (columns != nullptr) *columns = data2->mrows;
  for (int32_t j = 0; j < data2->ncols; ++j) times.push_back(data2->at(0, j));
  return times;
}

TEST_F(Linevo, FreeWithAnOpenResultFileFinishesItAsTerminateWould) {
  ASSERT_TRUE(instantiate());
  ASSERT_EQ(fmiOK, initialize());
  ASSERT_EQ(fmiOK, fmi1_test::run(host.api, c, kStates, 0, info, 0.0, 0.005, 1e-3).status);
  ASSERT_EQ(fmiOK, host.api.fmiTerminate(c));
  const std::vector<double> terminated = rowTimes();
  release();
  // Removes the first result, so the second comparison cannot read the old file.
  ASSERT_EQ(0, unlink("dsres.mat"));

  ASSERT_TRUE(instantiate());
  ASSERT_EQ(fmiOK, initialize());
  ASSERT_EQ(fmiOK, fmi1_test::run(host.api, c, kStates, 0, info, 0.0, 0.005, 1e-3).status);
  // Freed without terminate: the file must still be complete, with the same times as before.
  release();
  int32_t columns = 0;
  EXPECT_EQ(terminated, rowTimes(&columns));
  EXPECT_EQ(12, columns);
  EXPECT_GE(terminated.size(), 4u);
  EXPECT_EQ(0, host.liveAllocations());
}

TEST_F(Linevo, SecondInitializeStartsANewResultFile) {
  ASSERT_TRUE(instantiate());
  ASSERT_EQ(fmiOK, initialize());
  ASSERT_EQ(fmiOK, fmi1_test::run(host.api, c, kStates, 0, info, 0.0, 0.005, 1e-3).status);
  ASSERT_EQ(fmiOK, initialize());
  ASSERT_EQ(fmiOK, fmi1_test::run(host.api, c, kStates, 0, info, 0.005, 0.009, 2e-3).status);
  ASSERT_EQ(fmiOK, host.api.fmiTerminate(c));
  const std::vector<double> times = rowTimes();
  // The times of the first run are gone. The second starts at 0.005 and adds a row for each 2 ms
  // step, at 0.007 and 0.009.
  ASSERT_EQ(3u, times.size());
  EXPECT_NEAR(0.005, times[0], 1e-9);
  EXPECT_NEAR(0.009, times[2], 1e-9);
  release();
  EXPECT_EQ(0, host.liveAllocations());
}

TEST_F(Linevo, TerminateWithoutInitializeClosesNothing) {
  ASSERT_TRUE(instantiate());
  EXPECT_EQ(fmiOK, host.api.fmiTerminate(c));
  EXPECT_TRUE(host.has("Terminating"));
  // The result file is created by initialize, so none may exist here.
  EXPECT_NE(0, ::access("dsres.mat", F_OK));
  release();
  EXPECT_EQ(0, host.liveAllocations());
}

TEST_F(Linevo, NewInstanceAfterAnUnterminatedRunGetsItsStartValues) {
  ASSERT_TRUE(instantiate());
  // The changed parameter must not survive into the next instance, even though this one is freed
  // without terminate.
  ASSERT_EQ(fmiOK, set(vr(kParameter, 7), 99.0));
  ASSERT_EQ(fmiOK, initialize());
  ASSERT_EQ(fmiOK, fmi1_test::run(host.api, c, kStates, 0, info, 0.0, 0.004, 1e-3).status);
  release();
  ASSERT_TRUE(instantiate());
  EXPECT_EQ(2.0, get(vr(kParameter, 7)));
  EXPECT_EQ(0.1, get(vr(kParameter, 22)));
}

}  // namespace
