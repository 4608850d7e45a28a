// The FMI 1.0 layer in co-simulation: stepping with its communication-point
// and stop-time tolerances, refusals, events at a step's end, termination by
// the model, reset, input and output derivatives, and release.
#include <math.h>

#include <string>

#include "fmi1_test_fixture.h"
#include "watchdog.h"

namespace {

// Drives one slave per test through the C interface and compares the returned status, the logged
// message, the slave's time and its state number. Most tests start the slave, take steps from the
// time it reports, then provoke one special case and check what moved and what did not. The usual
// model is the decay x' = -x from x(0) = 1, so the results have a closed form to compare with.
// State 2 is the stepping state and 3 the one after termination or a fatal refusal; 0 is seen
// after a reset.
const double kTwoPowMinus49 = ldexp(1.0, -49);
// Half the stop-time factor: the communication point is matched to (|t| + 1) 2^-50, the stop time
// to (|tStop| + 1) 2^-49.
const double kTwoPowMinus50 = ldexp(1.0, -50);

TEST_F(Fmi1Test, SlaveStepsTheDecay) {
  startSlave();
  EXPECT_EQ(2, state());
  EXPECT_EQ(fmi2CoSimulation, core()->fmuType);
  // The start of each step is read back from the slave, so rounding in the sum of the steps cannot
  // cause a refusal.
  for (int k = 0; k < 10; ++k) ASSERT_EQ(fmiOK, host.api.fmiDoStep(c, time(), 0.1, fmiTrue));
  EXPECT_NEAR(exp(-1.0), getReal(kVrX), 1e-4);
  // Ten additions of 0.1 in doubles give 0.9999999999999999, so the time is not compared exactly
  // with 1.
  EXPECT_NEAR(1.0, time(), 1e-12);
  host.clearLog();
  EXPECT_EQ(fmiOK, host.api.fmiTerminateSlave(c));
  EXPECT_TRUE(host.contains("Sundials CVode Statistics"));
  EXPECT_EQ(3, state());
  // A second termination is a warning, not an error.
  EXPECT_EQ(fmiWarning, host.api.fmiTerminateSlave(c));
  EXPECT_TRUE(host.hasWith("fmiTerminateSlave: already terminated, ignoring call", fmiWarning));
}

// Beyond 1e100, the value that marks "no time event", with nothing
// scheduled: the step integrates to its end and stops nowhere on the way.
TEST_F(Fmi1Test, StepFarBeyondTheNoEventMarkReachesItsEnd) {
  // No traces: a step that kept going back to the mark would log without end.
  ASSERT_NE(nullptr, slave(false));
  // The switches that would act at such times stay off; x' = 0 and z' = x = 0 can take any step.
  for (CosimTestParameter p : {kCosimStepEventAt, kCosimTerminateAt, kCosimFailAt}) setReal(parameter(p), 1e300);
  // With the factor at 0 the state stays constant, so the huge steps have nothing to resolve.
  setReal(parameter(kCosimA), 0);
  setReal(parameter(kCosimExitState), 0);
  ASSERT_EQ(fmiOK, host.api.fmiInitializeSlave(c, 1e101, fmiFalse, 0.0));
  // The body returns a number that names the failing check, 0 for success, and the single
  // expectation below reports it.
  const int result = test_watchdog::runLimited(60, [&]() -> int {
    if (host.api.fmiDoStep(c, 1e101, 1e90, fmiTrue) != fmiOK) return 1;
    double t = 0;
    // Doubles near 1e101 lie about 1.6e85 apart, so a step of 1e90 really advances the time, and
    // the sum can be compared exactly because both sides add the same two numbers.
    if (host.api.fmiGetRealStatus(c, fmiLastSuccessfulTime, &t) != fmiOK || t != 1e101 + 1e90) return 2;
    // Computed before t is overwritten by the next query, as the expected end of the second step.
    const double end = t + 1e90;
    if (host.api.fmiDoStep(c, t, 1e90, fmiTrue) != fmiOK) return 3;
    if (host.api.fmiGetRealStatus(c, fmiLastSuccessfulTime, &t) != fmiOK || t != end) return 4;
    return 0;
  });
  EXPECT_EQ(0, result);
}

TEST_F(Fmi1Test, InstantiationWarnsAboutWhatIsNotSupported) {
  // The timeout of 2.0, the interactive flag and the stepFinished callback each ask for something
  // unsupported. Each gives a warning, and the instance is still created.
  c = host.api.fmiInstantiateSlave("fmi1", COSIM_TEST_GUID, "", "", 2.0, fmiFalse, fmiTrue,
                                   host.slaveCallbacks(true), fmiTrue);
  ASSERT_NE(nullptr, c);
  EXPECT_TRUE(host.hasWith(
      "fmiInstantiateSlave: Callback function stepFinished != NULL but asynchronous fmiDoStep is not supported",
      fmiWarning));
  EXPECT_TRUE(host.hasWith("fmiInstantiateSlave: timeout != 0 is not supported", fmiWarning));
  EXPECT_TRUE(host.hasWith("fmiInstantiateSlave: interactive not supported", fmiWarning));
  EXPECT_TRUE(host.hasWith("fmiInstantiateSlave", fmiOK));
}

// At t = 0.5 the tolerance is 1.5 * 2^-50, about 1.3e-15 or 12 spacings of doubles there. Half of
// it is therefore still a real offset of 6 spacings, and the rounding of the test's own arithmetic
// does not decide a case.
TEST_F(Fmi1Test, CommunicationPointTolerance) {
  startSlave();
  ASSERT_EQ(fmiOK, host.api.fmiDoStep(c, 0.0, 0.5, fmiTrue));
  struct Case {
    double offset;  // in units of the tolerance
    fmiStatus status;
  } cases[] = {{0.5, fmiOK}, {-0.5, fmiOK}, {1.5, fmiError}, {-3.0, fmiError}};
  for (const Case& k : cases) {
    host.clearLog();
    // Read anew for each case, because an accepted step moves the time and with it the tolerance.
    const double before = time();
    const double point = before + k.offset * (fabs(before) + 1.0) * kTwoPowMinus50;
    EXPECT_EQ(k.status, host.api.fmiDoStep(c, point, 0.01, fmiTrue)) << k.offset;
    if (k.status == fmiOK) {
      // An accepted step ends at the caller's point plus the step size, not at the slave's old
      // time plus the size; the small offset is taken over.
      EXPECT_EQ(point + 0.01, time()) << k.offset;
    } else {
      // A refusal changes neither time nor state, so the next case starts from the same place.
      EXPECT_EQ(before, time());
      EXPECT_TRUE(host.contains("fmiDoStep: currentCommunicationPoint = ")) << k.offset;
      EXPECT_EQ(2, state());
    }
  }
}

TEST_F(Fmi1Test, StopTimeClipsWithinToleranceAndRefusesBeyond) {
  startSlave({}, fmiTrue, 1.0);
  ASSERT_EQ(fmiOK, host.api.fmiDoStep(c, 0.0, 0.5, fmiTrue));
  const double tolerance = 2.0 * kTwoPowMinus49;  // (|tStop| + 1) 2^-49
  host.clearLog();
  // The step would end two tolerances past the stop time, which is refused without moving from
  // 0.5.
  EXPECT_EQ(fmiError, host.api.fmiDoStep(c, 0.5, 0.5 + 2.0 * tolerance, fmiTrue));
  EXPECT_TRUE(host.contains("fmiDoStep: trying to compute past tStop = 1.000000"));
  EXPECT_EQ(0.5, time());
  // This end is 1 + 2^-49, past the stop time by half the tolerance. The step is accepted,
  // shortened with a log message, and ends exactly on 1.0.
  EXPECT_EQ(fmiOK, host.api.fmiDoStep(c, 0.5, 0.5 + 0.5 * tolerance, fmiTrue));
  EXPECT_TRUE(host.contains("Reducing communicationStepSize"));
  EXPECT_EQ(1.0, time());
}

TEST_F(Fmi1Test, RefusedStepsLeaveTheSlaveUsable) {
  startSlave();
  struct Case {
    double size;
    fmiBoolean newStep;
    const char* message;
  } cases[] = {{-0.1, fmiTrue, "fmiDoStep: invalid communicationStepSize = -0.1"},
               {NAN, fmiTrue, "fmiDoStep: invalid communicationStepSize = nan"},
               {0.1, fmiFalse, "fmiDoStep: newStep = fmiFalse not supported"}};
  for (const Case& k : cases) {
    host.clearLog();
    EXPECT_EQ(fmiError, host.api.fmiDoStep(c, 0.0, k.size, k.newStep)) << k.message;
    EXPECT_TRUE(host.hasWith(k.message, fmiError)) << k.message;
    EXPECT_EQ(0.0, time());
    EXPECT_EQ(2, state());
  }
  // Starting from 0.0 again works because none of the refusals moved the time.
  EXPECT_EQ(fmiOK, host.api.fmiDoStep(c, 0.0, 0.1, fmiTrue));
}

// A step of size 0 runs only the event step: newStep is not looked at and
// the inputs-changed flag stays.
TEST_F(Fmi1Test, StepOfSizeZeroRunsTheEventStepOnly) {
  startSlave();
  setReal(kVrU, 1.0);
  // Setting an input raises the flag; the check after the step shows that it is still raised.
  ASSERT_EQ(1, core()->inputsChanged);
  EXPECT_EQ(fmiOK, host.api.fmiDoStep(c, 0.0, 0.0, fmiFalse));
  EXPECT_EQ(0.0, time());
  EXPECT_EQ(1, core()->inputsChanged);
}

// A time event exactly at a step's end is handled by the next step first.
TEST_F(Fmi1Test, TimeEventAtTheStepEndIsHandledByTheNextStep) {
  // The interval of 10 puts the second sample at 10.5, far outside the test, so the count can
  // reach 1 at most.
  startSlave({{kCosimSampleStart, 0.5}, {kCosimSampleInterval, 10.0}});
  for (int k = 0; k < 5; ++k) ASSERT_EQ(fmiOK, host.api.fmiDoStep(c, time(), 0.1, fmiTrue));
  EXPECT_NEAR(0.5, time(), 1e-15);
  // The time has reached the event, but its action has not run yet.
  EXPECT_EQ(0.0, getReal(auxiliary(kCosimSampleCount)));
  ASSERT_EQ(fmiOK, host.api.fmiDoStep(c, time(), 0.1, fmiTrue));
  EXPECT_EQ(1.0, getReal(auxiliary(kCosimSampleCount)));
  // The sample carries the event's own time 0.5, not the 0.6 at which the step ended, so the event
  // ran before the integration.
  EXPECT_EQ(0.5, getReal(auxiliary(kCosimSampleTime)));
}

TEST_F(Fmi1Test, TerminationByTheModelDiscardsThenEndsTheSlave) {
  startSlave({{kCosimTerminateAt, 0.25}});
  ASSERT_EQ(fmiOK, host.api.fmiDoStep(c, 0.0, 0.2, fmiTrue));
  // The step from 0.2 to 0.4 meets the model's termination at 0.25. It is discarded, yet the time
  // stays at the point reached, and the slave is still in state 2.
  EXPECT_EQ(fmiDiscard, host.api.fmiDoStep(c, 0.2, 0.2, fmiTrue));
  EXPECT_TRUE(host.hasWith("fmiDoStep: simulation terminated by model", fmiDiscard));
  EXPECT_EQ(2, state());
  EXPECT_EQ(0.25, time());
  host.clearLog();
  // The next step is the one that turns the discard into an error and moves the slave to state 3.
  EXPECT_EQ(fmiError, host.api.fmiDoStep(c, 0.25, 0.2, fmiTrue));
  EXPECT_TRUE(host.hasWith("fmiDoStep: model terminated in previous step", fmiError));
  EXPECT_EQ(3, state());
  EXPECT_EQ(0.25, time());
}

// A refused second initialization does not move the slave's time.
TEST_F(Fmi1Test, SecondInitializationIsRefusedWithoutMovingTheTime) {
  startSlave();
  ASSERT_EQ(fmiOK, host.api.fmiDoStep(c, 0.0, 0.5, fmiTrue));
  host.clearLog();
  EXPECT_EQ(fmiWarning, host.api.fmiInitializeSlave(c, 0.0, fmiFalse, 0.0));
  EXPECT_TRUE(host.hasWith("model cannot be initialized in current state(2)", fmiWarning));
  EXPECT_EQ(0.5, time());
  // Going on from 0.5 to 1.0 and reaching e^-1 shows that the integration continued and was not
  // started over.
  EXPECT_EQ(fmiOK, host.api.fmiDoStep(c, 0.5, 0.5, fmiTrue));
  EXPECT_NEAR(exp(-1.0), getReal(kVrX), 1e-4);
}

TEST_F(Fmi1Test, ResetReloadsAndInitializesAgain) {
  ASSERT_NE(nullptr, slave());
  // Nothing has been initialized yet, so there is nothing to undo and the call is a logged no-op.
  EXPECT_EQ(fmiOK, host.api.fmiResetSlave(c));
  EXPECT_TRUE(host.hasWith("fmiResetSlave: already reset, ignoring call", fmiOK));
  // A value other than the start value gives the later reset something to restore.
  setReal(parameter(kCosimA), -2.0);
  ASSERT_EQ(fmiOK, host.api.fmiInitializeSlave(c, 0.0, fmiFalse, 0.0));
  ASSERT_EQ(fmiOK, host.api.fmiDoStep(c, 0.0, 0.5, fmiTrue));
  EXPECT_EQ(fmiOK, host.api.fmiResetSlave(c));  // terminates first
  EXPECT_EQ(0, state());
  EXPECT_EQ(-1.0, core()->parameters[kCosimA]);  // start values again
  // The integrator data is gone after the reset; the next initialization has to build it again.
  EXPECT_EQ(nullptr, core()->cosim);
  ASSERT_EQ(fmiOK, host.api.fmiSetTime(c, 0.0));
  ASSERT_EQ(fmiOK, host.api.fmiInitializeSlave(c, 0.0, fmiFalse, 0.0));
  ASSERT_EQ(fmiOK, host.api.fmiDoStep(c, 0.0, 1.0, fmiTrue));
  // With the restored factor -1 the result is e^-1, about 0.368; a leftover -2 would give e^-2,
  // about 0.135.
  EXPECT_NEAR(exp(-1.0), getReal(kVrX), 1e-4);
}

TEST_F(Fmi1Test, StatusQueries) {
  startSlave();
  ASSERT_EQ(fmiOK, host.api.fmiDoStep(c, 0.0, 0.25, fmiTrue));
  fmiStatus status = fmiOK;
  fmiReal real = 0;
  fmiInteger integer = 0;
  // 7 is neither fmiTrue nor fmiFalse, so the check below shows that refused queries leave the
  // output alone.
  fmiBoolean boolean = 7;
  fmiString text = nullptr;
  // Steps run synchronously, so there is none left to cancel.
  EXPECT_EQ(fmiDiscard, host.api.fmiCancelStep(c));
  EXPECT_EQ(fmiDiscard, host.api.fmiGetStatus(c, fmiDoStepStatus, &status));
  EXPECT_EQ(fmiOK, host.api.fmiGetRealStatus(c, fmiLastSuccessfulTime, &real));
  EXPECT_EQ(0.25, real);
  EXPECT_EQ(fmiDiscard, host.api.fmiGetRealStatus(c, fmiPendingStatus, &real));
  EXPECT_EQ(fmiDiscard, host.api.fmiGetIntegerStatus(c, fmiDoStepStatus, &integer));
  for (fmiStatusKind kind : {fmiDoStepStatus, fmiPendingStatus, fmiLastSuccessfulTime})
    EXPECT_EQ(fmiDiscard, host.api.fmiGetBooleanStatus(c, kind, &boolean));
  EXPECT_EQ(7, boolean);
  EXPECT_TRUE(host.hasWith("fmiGetBooleanStatus: fmiStatusKind 2 unknown", fmiDiscard));
  EXPECT_EQ(fmiDiscard, host.api.fmiGetStringStatus(c, fmiDoStepStatus, &text));
}

TEST_F(Fmi1Test, InputAndOutputDerivatives) {
  // The factor 1 lets the input act on the state; the expected curve below depends on it.
  startSlave({{kCosimB, 1.0}});
  const fmiInteger order1 = 1, order2 = 2, order0 = 0;
  double value = 0.0;
  // At start time 0 nothing was saved yet: the interval warning and 0.
  EXPECT_EQ(fmiOK, host.api.fmiGetRealOutputDerivatives(c, &kVrOutX, 1, &order1, &value));
  EXPECT_TRUE(host.hasWith("fmiGetRealOutputDerivatives: time interval for estimate is 0.000000, returning 0",
                           fmiWarning));
  EXPECT_EQ(0.0, value);
  EXPECT_EQ(fmiOK, host.api.fmiGetRealOutputDerivatives(c, &kVrOutX, 1, &order2, &value));
  EXPECT_EQ(0.0, value);
  // The model has 2 outputs, so a count of 5 is refused.
  EXPECT_EQ(fmiWarning, host.api.fmiGetRealOutputDerivatives(c, &kVrOutX, 5, &order1, &value));
  EXPECT_TRUE(host.hasWith("fmiGetRealOutputDerivatives: invalid nvr = 5 (number of outputs = 2)", fmiWarning));

  // u = 1 + 2 t inside the next step: x' = -x + u.
  const double slope = 2.0;
  setReal(kVrU, 1.0);
  EXPECT_EQ(fmiOK, host.api.fmiSetRealInputDerivatives(c, &kVrU, 1, &order1, &slope));
  // u rises from 1 to 3 during this step and x ends at 1 + 2/e, about 1.736. With u held at 1 the
  // state would stay at 1, so the check cannot pass without the slope.
  ASSERT_EQ(fmiOK, host.api.fmiDoStep(c, 0.0, 1.0, fmiTrue));
  // x(t) = -1 + 2t + 2 e^-t for x(0) = 1.
  EXPECT_NEAR(1.0 + 2.0 * exp(-1.0), getReal(kVrX), 1e-4);
  // The derivatives applied to that step only: u stays 3 in the next.
  ASSERT_EQ(fmiOK, host.api.fmiDoStep(c, 1.0, 0.5, fmiTrue));
  EXPECT_EQ(3.0, getReal(kVrU));

  // An unsupported input order is an error that ends the slave, whereas the same order asked of an
  // output gave 0 with fmiOK.
  EXPECT_EQ(fmiError, host.api.fmiSetRealInputDerivatives(c, &kVrU, 1, &order2, &slope));
  EXPECT_TRUE(host.hasWith("fmiSetRealInputDerivatives: derivative order 2 is not supported", fmiError));
  EXPECT_EQ(3, state());
  // The state is now 3, and the message names that rather than the order 0.
  EXPECT_EQ(fmiWarning, host.api.fmiGetRealOutputDerivatives(c, &kVrOutX, 1, &order0, &value));
  EXPECT_TRUE(host.hasWith("fmiGetRealOutputDerivatives: not allowed in this state", fmiWarning));
}

// Derivative and step functions on a model-exchange instance have no
// integrator to use: they are refused.
TEST_F(Fmi1Test, CoSimulationCallsOnAModelAreRefused) {
  ASSERT_NE(nullptr, model());
  fmiEventInfo info{};
  // Initialized first, so that the refusals below come from the kind of instance and not from a
  // missing initialization.
  ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0, &info));
  const fmiInteger order = 1;
  double value = 1.0;
  EXPECT_EQ(fmiWarning, host.api.fmiSetRealInputDerivatives(c, &kVrU, 1, &order, &value));
  EXPECT_EQ(fmiWarning, host.api.fmiGetRealOutputDerivatives(c, &kVrOutX, 1, &order, &value));
  EXPECT_EQ(fmiError, host.api.fmiDoStep(c, 0.0, 0.1, fmiTrue));
  EXPECT_TRUE(host.hasWith("fmiDoStep: not allowed for an instance without integrator", fmiError));
}

// Freeing a slave that was never terminated releases its integrator too.
TEST_F(Fmi1Test, FreeWithoutTerminateReleasesTheIntegrator) {
  startSlave();
  ASSERT_EQ(fmiOK, host.api.fmiDoStep(c, 0.0, 0.1, fmiTrue));
  host.api.fmiFreeSlaveInstance(c);
  // The handle is dead after the free and must not be used or freed again.
  c = nullptr;
  EXPECT_EQ(0, host.liveAllocations());
  // A new slave can still be created after the release.
  EXPECT_NE(nullptr, slave());
}

}  // namespace
