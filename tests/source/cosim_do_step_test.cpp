// fmi2DoStep over CVODE with the co-simulation test model: accuracy, events,
// input and output derivatives, refusals, termination and clean release.
#include <cvode/cvode.h>
#include <math.h>

#include <string>

#include "cosim_integrator.h"
#include "cosim_test_fixture.h"
#include "watchdog.h"

using namespace cosim_test;

namespace {

// The unit for the stop-time test. It equals (1 + 1) * 2^-50, which is the tolerance formula of
// the communication-point test evaluated at t = 1, and is eight times the spacing of doubles just
// above 1.
const double kTwoPowMinus49 = ldexp(1.0, -49);
const double kTwoPowMinus50 = ldexp(1.0, -50);

// The expected values come from the closed solution: x' = -x with x(0) = 1 gives x(1) = exp(-1),
// and z' = x with z(0) = 0 gives z(1) = 1 - exp(-1).
TEST_F(CosimTest, DecayFollowsTheExponentialAndReportsStatisticsAtTerminate) {
  start();
  for (int k = 0; k < 10; ++k) ASSERT_EQ(fmi2OK, doStep(k * 0.1, 0.1));
  EXPECT_NEAR(exp(-1.0), getReal(kVrX), 1e-5);
  EXPECT_NEAR(1.0 - exp(-1.0), getReal(kVrZ), 1e-5);
  EXPECT_NEAR(1.0, time(), 1e-12);

  // Clearing the log first ties the statistics below to fmi2Terminate. The ten external steps it
  // must report are the ten doStep calls above.
  host.clearLog();
  ASSERT_EQ(fmi2OK, host.api.fmi2Terminate(c));
  EXPECT_TRUE(host.contains("Sundials CVode Statistics\n"));
  EXPECT_TRUE(host.contains("    Number of external steps                 : 10\n"));
  EXPECT_TRUE(host.contains("    Grouping used                            : yes"));
  EXPECT_TRUE(host.contains("Rejected count\n"));

  // The integrator is released: later calls are refused.
  EXPECT_EQ(fmi2Warning, doStep(1.0, 0.1));
  EXPECT_TRUE(host.has("fmiDoStep: model terminated in previous step"));
  const fmi2Integer order = 1;
  double value = 1.0;
  EXPECT_EQ(fmi2Warning, host.api.fmi2SetRealInputDerivatives(c, &kVrU, 1, &order, &value));
  EXPECT_EQ(fmi2Warning, host.api.fmi2GetRealOutputDerivatives(c, &kVrOutX, 1, &order, &value));
  EXPECT_TRUE(host.has("fmiGetRealOutputDerivatives: not allowed in this state"));
}

// The second run must repeat the first bit for bit, so anything that survives fmi2Reset, such as
// integrator history, an old sample count or a pending event, would show up here.
TEST_F(CosimTest, ResetAndInitializeAgainRepeatsTheRun) {
  start({{kCosimSampleStart, 0.35}, {kCosimSampleInterval, 0.5}});
  for (int k = 0; k < 10; ++k) ASSERT_EQ(fmi2OK, doStep(k * 0.1, 0.1));
  const double x = getReal(kVrX);
  ASSERT_EQ(fmi2OK, host.api.fmi2Reset(c));
  EXPECT_EQ(nullptr, static_cast<ModelInstance *>(c)->cosim);
  // After the reset the whole initialization sequence is needed again, with the parameters set
  // between fmi2SetupExperiment and fmi2EnterInitializationMode.
  ASSERT_EQ(fmi2OK, host.api.fmi2SetupExperiment(c, fmi2True, 1e-6, 0.0, fmi2False, 0.0));
  setReal(parameter(kCosimSampleStart), 0.35);
  setReal(parameter(kCosimSampleInterval), 0.5);
  ASSERT_EQ(fmi2OK, host.api.fmi2EnterInitializationMode(c));
  ASSERT_EQ(fmi2OK, host.api.fmi2ExitInitializationMode(c));
  for (int k = 0; k < 10; ++k) ASSERT_EQ(fmi2OK, doStep(k * 0.1, 0.1));
  // Compared exactly, not within a tolerance: the same calls from the same start leave no room for
  // a rounding difference.
  EXPECT_EQ(x, getReal(kVrX));
  // Samples fall at 0.35 and 0.85. A count carried over from the first run would give 4.
  EXPECT_EQ(2.0, getReal(auxiliary(kCosimSampleCount)));
}

// The tolerance is (|t| + 1) * 2^-50, so it grows with time. At t = 0.5 it is 1.5 * 2^-50, about
// 1.3e-15, or 12 spacings of doubles there. Offsets are given in units of it: half a unit passes
// on either side, one and a half does not. Even 1e12 units amount to little more than a
// millisecond.
TEST_F(CosimTest, CommunicationPointMustMatchTheTimeWithinTolerance) {
  start();
  ASSERT_EQ(fmi2OK, doStep(0.0, 0.5));
  struct Case {
    double offset;
    fmi2Status status;
  } cases[] = {{0.5, fmi2OK}, {-0.5, fmi2OK}, {1.5, fmi2Warning}, {-2.0, fmi2Warning}, {1e12, fmi2Warning}};
  for (const Case &k : cases) {
    host.clearLog();
    // Read anew for each case because the accepted ones move the time, from 0.5 to 0.51 and then
    // 0.52.
    const double before = time();
    const double tolerance = (fabs(before) + 1.0) * kTwoPowMinus50;
    EXPECT_EQ(k.status, doStep(before + k.offset * tolerance, 0.01)) << k.offset;
    if (k.status == fmi2OK) {
      // The new time counts from the communication point passed in, not from the old time. The two
      // differ by about 6 spacings of doubles here, and EXPECT_DOUBLE_EQ allows 4, so the check
      // can tell them apart.
      EXPECT_DOUBLE_EQ(before + k.offset * tolerance + 0.01, time());
    } else {
      EXPECT_EQ(before, time());
      EXPECT_TRUE(host.contains("fmiDoStep: currentCommunicationPoint = ")) << k.offset;
    }
  }
}

// Beyond 1e100, the value that marks "no time event", with nothing
// scheduled: the step integrates to its end and stops nowhere on the way.
TEST_F(CosimTest, StepFarBeyondTheNoEventMarkReachesItsEnd) {
  ASSERT_NE(nullptr, instantiate());
  ASSERT_EQ(fmi2OK, host.api.fmi2SetupExperiment(c, fmi2True, 1e-6, 1e101, fmi2False, 0.0));
  // The switches that would act at such times stay off; x' = 0 and z' = x = 0 can take any step.
  for (CosimTestParameter p : {kCosimStepEventAt, kCosimTerminateAt, kCosimFailAt}) setReal(parameter(p), 1e300);
  // With a = 0 and x(0) = 0 both derivatives vanish, so the error control never limits the huge
  // steps.
  setReal(parameter(kCosimA), 0);
  setReal(parameter(kCosimExitState), 0);
  ASSERT_EQ(fmi2OK, host.api.fmi2EnterInitializationMode(c));
  ASSERT_EQ(fmi2OK, host.api.fmi2ExitInitializationMode(c));
  // No traces: a step that kept going back to the mark would log without end.
  ASSERT_EQ(fmi2OK, host.api.fmi2SetDebugLogging(c, fmi2False, 0, nullptr));
  // The checks return a code instead of using ASSERT macros, which need a function returning void.
  // Codes 1 and 3 mean that the first or second step failed, 2 and 4 that it ended at the wrong
  // time.
  const int result = test_watchdog::runLimited(60, [&]() -> int {
    if (doStep(1e101, 1e90) != fmi2OK) return 1;
    double t = 0;
    // Doubles near 1e101 are about 1.5e85 apart, so a step of 1e90 is tens of thousands of
    // spacings and really moves the time. The end can therefore be compared exactly.
    if (host.api.fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &t) != fmi2OK || t != 1e101 + 1e90) return 2;
    const double end = t + 1e90;
    if (doStep(t, 1e90) != fmi2OK) return 3;
    if (host.api.fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &t) != fmi2OK || t != end) return 4;
    return 0;
  });
  EXPECT_EQ(0, result);
}

// A bad step size is an error, while a bad communication point is only a warning. Neither may
// disturb the instance: time and x stay put and the next valid step goes on from 0.5.
TEST_F(CosimTest, NegativeOrUndefinedStepsAreRefused) {
  start();
  ASSERT_EQ(fmi2OK, doStep(0.0, 0.5));
  const double x = getReal(kVrX);
  for (double size : {-0.1, static_cast<double>(NAN), static_cast<double>(INFINITY)}) {
    host.clearLog();
    EXPECT_EQ(fmi2Error, doStep(0.5, size)) << size;
    EXPECT_TRUE(host.contains("fmiDoStep: invalid communicationStepSize = ")) << size;
  }
  // NaN compares false with everything, so a check that only asked whether the difference exceeds
  // the tolerance would let it through.
  EXPECT_EQ(fmi2Warning, doStep(NAN, 0.1));
  EXPECT_EQ(0.5, time());
  EXPECT_EQ(x, getReal(kVrX));
  // Reaching exp(-1) at t = 1 shows that the refused calls left the integrator's state intact.
  ASSERT_EQ(fmi2OK, doStep(0.5, 0.5));
  EXPECT_NEAR(exp(-1.0), getReal(kVrX), 1e-5);
}

// An overshoot of the stop time within rounding is cut back, and a larger one is refused as a
// whole. Here 4 units, about 7e-15, are refused and half a unit, about 9e-16, is clipped.
TEST_F(CosimTest, StepsPastTheStopTimeAreClippedOrRefused) {
  start({}, 1e-6, true, 1.0);
  ASSERT_EQ(fmi2OK, doStep(0.0, 0.9));
  host.clearLog();
  EXPECT_EQ(fmi2Warning, doStep(0.9, 0.1 + 4.0 * kTwoPowMinus49));
  EXPECT_TRUE(host.contains("fmiDoStep: trying to compute past tStop = 1.000000, to "));
  // The refused step does not run up to the stop time either; it leaves the time where it was.
  EXPECT_EQ(0.9, time());

  EXPECT_EQ(fmi2OK, doStep(0.9, 0.1 + 0.5 * kTwoPowMinus49));
  // The clipped step must end on the stop time itself, hence the exact comparison.
  EXPECT_EQ(1.0, time());
  EXPECT_TRUE(host.contains("Reducing communicationStepSize"));
  EXPECT_NEAR(exp(-1.0), getReal(kVrX), 1e-5);
}

TEST_F(CosimTest, ZeroStepRunsOnlyTheEventIteration) {
  start();
  ASSERT_EQ(fmi2OK, doStep(0.0, 0.2));
  const double x = getReal(kVrX);
  // Zero means that no crossing has been recorded yet. At t = 0.2 x is exp(-0.2), about 0.819, so
  // the level of 0.9 set next lies above it.
  EXPECT_EQ(0.0, getReal(auxiliary(kCosimStateEventTime)));
  // Raising the level puts x below it: the event iteration alone records it.
  setReal(parameter(kCosimLevel), 0.9);
  ASSERT_EQ(fmi2OK, doStep(0.2, 0.0));
  EXPECT_EQ(0.2, time());
  EXPECT_EQ(x, getReal(kVrX));
  EXPECT_EQ(0.2, getReal(auxiliary(kCosimStateEventTime)));
}

// Samples are due at 0.35 and 0.85, inside the steps from 0.3 to 0.4 and from 0.8 to 0.9. The
// integrator has to stop within a step, run the event and go on to the communication point. The
// next sample, at 1.35, lies beyond the run.
TEST_F(CosimTest, SampledTimeEventFallsExactlyOnItsTime) {
  start({{kCosimSampleStart, 0.35}, {kCosimSampleInterval, 0.5}});
  for (int k = 0; k < 10; ++k) ASSERT_EQ(fmi2OK, doStep(time(), 0.1));
  EXPECT_EQ(2.0, getReal(auxiliary(kCosimSampleCount)));
  // An exact match: stopping at the nearest internal step instead of at the scheduled time would
  // fail here.
  EXPECT_EQ(0.85, getReal(auxiliary(kCosimSampleTime)));
  EXPECT_NEAR(exp(-1.0), getReal(kVrX), 1e-5);
}

// An event on the border of two steps belongs to the step that ends there. The step that starts at
// 0.5 must not run it a second time, and the next sample is not due before 10.5.
TEST_F(CosimTest, SampleAtTheEndOfAStepIsHandledOnce) {
  start({{kCosimSampleStart, 0.5}, {kCosimSampleInterval, 10.0}});
  ASSERT_EQ(fmi2OK, doStep(0.0, 0.5));
  EXPECT_EQ(1.0, getReal(auxiliary(kCosimSampleCount)));
  EXPECT_EQ(0.5, getReal(auxiliary(kCosimSampleTime)));
  ASSERT_EQ(fmi2OK, doStep(0.5, 0.5));
  EXPECT_EQ(1.0, getReal(auxiliary(kCosimSampleCount)));
}

// x = exp(-t) falls through 0.5 at t = log(2), about 0.693, inside the step from 0.6 to 0.7.
// Unlike a time event it has to be found by root search, so its time is checked within a
// tolerance.
TEST_F(CosimTest, StateEventIsLocated) {
  start({{kCosimLevel, 0.5}});
  for (int k = 0; k < 10; ++k) ASSERT_EQ(fmi2OK, doStep(time(), 0.1));
  EXPECT_NEAR(log(2.0), getReal(auxiliary(kCosimStateEventTime)), 1e-5);
  EXPECT_EQ(1.0, getReal(auxiliary(kCosimBelowLevel)));
  EXPECT_NEAR(exp(-1.0), getReal(kVrX), 1e-5);
}

// The model can ask for this event only once an internal integrator step has been completed, so it
// runs at the first such point past 0.3 and not at 0.3 itself. The exact time depends on CVODE's
// step size, which is why it is only bracketed.
TEST_F(CosimTest, StepEventRequestedByTheModelStopsTheStep) {
  start({{kCosimStepEventAt, 0.3}});
  ASSERT_EQ(fmi2OK, doStep(0.0, 1.0));
  const double at = getReal(auxiliary(kCosimStepEventTime));
  EXPECT_EQ(1.0, getReal(auxiliary(kCosimStepEventCount)));
  EXPECT_GT(at, 0.3);
  EXPECT_LT(at, 1.0);
  EXPECT_NEAR(exp(-1.0), getReal(kVrX), 1e-5);
}

// The step that passes 0.3 also passes its communication point: the event
// runs there and the restart is "too close" to the target, so a tiny first
// step is forced. The restart at the later time event estimates its own.
TEST_F(CosimTest, StepForcedAfterTooCloseEndsWithTheNextRestart) {
  // A power of two, so each k * h is exact and the sample time 42 * h = 0.65625 coincides with a
  // communication point without rounding. The time 0.3 lies between 19 * h = 0.296875 and 20 * h =
  // 0.3125.
  const double h = 1.0 / 64.0;
  start({{kCosimStepEventAt, 0.3}, {kCosimSampleStart, 42 * h}, {kCosimSampleInterval, 10.0}});
  // Taken from the instance so that CVODE can be asked directly for its initial step, which the
  // FMI functions do not report.
  void *cvode = static_cast<ModelInstance *>(c)->cosim->cvodeMemory;
  double firstStep = 0.0;
  for (int k = 0; k < 42; ++k) ASSERT_EQ(fmi2OK, doStep(k * h, h));
  EXPECT_TRUE(host.contains("Internal step too small at t = "));
  EXPECT_TRUE(host.hasWith("CVODE: CVode failed with CV_TOO_CLOSE:\n tout too close to t0 to start integration.",
                           fmi2Warning));
  EXPECT_EQ(1.0, getReal(auxiliary(kCosimStepEventCount)));
  // CVODE updates this value when it takes the first step after a restart. It still belongs to the
  // restart after the step event, since nothing has been integrated yet after the sample at 42 *
  // h.
  ASSERT_EQ(CV_SUCCESS, CVodeGetActualInitStep(cvode, &firstStep));
  EXPECT_LT(firstStep, 1e-14);

  ASSERT_EQ(fmi2OK, doStep(42 * h, h));
  EXPECT_EQ(42 * h, getReal(auxiliary(kCosimSampleTime)));
  ASSERT_EQ(CV_SUCCESS, CVodeGetActualInitStep(cvode, &firstStep));
  // If the forced step stayed in effect after its one use, this restart would begin with the same
  // tiny step.
  EXPECT_GT(firstStep, 1e-10);
  for (int k = 43; k < 64; ++k) ASSERT_EQ(fmi2OK, doStep(k * h, h));
  EXPECT_NEAR(exp(-1.0), getReal(kVrX), 1e-5);
}

// With a = 0 and b = 1 the state simply integrates the input, so x shows how u moved within the
// step. A constant u = 1 would give x = 1.5 instead of 1.75.
TEST_F(CosimTest, InputDerivativesExtrapolateTheInputDuringOneStep) {
  start({{kCosimA, 0.0}, {kCosimB, 1.0}});
  setReal(kVrU, 1.0);
  const fmi2Integer order = 1;
  const double slope = 2.0;
  ASSERT_EQ(fmi2OK, host.api.fmi2SetRealInputDerivatives(c, &kVrU, 1, &order, &slope));
  ASSERT_EQ(fmi2OK, doStep(0.0, 0.5));
  // x' = 1 + 2t: x(0.5) = x(0) + 0.75.
  EXPECT_NEAR(1.75, getReal(kVrX), 1e-6);
  EXPECT_DOUBLE_EQ(2.0, getReal(kVrU));
  // The derivative applied to that step only: u now stays at 2.
  ASSERT_EQ(fmi2OK, doStep(0.5, 0.5));
  // Had the slope stayed in force, u would have reached 3 here.
  EXPECT_DOUBLE_EQ(2.0, getReal(kVrU));
}

TEST_F(CosimTest, InputDerivativesRefuseBadRequests) {
  start();
  const double value = 1.0;
  const fmi2Integer one = 1, two = 2;
  // An index beyond the single input. The number in the expected message is this reference in
  // decimal, 0x05000001, between the #r and # with which FMI marks a Real value reference in log
  // text.
  const unsigned outsideInputs = COSIM_VR(5, kCosimInputs);
  struct Case {
    unsigned vr;
    size_t n;
    fmi2Integer order;
    const char *message;
  } cases[] = {
      {kVrU, 0, one, "fmiSetRealInputDerivatives: invalid nvr = 0 (number of inputs = 1), ignoring call"},
      {kVrU, 2, one, "fmiSetRealInputDerivatives: invalid nvr = 2 (number of inputs = 1), ignoring call"},
      {kVrU, 1, two, "fmiSetRealInputDerivatives: derivative order 2 is not supported"},
      {kVrOutX, 1, one, "fmiSetRealInputDerivatives: variable is not input"},
      {outsideInputs, 1, one, "fmiSetRealInputDerivatives: cannot set #r83886081#  "},
  };
  for (const Case &k : cases) {
    host.clearLog();
    // Two entries each, because the case with nvr = 2 passes a count that the arrays must be able
    // to back.
    const unsigned vr[2] = {k.vr, k.vr};
    const fmi2Integer order[2] = {k.order, k.order};
    const double values[2] = {value, value};
    EXPECT_EQ(fmi2Warning, host.api.fmi2SetRealInputDerivatives(c, vr, k.n, order, values)) << k.message;
    EXPECT_TRUE(host.hasWith(k.message, fmi2Warning)) << k.message;
  }
}

// The estimate is (y(now) - y(start of step)) / step, not the model's own derivative. Before the
// first step there is no interval, so the call succeeds with 0 and logs a warning. Starting from
// -1 proves that the 0 was written.
TEST_F(CosimTest, OutputDerivativesAreDifferenceQuotientsOverTheLastInterval) {
  start();
  const fmi2Integer order = 1;
  double derivative = -1.0;
  ASSERT_EQ(fmi2OK, host.api.fmi2GetRealOutputDerivatives(c, &kVrOutX, 1, &order, &derivative));
  EXPECT_EQ(0.0, derivative);
  EXPECT_TRUE(host.hasWith("fmiGetRealOutputDerivatives: time interval for estimate is 0.000000, returning 0",
                           fmi2Warning));

  ASSERT_EQ(fmi2OK, doStep(0.0, 0.1));
  ASSERT_EQ(fmi2OK, host.api.fmi2GetRealOutputDerivatives(c, &kVrOutX, 1, &order, &derivative));
  // The quotient is about -0.952, while the true slope at t = 0.1 is about -0.905, far outside the
  // tolerance.
  EXPECT_NEAR((exp(-0.1) - 1.0) / 0.1, derivative, 1e-4);

  // A second-order request is answered with fmi2OK and 0, unlike the input side, which refuses
  // order 2.
  const fmi2Integer second = 2;
  derivative = -1.0;
  ASSERT_EQ(fmi2OK, host.api.fmi2GetRealOutputDerivatives(c, &kVrOutX, 1, &second, &derivative));
  EXPECT_EQ(0.0, derivative);
  host.clearLog();
  // The arguments hold one element each, so this call relies on the count being refused before any
  // of them is read.
  EXPECT_EQ(fmi2Warning, host.api.fmi2GetRealOutputDerivatives(c, &kVrOutX, 3, &order, &derivative));
  EXPECT_TRUE(host.has("fmiGetRealOutputDerivatives: invalid nvr = 3 (number of outputs = 2)"));
}

// Four steps reach 0.4 and the fifth meets the termination at 0.45. The host gets fmi2Discard and
// can learn the reason through fmi2Terminated; further steps get only a warning.
TEST_F(CosimTest, TerminationByTheModelDiscardsTheStepAndRefusesTheNext) {
  start({{kCosimTerminateAt, 0.45}});
  for (int k = 0; k < 4; ++k) ASSERT_EQ(fmi2OK, doStep(time(), 0.1));
  EXPECT_EQ(fmi2Discard, doStep(time(), 0.1));
  EXPECT_TRUE(host.hasWith("fmiDoStep: simulation terminated by model", fmi2Discard));
  // The time stays at the termination point, neither back at 0.4 nor at the requested 0.5.
  EXPECT_EQ(0.45, time());
  fmi2Boolean terminated = fmi2False;
  ASSERT_EQ(fmi2OK, host.api.fmi2GetBooleanStatus(c, fmi2Terminated, &terminated));
  EXPECT_EQ(fmi2True, terminated);
  host.clearLog();
  EXPECT_EQ(fmi2Warning, doStep(time(), 0.1));
  EXPECT_TRUE(host.hasWith("fmiDoStep: model terminated in previous step", fmi2Warning));
}

// A model failure inside a CVODE callback ends the instance only after CVODE
// has returned; the host sees fmi2Error and a terminated instance.
TEST_F(CosimTest, ModelFailureInsideTheIntegratorEndsTheInstanceAfterCvodeReturns) {
  start({{kCosimFailAt, 0.25}, {kCosimFailKind, 2.0}});
  ASSERT_EQ(fmi2OK, doStep(0.0, 0.2));
  // The first step ends before 0.25, so it succeeds. With the log cleared, the messages below,
  // statistics included, all come from the failing call, which also releases the integrator.
  host.clearLog();
  EXPECT_EQ(fmi2Error, doStep(0.2, 0.2));
  EXPECT_TRUE(host.hasWith("fmiGetDerivatives: dsblock_ failed, QiErr = -998", fmi2Error));
  EXPECT_TRUE(host.hasWith("SUNDIALS_ERROR: CVode() failed with flag = CV_RHSFUNC_FAIL", fmi2Error));
  EXPECT_TRUE(host.hasWith("fmiDoStep: integration_step failed", fmi2Error));
  EXPECT_TRUE(host.contains("Sundials CVode Statistics"));
  EXPECT_EQ(nullptr, static_cast<ModelInstance *>(c)->cosim);
  host.clearLog();
  EXPECT_EQ(fmi2Warning, doStep(time(), 0.1));
  EXPECT_TRUE(host.has("fmiDoStep: model terminated in previous step"));
}

// The same for a failure in the root function and in the right-hand side
// that a Jacobian calls; a restart at 0.3 makes CVODE form a Jacobian there.
TEST_F(CosimTest, ModelFailureInAnyIntegratorCallbackEndsTheInstance) {
  struct Case {
    double kind;
    const char *model;
    const char *cvode;
  } cases[] = {
      {2.0, "fmiGetDerivatives: dsblock_ failed, QiErr = -998", "CV_RHSFUNC_FAIL"},
      {3.0, "fmiGetEventIndicators: dsblock_ failed, QiErr = -998", "CV_RTFUNC_FAIL"},
      {4.0, "fmiGetDerivatives: dsblock_ failed, QiErr = -998", "CV_LSETUP_FAIL"},
  };
  for (const Case &k : cases) {
    start({{kCosimFailAt, 0.25}, {kCosimFailKind, k.kind}, {kCosimSampleStart, 0.3}, {kCosimSampleInterval, 10.0}});
    ASSERT_EQ(fmi2OK, doStep(0.0, 0.2)) << k.kind;
    host.clearLog();
    // The step from 0.2 to 0.5 spans both the failure time 0.25 and the restart at 0.3, so one
    // call serves all three kinds.
    EXPECT_EQ(fmi2Error, doStep(0.2, 0.3)) << k.kind;
    EXPECT_TRUE(host.hasWith(k.model, fmi2Error)) << k.kind;
    EXPECT_TRUE(host.hasWith(std::string("SUNDIALS_ERROR: CVode() failed with flag = ") + k.cvode, fmi2Error))
        << k.kind;
    EXPECT_TRUE(host.hasWith("fmiDoStep: integration_step failed", fmi2Error)) << k.kind;
    EXPECT_EQ(nullptr, static_cast<ModelInstance *>(c)->cosim) << k.kind;
    EXPECT_EQ(fmi2Warning, doStep(time(), 0.1)) << k.kind;
    // Freed within the loop because the next pass starts a new instance. Nothing may remain
    // allocated even after a run that ended in an error.
    host.api.fmi2FreeInstance(c);
    c = nullptr;
    EXPECT_EQ(0, host.liveAllocations()) << k.kind;
  }
}

// x' = u with u = -1 - 2t reaches the level 0.5 at te = (sqrt(3) - 1) / 2.
// The input keeps its value at the event, -sqrt(3), for the rest of the step.
TEST_F(CosimTest, InputKeepsItsExtrapolatedValueAtAStateEvent) {
  start({{kCosimA, 0.0}, {kCosimB, 1.0}, {kCosimLevel, 0.5}});
  setReal(kVrU, -1.0);
  const fmi2Integer order = 1;
  const double slope = -2.0;
  ASSERT_EQ(fmi2OK, host.api.fmi2SetRealInputDerivatives(c, &kVrU, 1, &order, &slope));
  ASSERT_EQ(fmi2OK, doStep(0.0, 0.5));
  // From x = 1 - t - t^2 = 0.5, the positive root is about 0.366.
  const double te = (sqrt(3.0) - 1.0) / 2.0;
  EXPECT_NEAR(te, getReal(auxiliary(kCosimStateEventTime)), 1e-5);
  // If the extrapolation had gone on after the event, u would be -2 at the end of the step.
  EXPECT_NEAR(-sqrt(3.0), getReal(kVrU), 1e-5);
  // From the event on x falls in a straight line: 0.5 - 1.732 * 0.134, about 0.268.
  EXPECT_NEAR(0.5 - sqrt(3.0) * (0.5 - te), getReal(kVrX), 1e-5);
  ASSERT_EQ(fmi2OK, doStep(0.5, 0.5));
  EXPECT_NEAR(-sqrt(3.0), getReal(kVrU), 1e-5);
}

// Every evaluation for the Jacobian fails recoverably from 0.25 on: its
// columns are left at zero and the Newton iteration still converges.
TEST_F(CosimTest, JacobianWhoseEvaluationsAllFailStillIntegrates) {
  // The samples at 0.3, 0.5, 0.7 and 0.9 restart CVODE repeatedly after the failures begin, so it
  // has to cope with the empty Jacobian more than once.
  start({{kCosimA, -5.0}, {kCosimFailAt, 0.25}, {kCosimFailKind, 5.0}, {kCosimSampleStart, 0.3},
         {kCosimSampleInterval, 0.2}});
  for (int k = 0; k < 10; ++k) ASSERT_EQ(fmi2OK, doStep(k * 0.1, 0.1)) << k;
  EXPECT_NEAR(exp(-5.0), getReal(kVrX), 1e-5);
  EXPECT_NEAR((1.0 - exp(-5.0)) / 5.0, getReal(kVrZ), 1e-5);
}

// Calling these on the wrong kind of instance is an error, not the warning given for a
// co-simulation instance in the wrong state, and the time must not move.
TEST_F(CosimTest, CoSimulationFunctionsRefuseAModelExchangeInstance) {
  start({}, 1e-6, false, 0.0, fmi2ModelExchange);
  const fmi2Integer order = 1;
  double value = 1.0;
  EXPECT_EQ(fmi2Error, doStep(0.0, 0.1));
  EXPECT_EQ(fmi2Error, host.api.fmi2SetRealInputDerivatives(c, &kVrU, 1, &order, &value));
  EXPECT_EQ(fmi2Error, host.api.fmi2GetRealOutputDerivatives(c, &kVrOutX, 1, &order, &value));
  EXPECT_EQ(0.0, time());
}

// Steps run synchronously, so there is never one to cancel or ask about. The exception is
// fmi2LastSuccessfulTime, which is answered. The kind 0 in the message is the value of
// fmi2DoStepStatus.
TEST_F(CosimTest, AsynchronousStatusQueriesAreNotSupported) {
  start();
  fmi2Status status = fmi2OK;
  fmi2Integer integer = 0;
  fmi2Real real = -1.0;
  fmi2String text = nullptr;
  EXPECT_EQ(fmi2Discard, host.api.fmi2CancelStep(c));
  EXPECT_EQ(fmi2Discard, host.api.fmi2GetStatus(c, fmi2DoStepStatus, &status));
  EXPECT_EQ(fmi2Discard, host.api.fmi2GetIntegerStatus(c, fmi2DoStepStatus, &integer));
  EXPECT_EQ(fmi2Discard, host.api.fmi2GetStringStatus(c, fmi2PendingStatus, &text));
  EXPECT_EQ(fmi2Discard, host.api.fmi2GetRealStatus(c, fmi2DoStepStatus, &real));
  EXPECT_TRUE(host.hasWith("fmiCancelStep: asynchronous execution of fmiDoStep is not supported", fmi2Discard));
  EXPECT_TRUE(host.has("fmiGetRealStatus: fmiStatusKind 0 unknown"));
  ASSERT_EQ(fmi2OK, doStep(0.0, 0.25));
  EXPECT_EQ(fmi2OK, host.api.fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &real));
  EXPECT_EQ(0.25, real);
}

TEST_F(CosimTest, ModelWithoutStatesIntegratesOnADummyState) {
  // Set before start() so that the mode is in place when the instance is created.
  setenv("COSIM_TEST_MODE", "nostates", 1);
  start({{kCosimSampleStart, 0.35}, {kCosimSampleInterval, 0.5}});
  for (int k = 0; k < 10; ++k) ASSERT_EQ(fmi2OK, doStep(time(), 0.1));
  // Without states the integrator still has to advance the time and stop at the samples, just as
  // in the run with states.
  EXPECT_NEAR(1.0, time(), 1e-12);
  EXPECT_EQ(2.0, getReal(auxiliary(kCosimSampleCount)));
  EXPECT_EQ(0.85, getReal(auxiliary(kCosimSampleTime)));
  host.clearLog();
  ASSERT_EQ(fmi2OK, host.api.fmi2Terminate(c));
  EXPECT_TRUE(host.contains("    Grouping used                            : no"));
}

// No integrator is at work: each step sets the time to its end and then runs the events, so x
// keeps its initial value.
TEST_F(CosimTest, InlineIntegrationOnlyMovesTheTimeAndIteratesEvents) {
  setenv("COSIM_TEST_MODE", "inline", 1);
  start({{kCosimSampleStart, 0.35}, {kCosimSampleInterval, 0.5}});
  ASSERT_EQ(fmi2OK, doStep(0.0, 0.5));
  EXPECT_EQ(0.5, time());
  EXPECT_EQ(1.0, getReal(kVrX));
  EXPECT_EQ(1.0, getReal(auxiliary(kCosimSampleCount)));
  // The sample due at 0.35 is handled only at the end of the step, 0.5, because nothing stops in
  // between.
  EXPECT_EQ(0.5, getReal(auxiliary(kCosimSampleTime)));

  const fmi2Integer order = 1;
  double value = 1.0;
  EXPECT_EQ(fmi2Warning, host.api.fmi2SetRealInputDerivatives(c, &kVrU, 1, &order, &value));
  EXPECT_TRUE(host.has("fmiSetRealInputDerivatives is not suported with inline integration"));
  EXPECT_EQ(fmi2Warning, host.api.fmi2GetRealOutputDerivatives(c, &kVrOutX, 1, &order, &value));
  EXPECT_TRUE(host.has("fmiGetRealOutputDerivatives is not suported with inline integration"));

  // The snapshot is taken at 0.5 and restored after a step to 1.0, so it has to work without any
  // CVODE state behind it.
  fmi2FMUstate snapshot = nullptr;
  ASSERT_EQ(fmi2OK, host.api.fmi2GetFMUstate(c, &snapshot));
  ASSERT_EQ(fmi2OK, doStep(0.5, 0.5));
  ASSERT_EQ(fmi2OK, host.api.fmi2SetFMUstate(c, snapshot));
  EXPECT_EQ(0.5, time());
  ASSERT_EQ(fmi2OK, host.api.fmi2FreeFMUstate(c, &snapshot));

  host.clearLog();
  ASSERT_EQ(fmi2OK, host.api.fmi2Terminate(c));
  EXPECT_FALSE(host.contains("Sundials CVode Statistics"));
}

// Making the first, second and third allocation fail in turn stops the set-up at different depths.
// Each time, whatever was already allocated has to be given back.
TEST_F(CosimTest, FailedIntegratorSetUpIsFatalAndReleasesIt) {
  for (long allowed : {0L, 1L, 2L}) {
    ASSERT_NE(nullptr, instantiate());
    ASSERT_EQ(fmi2OK, host.api.fmi2SetupExperiment(c, fmi2True, 1e-6, 0.0, fmi2False, 0.0));
    // Counted after fmi2SetupExperiment, so the later comparison covers only what
    // fmi2EnterInitializationMode allocates.
    const long live = host.liveAllocations();
    host.clearLog();
    host.failAllocationAfter(allowed);
    EXPECT_EQ(fmi2Fatal, host.api.fmi2EnterInitializationMode(c)) << allowed;
    // The injected failure is switched off before the checks so that later calls can allocate
    // again.
    host.failAllocationAfter(-1);
    EXPECT_TRUE(host.hasWith("SUNDIALS_ERROR: allocateMemory() failed - returned NULL pointer", fmi2Error));
    EXPECT_EQ(nullptr, static_cast<ModelInstance *>(c)->cosim);
    EXPECT_EQ(live, host.liveAllocations()) << allowed;
    EXPECT_EQ(fmi2Warning, doStep(0.0, 0.1));
    host.api.fmi2FreeInstance(c);
    c = nullptr;
  }
}

TEST_F(CosimTest, ManyInstancesReleaseEverything) {
  for (int cycle = 0; cycle < 50; ++cycle) {
    // Samples at 0.05, 0.15 and 0.25 put three restarts into the one step.
    start({{kCosimLevel, 0.5}, {kCosimSampleStart, 0.05}, {kCosimSampleInterval, 0.1}});
    ASSERT_EQ(fmi2OK, doStep(0.0, 0.3));
    fmi2FMUstate snapshot = nullptr;
    ASSERT_EQ(fmi2OK, host.api.fmi2GetFMUstate(c, &snapshot));
    // Even cycles terminate first and odd ones free a running instance, so both ways out must
    // release the integrator. The snapshot outlives fmi2Terminate and is freed separately.
    if (cycle % 2 == 0) {
      ASSERT_EQ(fmi2OK, host.api.fmi2Terminate(c));
    }
    ASSERT_EQ(fmi2OK, host.api.fmi2FreeFMUstate(c, &snapshot));
    host.api.fmi2FreeInstance(c);
    c = nullptr;
    ASSERT_EQ(0, host.liveAllocations()) << cycle;
  }
}

// What one build leaves behind at t = 1: both states and the report logged at termination. The
// text is copied, so it stays valid after the host is gone.
struct JacobianRun {
  double x = 0.0;
  double z = 0.0;
  std::string statistics;
};

// Runs one build of the model from 0 to 1 in a host of its own. EXPECT is used throughout because
// ASSERT cannot return from a function with a result; if instantiation fails, the caller gets
// zeros and an empty report.
JacobianRun sRunToOne(const char *aUnit) {
  JacobianRun run;
  fmi_test::Host host;
  EXPECT_TRUE(host.load(aUnit)) << host.loadError();
  fmi2Component c =
      host.api.fmi2Instantiate("jacobian", fmi2CoSimulation, COSIM_TEST_GUID, "", host.callbacks(), fmi2False, fmi2True);
  EXPECT_NE(nullptr, c);
  if (c == nullptr) return run;
  const unsigned a = parameter(kCosimA);
  // A fast decay, set before initialization. It makes the implicit solution depend on the
  // Jacobian.
  const double stiff = -20.0;
  EXPECT_EQ(fmi2OK, host.api.fmi2SetupExperiment(c, fmi2True, 1e-6, 0.0, fmi2False, 0.0));
  EXPECT_EQ(fmi2OK, host.api.fmi2SetReal(c, &a, 1, &stiff));
  EXPECT_EQ(fmi2OK, host.api.fmi2EnterInitializationMode(c));
  EXPECT_EQ(fmi2OK, host.api.fmi2ExitInitializationMode(c));
  for (int k = 0; k < 10; ++k) EXPECT_EQ(fmi2OK, host.api.fmi2DoStep(c, k * 0.1, 0.1, fmi2True));
  EXPECT_EQ(fmi2OK, host.api.fmi2GetReal(c, &kVrX, 1, &run.x));
  EXPECT_EQ(fmi2OK, host.api.fmi2GetReal(c, &kVrZ, 1, &run.z));
  // The report is picked out by its opening words from what fmi2Terminate logs; logging was
  // enabled at instantiation for this.
  host.clearLog();
  EXPECT_EQ(fmi2OK, host.api.fmi2Terminate(c));
  for (const fmi_test::LogRecord &r : host.log)
    if (r.message.find("Sundials CVode Statistics") == 0) run.statistics = r.message;
  host.api.fmi2FreeInstance(c);
  EXPECT_EQ(0, host.liveAllocations());
  return run;
}

// Returns the text between the ": " after the name and the end of that line, so "Number of
// external steps   : 10" yields "10". An unknown name yields an empty string.
std::string sStatistic(const std::string &aReport, const std::string &aName) {
  size_t at = aReport.find(aName);
  if (at == std::string::npos) return "";
  at = aReport.find(": ", at) + 2;
  return aReport.substr(at, aReport.find('\n', at) - at);
}

// The model's colouring puts both columns in one group; the dense build forms
// each column alone. The Jacobians agree, so the runs agree to the last bit.
TEST(CosimJacobian, GroupedAndDenseColumnsGiveTheSameRun) {
  // Only x appears in the right-hand sides, so the column for z is zero and perturbing both states
  // at once still gives the column for x unmixed.
  const JacobianRun grouped = sRunToOne(COSIM_TEST_UNIT);
  const JacobianRun dense = sRunToOne(COSIM_TEST_UNIT_DENSE);
  EXPECT_NEAR(exp(-20.0), grouped.x, 1e-5);
  EXPECT_NEAR((1.0 - exp(-20.0)) / 20.0, grouped.z, 1e-5);
  EXPECT_EQ(grouped.x, dense.x);
  EXPECT_EQ(grouped.z, dense.z);
  EXPECT_EQ("yes", sStatistic(grouped.statistics, "Grouping used"));
  EXPECT_EQ("no", sStatistic(dense.statistics, "Grouping used"));
  const std::string calls = sStatistic(grouped.statistics, "Number of Jac function evaluations");
  EXPECT_EQ(calls, sStatistic(dense.statistics, "Number of Jac function evaluations"));
  // Equal texts alone would also hold if both reports were empty or no Jacobian had been formed;
  // atoi gives 0 in either case.
  EXPECT_GT(atoi(calls.c_str()), 0);
}

}  // namespace
