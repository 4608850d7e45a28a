// The FMI 1.0 layer in model exchange: instantiation and the one-instance
// rule, value access with its refusals and conversions, initialization,
// event update, the array reads, terminate, and the handle checks.
#include <math.h>
#include <string.h>

#include <limits>
#include <string>

#include "fmi1_test_fixture.h"

namespace {

// Each test stores an instance in the shared handle c, drives it through host.api, and checks the
// returned status, the logged message and the instance's own fields reached through core(). The
// usual path is to instantiate, set parameters, initialize, and only then read values or run
// events; state() follows this as 0, 2 and, after termination or a fatal reference, 3. Since one
// instance may live at a time and TearDown frees whatever c holds, a test that frees the instance
// itself must clear or replace c.
TEST_F(Fmi1Test, InstantiateFreeAndInstantiateAgain) {
  ASSERT_NE(nullptr, model());
  EXPECT_EQ(0, state());
  EXPECT_EQ(0.0, core()->time);
  EXPECT_EQ(0, core()->computedLevel);
  EXPECT_EQ(1.0, core()->nominals[0]);
  EXPECT_EQ(fmi2ModelExchange, core()->fmuType);
  EXPECT_EQ(1.0, core()->states[kCosimX]);  // start value of declare_
  EXPECT_TRUE(host.hasWith("fmiInstantiateModel completed", fmiOK));
  host.api.fmiFreeModelInstance(c);
  c = nullptr;
  // Freeing null must be harmless. The instantiation after it succeeds only because the first free
  // gave up the single instance slot; TearDown frees the new one.
  host.api.fmiFreeModelInstance(nullptr);
  EXPECT_NE(nullptr, model());
}

TEST_F(Fmi1Test, SecondInstanceIsRefusedThroughTheFirst) {
  ASSERT_NE(nullptr, model());
  host.clearLog();
  // GUID and callbacks are valid here, so the live first instance is the only reason for refusal.
  // The null result is compared and not stored, which keeps c pointing at the first instance.
  EXPECT_EQ(nullptr, host.api.fmiInstantiateModel("second", COSIM_TEST_GUID, host.callbacks(), fmiTrue));
  ASSERT_EQ(1u, host.log.size());
  EXPECT_EQ("fmiInstantiateModel: multiple instances within same process not supported", host.log[0].message);
  EXPECT_EQ(fmiFatal, host.log[0].status);
  // The record mixes both sides: the name of the refused instance, but the component of the one
  // that already exists.
  EXPECT_EQ("second", host.log[0].instance);
  EXPECT_EQ(c, host.log[0].component);  // the logger gets the component
  // The refusal is logged as fatal, yet the first instance must go on working.
  EXPECT_EQ(fmiOK, host.api.fmiSetTime(c, 0.5));
}

TEST_F(Fmi1Test, GuidAndNameChecks) {
  // Upper-casing yields a wrong GUID only while COSIM_TEST_GUID contains a lower-case letter; the
  // case shows that the comparison respects case.
  std::string upper = COSIM_TEST_GUID;
  for (char& ch : upper) ch = static_cast<char>(toupper(ch));
  struct Case {
    const char* guid;
    // The text the message prints for the GUID: null appears as <NULL>, while an empty string
    // leaves nothing between "Invalid GUID: " and the comma.
    const char* shown;
  } cases[] = {{upper.c_str(), upper.c_str()}, {nullptr, "<NULL>"}, {"", ""}};
  for (const Case& k : cases) {
    host.clearLog();
    EXPECT_EQ(nullptr, host.api.fmiInstantiateModel("g", k.guid, host.callbacks(), fmiFalse));
    EXPECT_TRUE(host.hasWith(std::string("Invalid GUID: ") + k.shown + ", expected " + COSIM_TEST_GUID, fmiError));
    EXPECT_TRUE(host.hasWith("Instantiation failed", fmiFatal));
    // Checked in each round, so a refused instantiation that keeps memory is tied to its GUID.
    EXPECT_EQ(0, host.liveAllocations());
  }
  // Unlike a missing GUID, a missing name is accepted and replaced by a placeholder.
  c = host.api.fmiInstantiateModel(nullptr, COSIM_TEST_GUID, host.callbacks(), fmiFalse);
  ASSERT_NE(nullptr, c);
  EXPECT_STREQ("<NULL>", core()->instanceName);
  host.api.fmiFreeModelInstance(c);
  // Of the 2000 characters the instance keeps the first 1024. The instance before had to be freed
  // first, or this call would be refused as a second one.
  const std::string longName(2000, 'n');
  c = host.api.fmiInstantiateModel(longName.c_str(), COSIM_TEST_GUID, host.callbacks(), fmiFalse);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(longName.substr(0, 1024), core()->instanceName);
}

// Every export but free checks that it was given the live instance.
TEST_F(Fmi1Test, OnlyTheLiveInstanceIsServed) {
  ASSERT_NE(nullptr, model());
  char stranger[2048];
  // The known fill pattern lets the comparison after the loop detect a write to even one byte of
  // the foreign memory.
  memset(stranger, 0x33, sizeof stranger);
  const fmiValueReference ref = kVrX;
  double value = 0;
  fmiEventInfo info{};
  for (fmiComponent handle : {static_cast<fmiComponent>(nullptr), static_cast<fmiComponent>(stranger)}) {
    host.clearLog();
    EXPECT_EQ(fmiError, host.api.fmiSetTime(handle, 1.0));
    EXPECT_EQ(fmiError, host.api.fmiGetReal(handle, &ref, 1, &value));
    EXPECT_EQ(fmiError, host.api.fmiInitialize(handle, fmiFalse, 0, &info));
    EXPECT_EQ(fmiError, host.api.fmiDoStep(handle, 0, 0.1, fmiTrue));
    EXPECT_EQ(fmiError, host.api.fmiSetDebugLogging(handle, fmiTrue));
    // A rejected handle is not logged anywhere, not even through the live instance, which has
    // debug logging on.
    EXPECT_TRUE(host.log.empty());
    // Freeing a wrong handle must not release the live instance either; the calls on c below
    // depend on that.
    host.api.fmiFreeModelInstance(handle);
  }
  EXPECT_EQ(std::string(sizeof stranger, '\x33'), std::string(stranger, sizeof stranger));
  // With the right handle a null argument is an error too, but this one is logged and leaves the
  // instance in state 0, still able to initialize.
  EXPECT_EQ(fmiError, host.api.fmiInitialize(c, fmiFalse, 0, nullptr));
  EXPECT_TRUE(host.hasWith("fmiInitialize: invalid NULL pointer argument", fmiError));
  EXPECT_EQ(0, state());
}

TEST_F(Fmi1Test, SetRefusalsAndEffectsByKindAndState) {
  ASSERT_NE(nullptr, model());
  // Before initialization every kind may be set.
  const fmiValueReference output = kVrOutX;
  double value = 3.0;
  EXPECT_EQ(fmiOK, host.api.fmiSetReal(c, &output, 1, &value));
  const int32_t counter = core()->intInfo[kIntInfoParameterCount];
  // The same reference twice: elements are stored in order, so -1 is the final value, and the
  // parameter counter rises by one per element rather than per distinct parameter.
  const fmiValueReference twice[2] = {parameter(kCosimA), parameter(kCosimA)};
  const double values[2] = {-2.0, -1.0};
  EXPECT_EQ(fmiOK, host.api.fmiSetReal(c, twice, 2, values));
  EXPECT_EQ(counter + 2, core()->intInfo[kIntInfoParameterCount]);
  // Cleared by hand so that the next call has something to show: a set call with zero elements and
  // null arrays still succeeds and marks the inputs as changed.
  core()->inputsChanged = 0;
  EXPECT_EQ(fmiOK, host.api.fmiSetReal(c, nullptr, 0, nullptr));
  EXPECT_EQ(1, core()->inputsChanged);
  EXPECT_EQ(0, core()->computedLevel);
  // The number is the decimal value reference: kind 1 in the bits above the low 24 and index 0
  // give 1 * 16777216.
  EXPECT_TRUE(host.hasWith("fmiSetReal: #r16777216# = -1", fmiOK));

  fmiEventInfo info{};
  ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0, &info));
  host.clearLog();
  // The permitted parameter comes first and the output second, so the call stops halfway. The
  // output is reported as 67108864, which is 4 * 16777216 for kind 4, index 0.
  const fmiValueReference mixed[2] = {parameter(kCosimB), output};
  const double mixedValues[2] = {0.5, 9.0};
  EXPECT_EQ(fmiWarning, host.api.fmiSetReal(c, mixed, 2, mixedValues));
  EXPECT_TRUE(host.hasWith("fmiSetReal: may not change #r67108864# at this stage", fmiWarning));
  EXPECT_EQ(0.5, core()->parameters[kCosimB]);  // the element before stays stored
  const fmiInteger integer = 4;
  EXPECT_EQ(fmiWarning, host.api.fmiSetInteger(c, &output, 1, &integer));
  EXPECT_TRUE(host.hasWith("fmiSetInteger: may not change #i67108864# at this stage", fmiWarning));
  // The string call is refused as a whole, so a null value array does no harm here.
  EXPECT_EQ(fmiWarning, host.api.fmiSetString(c, &output, 1, nullptr));
  EXPECT_TRUE(host.hasWith("fmiSetString: not supported", fmiWarning));
  // Refusals at warning level leave the instance initialized; compare the unknown references
  // below, which end it.
  EXPECT_EQ(2, state());
}

// Value references whose kind is unknown or whose index lies outside their
// array end the instance without reading or writing.
TEST_F(Fmi1Test, UnknownKindsAndIndicesEndTheInstance) {
  // One unknown kind, one index just past the last parameter, and the largest index that fits in
  // 24 bits. In the messages the first reads 117440512, that is 7 * 16777216.
  const fmiValueReference cases[] = {COSIM_VR(7, 0), COSIM_VR(1, kCosimParameters), COSIM_VR(2, 0xFFFFFF)};
  for (const fmiValueReference vr : cases) {
    const std::string number = std::to_string(vr);
    ASSERT_NE(nullptr, model());
    const double value = 7.0;
    EXPECT_EQ(fmiError, host.api.fmiSetReal(c, &vr, 1, &value));
    // Messages are compared whole, so the two trailing blanks are part of the expected text.
    EXPECT_TRUE(host.hasWith("fmiSetReal: cannot set #r" + number + "#  ", fmiError));
    EXPECT_EQ(3, state());
    // The error has left the instance in state 3, so the read half needs a new one, and the old
    // one must go first because of the one-instance rule.
    host.api.fmiFreeModelInstance(c);

    ASSERT_NE(nullptr, model());
    fmiEventInfo info{};
    ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0, &info));
    // A valid reference ahead of the bad one shows where reading stops: the first value is
    // delivered, the second keeps its preset -1.
    const fmiValueReference refs[2] = {kVrX, vr};
    double values[2] = {-1.0, -1.0};
    EXPECT_EQ(fmiError, host.api.fmiGetReal(c, refs, 2, values));
    EXPECT_EQ(1.0, values[0]);  // delivered before the bad one
    EXPECT_EQ(-1.0, values[1]);
    EXPECT_TRUE(host.hasWith("fmiGetReal: cannot get #r" + number + "#", fmiError));
    EXPECT_EQ(3, state());
    host.api.fmiFreeModelInstance(c);
    // Without this, TearDown would free the last instance a second time.
    c = nullptr;
  }
}

TEST_F(Fmi1Test, IntegerAndBooleanReadsTruncateAndSaturate) {
  ASSERT_NE(nullptr, model());
  fmiEventInfo info{};
  ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0, &info));
  const fmiValueReference ref = parameter(kCosimB);
  struct Case {
    // Expected results per stored double: the integer drops the fraction and is clamped to its
    // range, with NaN giving 0. The boolean matches the low byte of that integer: 1e300 becomes
    // 2147483647, or 0x7FFFFFFF, so 0xFF, while -1e300 becomes 0x80000000, so 0.
    double stored;
    fmiInteger integer;
    fmiBoolean boolean;
  } cases[] = {{2.9, 2, 2},
               {-2.9, -2, static_cast<fmiBoolean>(-2)},
               {0.5, 0, 0},
               {1.0, 1, 1},
               {NAN, 0, 0},
               {1e300, 2147483647, static_cast<fmiBoolean>(0xFF)},
               {-1e300, std::numeric_limits<fmiInteger>::min(), 0},
               {INFINITY, 2147483647, static_cast<fmiBoolean>(0xFF)}};
  for (const Case& k : cases) {
    // Written straight into the instance, so the read conversions are tested without going through
    // a set call.
    core()->parameters[kCosimB] = k.stored;
    // 99 is not among the expected results, so a call that reports success without writing is
    // noticed.
    fmiInteger integer = 99;
    fmiBoolean boolean = 99;
    EXPECT_EQ(fmiOK, host.api.fmiGetInteger(c, &ref, 1, &integer));
    EXPECT_EQ(fmiOK, host.api.fmiGetBoolean(c, &ref, 1, &boolean));
    EXPECT_EQ(k.integer, integer) << k.stored;
    EXPECT_EQ(k.boolean, boolean) << k.stored;
  }
  // The other direction: true is stored as 1.0 and integers as the equal double.
  const fmiBoolean yes = fmiTrue;
  EXPECT_EQ(fmiOK, host.api.fmiSetBoolean(c, &ref, 1, &yes));
  EXPECT_EQ(1.0, core()->parameters[kCosimB]);
  const fmiInteger three = 3;
  EXPECT_EQ(fmiOK, host.api.fmiSetInteger(c, &ref, 1, &three));
  EXPECT_EQ(3.0, core()->parameters[kCosimB]);
  EXPECT_EQ(fmiWarning, host.api.fmiGetString(c, &ref, 1, nullptr));
}

TEST_F(Fmi1Test, InitializationRefusalsAndTolerance) {
  ASSERT_NE(nullptr, model());
  const fmiValueReference ref = kVrX;
  double value = 0;
  // In state 0 values can be set but not read, and the refusal is a warning that still allows
  // initialization.
  EXPECT_EQ(fmiWarning, host.api.fmiGetReal(c, &ref, 1, &value));
  EXPECT_TRUE(host.hasWith("fmiGetReal: Not allowed before call of fmiInitializeModel", fmiWarning));
  EXPECT_EQ(fmiOK, host.api.fmiSetTime(c, 0.0));
  fmiEventInfo info{};
  // An arbitrary mark, to prove that initialization leaves this field alone.
  info.iterationConverged = 7;
  // A tolerance request is ignored with a logged warning, while the call itself still returns
  // fmiOK.
  EXPECT_EQ(fmiOK, host.api.fmiInitialize(c, fmiTrue, 1e-6, &info));
  EXPECT_TRUE(host.hasWith("fmiInitialize: tolerance control not supported", fmiWarning));
  EXPECT_EQ(7, info.iterationConverged);  // not written
  EXPECT_FALSE(info.upcomingTimeEvent);
  EXPECT_EQ(2, state());
  host.clearLog();
  // A second initialization is refused without disturbing the running instance.
  EXPECT_EQ(fmiWarning, host.api.fmiInitialize(c, fmiFalse, 0, &info));
  EXPECT_TRUE(host.hasWith("model cannot be initialized in current state(2)", fmiWarning));
  EXPECT_EQ(2, state());
}

TEST_F(Fmi1Test, EventUpdateReportsTimeEventsAndTermination) {
  ASSERT_NE(nullptr, model());
  fmiEventInfo info{};
  EXPECT_EQ(fmiWarning, host.api.fmiEventUpdate(c, fmiFalse, &info));
  EXPECT_TRUE(host.hasWith("fmiEventUpdate: initialization must be done before event updating is allowed",
                           fmiWarning));
  // Samples fall at 0.25 and 0.25 + 0.5 = 0.75, and termination is also due at 0.75, so the last
  // event time serves both. The parameters must be set before initialization, which reports the
  // first event.
  setReal(parameter(kCosimSampleStart), 0.25);
  setReal(parameter(kCosimSampleInterval), 0.5);
  setReal(parameter(kCosimTerminateAt), 0.75);
  ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0, &info));
  EXPECT_TRUE(info.upcomingTimeEvent);
  EXPECT_EQ(0.25, info.nextEventTime);
  ASSERT_EQ(fmiOK, host.api.fmiSetTime(c, 0.25));
  // Without intermediate results one call runs the whole event iteration, so convergence is
  // expected at once.
  ASSERT_EQ(fmiOK, host.api.fmiEventUpdate(c, fmiFalse, &info));
  EXPECT_TRUE(info.iterationConverged);
  EXPECT_TRUE(info.stateValuesChanged);
  EXPECT_FALSE(info.stateValueReferencesChanged);
  EXPECT_EQ(0.75, info.nextEventTime);
  EXPECT_EQ(1.0, getReal(auxiliary(kCosimSampleCount)));
  ASSERT_EQ(fmiOK, host.api.fmiSetTime(c, 0.75));
  ASSERT_EQ(fmiOK, host.api.fmiEventUpdate(c, fmiFalse, &info));
  EXPECT_TRUE(info.terminateSimulation);
  EXPECT_TRUE(host.hasWith("event updating: simulation terminated by model", fmiOK));
  // The model's wish to stop is only reported in the event info; the state changes when the host
  // calls fmiTerminate, after which event updates are refused.
  EXPECT_EQ(2, state());
  EXPECT_EQ(fmiOK, host.api.fmiTerminate(c));
  EXPECT_EQ(3, state());
  EXPECT_EQ(fmiWarning, host.api.fmiEventUpdate(c, fmiFalse, &info));
}

// With intermediate results each update makes one model call; the host
// repeats it until the iteration has converged.
TEST_F(Fmi1Test, StepwiseEventUpdateConverges) {
  ASSERT_NE(nullptr, model());
  setReal(parameter(kCosimSampleStart), 0.25);
  fmiEventInfo info{};
  ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0, &info));
  ASSERT_EQ(fmiOK, host.api.fmiSetTime(c, 0.25));
  // The limit stops the loop after 30 calls if the iteration does not converge, so the check below
  // fails instead of the test hanging.
  int updates = 0;
  do {
    ASSERT_EQ(fmiOK, host.api.fmiEventUpdate(c, fmiTrue, &info));
  } while (!info.iterationConverged && ++updates < 30);
  EXPECT_TRUE(info.iterationConverged);
  EXPECT_EQ(0, static_cast<Fmi1Instance*>(c)->eventIterationInProgress);
  // The sample is counted once, however many calls the iteration took.
  EXPECT_EQ(1.0, getReal(auxiliary(kCosimSampleCount)));
}

TEST_F(Fmi1Test, ArrayReadsCheckStateAndSize) {
  ASSERT_NE(nullptr, model());
  // Five elements more than there are states, for the call with a wrong size further down.
  double x[kCosimStates + 5] = {0};
  double z[2] = {0};
  // Continuous states can be read before initialization, event indicators cannot.
  EXPECT_EQ(fmiOK, host.api.fmiGetContinuousStates(c, x, kCosimStates));
  EXPECT_EQ(1.0, x[0]);
  EXPECT_EQ(fmiWarning, host.api.fmiGetEventIndicators(c, z, 2));
  EXPECT_TRUE(host.hasWith("fmiGetEventIndicators: fmiInitializeModel must be called before calling "
                           "fmiGetEventIndicators", fmiWarning));
  fmiEventInfo info{};
  ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0, &info));
  host.clearLog();
  // The size passed is 2 + 5 = 7. Despite the warning the true number of derivatives is written:
  // x[0] changes from the state 1.0 to the derivative -1.0, and the element after the last state
  // stays 0.
  EXPECT_EQ(fmiWarning, host.api.fmiGetDerivatives(c, x, kCosimStates + 5));
  EXPECT_TRUE(host.hasWith("fmiGetDerivatives: argument nx = 7 is incorrect, should be 2", fmiWarning));
  EXPECT_EQ(-1.0, x[0]);
  EXPECT_EQ(0.0, x[kCosimStates]);
  EXPECT_EQ(fmiOK, host.api.fmiGetEventIndicators(c, z, 2));
  fmiValueReference refs[kCosimStates] = {0};
  EXPECT_EQ(fmiOK, host.api.fmiGetStateValueReferences(c, refs, kCosimStates));
  // Kind 2 shifted left by 24 bits, plus the state's index.
  EXPECT_EQ(0x2000000u, refs[0]);
  EXPECT_EQ(0x2000001u, refs[1]);
  double nominals[kCosimStates] = {0};
  EXPECT_EQ(fmiOK, host.api.fmiGetNominalContinuousStates(c, nominals, kCosimStates));
  EXPECT_EQ(1.0, nominals[1]);
  // Preset to a value that is neither true nor false, so the check proves that the call wrote it.
  fmiBoolean callEventUpdate = 5;
  EXPECT_EQ(fmiOK, host.api.fmiCompletedIntegratorStep(c, &callEventUpdate));
  EXPECT_EQ(fmiFalse, callEventUpdate);
}

TEST_F(Fmi1Test, TerminateWorksInEveryState) {
  ASSERT_NE(nullptr, model());
  // Called before initialization and then again when already terminated; both succeed, and state 3
  // cannot be left by initializing.
  EXPECT_EQ(fmiOK, host.api.fmiTerminate(c));
  EXPECT_EQ(3, state());
  EXPECT_EQ(fmiOK, host.api.fmiTerminate(c));
  fmiEventInfo info{};
  EXPECT_EQ(fmiWarning, host.api.fmiInitialize(c, fmiFalse, 0, &info));
  EXPECT_TRUE(host.hasWith("model cannot be initialized in current state(3)", fmiWarning));
}

// Model messages reach an FMI 1.0 host at fmiOK, and only
// while debug logging is on.
TEST_F(Fmi1Test, ModelMessagesAreTracesOnlyWithDebugLogging) {
  ASSERT_NE(nullptr, model(false));
  fmiEventInfo info{};
  setReal(parameter(kCosimTerminateAt), 0.5);
  ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0, &info));
  ASSERT_EQ(fmiOK, host.api.fmiSetTime(c, 0.5));
  // The model reaches its stop time here, but with debug logging off nothing may be logged.
  ASSERT_EQ(fmiOK, host.api.fmiEventUpdate(c, fmiFalse, &info));
  EXPECT_TRUE(host.log.empty());
  EXPECT_EQ(fmiOK, host.api.fmiSetDebugLogging(c, fmiTrue));
  // Repeating the update at the same time makes the model report again, now with logging on. This
  // works because the instance is still in state 2.
  EXPECT_EQ(fmiOK, host.api.fmiEventUpdate(c, fmiFalse, &info));
  // Needed ahead of the loop, which would pass without checking anything if no such message
  // existed.
  EXPECT_TRUE(host.contains("test model: stop time reached"));
  for (const fmi1_test::LogRecord& r : host.log) {
    if (r.message.find("stop time") != std::string::npos) {
      EXPECT_EQ(fmiOK, r.status);
    }
  }
}

}  // namespace
