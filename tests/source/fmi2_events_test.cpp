// Events through model exchange: the event iteration across
// fmi2NewDiscreteStates, time and state events, the iteration limit,
// termination by the model, model errors and the initialization homotopy.
#include <cmath>
#include <string>

#include "fmi2_test_fixture.h"
#include "watchdog.h"

using namespace test_model;

namespace {

using Fmi2EventsTest = Fmi2UnitTest;

// The sample at time 0 already fires inside this first iteration. One call therefore settles the
// event, and the next instant reported is one interval of 0.5 later.
TEST_F(Fmi2EventsTest, FirstEventIterationSettlesAndReportsTheNextSample) {
  initialize();
  fmi2EventInfo info{};
  ASSERT_EQ(host.api.fmi2NewDiscreteStates(c, &info), fmi2OK);
  EXPECT_EQ(info.newDiscreteStatesNeeded, fmi2False);
  EXPECT_EQ(info.terminateSimulation, fmi2False);
  EXPECT_EQ(info.valuesOfContinuousStatesChanged, fmi2False);
  EXPECT_EQ(info.nextEventTimeDefined, fmi2True);
  EXPECT_EQ(info.nextEventTime, 0.5);
  EXPECT_EQ(instance()->state, kStateEventModeSettled);
  EXPECT_TRUE(host.has("fmiNewDiscreteStates completed"));
  // From the settled state a further call starts a new iteration.
  ASSERT_EQ(host.api.fmi2NewDiscreteStates(c, &info), fmi2OK);
  EXPECT_EQ(instance()->state, kStateEventModeSettled);
}

TEST_F(Fmi2EventsTest, NoScheduledEventIsReportedAsUndefined) {
  ASSERT_NE(instantiate(), nullptr);
  // With an interval of 1e40 the next sample lies so far ahead that the unit reports no next event
  // at all.
  setParameter(kParSampleInterval, 1e40);
  initialize();
  fmi2EventInfo info{};
  // The -1 is a marker: the last check shows that nextEventTime is left as it was when
  // nextEventTimeDefined is fmi2False, so a host must look at the flag first.
  info.nextEventTime = -1;
  ASSERT_EQ(host.api.fmi2NewDiscreteStates(c, &info), fmi2OK);
  EXPECT_EQ(info.nextEventTimeDefined, fmi2False);
  EXPECT_EQ(info.nextEventTime, -1);
}

TEST_F(Fmi2EventsTest, SimulationHandlesStateAndTimeEvents) {
  initialize();
  const fmi_test::RunResult run = fmi_test::runModelExchange(host.api, c, 2, 2, 0, 2.0, 0.001);
  ASSERT_EQ(run.status, fmi2OK);
  EXPECT_FALSE(run.terminated);
  // The first state decays from 1 as exp(-t) and falls through the threshold 0.5 once, at t = ln
  // 2, about 0.693. That is the single state event, and it turns the relation from 1 to 0.
  EXPECT_EQ(run.stateEvents, 1);
  // The time events are those at 0.5, 1 and 1.5. The sample at 0 belongs to the event iteration
  // right after initialization and is not counted here, which is why the tick counter below is one
  // higher.
  EXPECT_EQ(run.timeEvents, 3);
  // The tolerance leaves room for a first-order integration: with step 0.001, explicit Euler on x'
  // = -x is off by about 0.0005 * 2 * exp(-2) = 1.35e-4 at t = 2.
  EXPECT_NEAR(run.states[0], std::exp(-2.0), 2e-4);
  EXPECT_NEAR(run.states[1], 2.0, 1e-9);
  EXPECT_EQ(getReal(kAuxRelationChanges), 1.0);
  EXPECT_EQ(getReal(kOutRelation), 0.0);
  // Samples at 0, 0.5, 1 and 1.5.
  EXPECT_EQ(getReal(kAuxSampleTicks), 4.0);
}

TEST_F(Fmi2EventsTest, StepEventFlagReachesTheHost) {
  initialize();
  fmi2EventInfo info{};
  // Set by hand so that the loop makes its first call; after that the unit decides whether another
  // iteration is needed.
  info.newDiscreteStatesNeeded = fmi2True;
  while (info.newDiscreteStatesNeeded) ASSERT_EQ(host.api.fmi2NewDiscreteStates(c, &info), fmi2OK);
  ASSERT_EQ(host.api.fmi2EnterContinuousTimeMode(c), fmi2OK);
  // Both outputs start as fmi2True, so the two EXPECT_FALSE checks prove that the call wrote them.
  fmi2Boolean enterEventMode = fmi2True;
  fmi2Boolean terminate = fmi2True;
  EXPECT_EQ(host.api.fmi2CompletedIntegratorStep(c, fmi2True, &enterEventMode, &terminate), fmi2OK);
  EXPECT_FALSE(enterEventMode);
  EXPECT_FALSE(terminate);
  // Writing the flag straight into the instance stands in for a model that asks for an event after
  // a step. The next completed step has to pass it on as enterEventMode.
  instance()->intInfo[kIntInfoStepEvent] = 1;
  EXPECT_EQ(host.api.fmi2CompletedIntegratorStep(c, fmi2True, &enterEventMode, &terminate), fmi2OK);
  EXPECT_TRUE(enterEventMode);
}

TEST_F(Fmi2EventsTest, SetTimeInContinuousModeInvalidatesTheLevel) {
  initialize();
  fmi_test::RunResult run = fmi_test::runModelExchange(host.api, c, 2, 2, 0, 0.1, 0.1);
  ASSERT_EQ(run.status, fmi2OK);
  // Reading a derivative makes the model evaluate at the old time first. Without it, the level of
  // 0 expected after fmi2SetTime could be left over from before.
  getReal(kDerX);
  EXPECT_EQ(host.api.fmi2SetTime(c, 0.2), fmi2OK);
  EXPECT_TRUE(host.has("fmiSetTime to 0.2"));
  EXPECT_EQ(instance()->computedLevel, 0);
  EXPECT_EQ(instance()->time, 0.2);
}

// A host that moves the time far ahead after three samples: the event at the
// new time fires the sample once and schedules the next instant after it,
// without counting up to it one interval at a time. Under a watchdog.
TEST_F(Fmi2EventsTest, SampleAfterAFarJumpInTimeSchedulesTheNextInstant) {
  // At 1e9 the sample count and the next instant are still exact. At 1e17 neighbouring doubles are
  // 16 apart, so far + 0.5 rounds back to far and the next instant cannot be found by plain
  // addition.
  for (double far : {1e9, 1e17}) {
    // The function run under the watchdog reports by return value: 0 means success, and 1 to 7
    // tell which step failed.
    const int result = test_watchdog::runLimited(60, [&]() -> int {
      const auto& f = host.api;
      initialize();
      fmi2EventInfo info{};
      // Samples at 0, 0.5 and 1.
      for (double t : {0.0, 0.5, 1.0}) {
        // At t = 0 the instance is already in event mode after initialize(). Later samples must
        // pass through continuous time, because a model with states accepts fmi2SetTime only
        // there.
        if (t > 0 && (f.fmi2EnterContinuousTimeMode(c) != fmi2OK || f.fmi2SetTime(c, t) != fmi2OK ||
                      f.fmi2EnterEventMode(c) != fmi2OK))
          return 1;
        // The exact comparison is valid because multiples of 0.5 have exact binary values; the
        // expected instants are 0.5, 1 and 1.5.
        if (f.fmi2NewDiscreteStates(c, &info) != fmi2OK || info.nextEventTime != t + 0.5) return 2;
      }
      if (f.fmi2EnterContinuousTimeMode(c) != fmi2OK || f.fmi2SetTime(c, far) != fmi2OK ||
          f.fmi2EnterEventMode(c) != fmi2OK)
        return 3;
      if (f.fmi2NewDiscreteStates(c, &info) != fmi2OK || !info.nextEventTimeDefined) return 4;
      // The strict lower bound matters most at 1e17: a next instant equal to far would make the
      // host handle the same event again and again. The upper bound allows for rounding, with a
      // slack of 1e5 at 1e17 and 0.001 at 1e9.
      if (!(info.nextEventTime > far && info.nextEventTime <= far + 0.5 + far * 1e-12)) return 5;
      // Up to 2^53 the count is exact: the next instant is one interval on.
      if (far == 1e9 && (info.nextEventTime != far + 0.5 || instance()->auxiliaries[1] != 2 * far + 1)) return 6;
      // The instance is freed here so that the allocation count can be checked, and c is cleared
      // because the next pass of the loop initializes a new one.
      f.fmi2FreeInstance(c);
      c = nullptr;
      return host.liveAllocations() == 0 ? 0 : 7;
    });
    EXPECT_EQ(0, result) << far;
  }
}

// The limit of 25 iterations counts across the calls of one event.
TEST_F(Fmi2EventsTest, EventThatNeverSettlesFailsAfter25Iterations) {
  initialize();
  fmi2EventInfo info{};
  // The first event settles before the parameter changes, so the 25 calls counted below all belong
  // to one new event.
  ASSERT_EQ(host.api.fmi2NewDiscreteStates(c, &info), fmi2OK);
  setParameter(kParNeverSettle, 1);
  host.clearLog();
  for (int call = 1; call <= 25; ++call) {
    ASSERT_EQ(host.api.fmi2NewDiscreteStates(c, &info), fmi2OK) << call;
    EXPECT_TRUE(info.newDiscreteStatesNeeded) << call;
    EXPECT_EQ(instance()->state, kStateEventModeNeedStates);
  }
  EXPECT_TRUE(host.hasWith("On the final iteration for restart conditions we get:", fmi2Warning));
  // This is the 26th call of the same event. The 25 before it returned fmi2OK and asked for more;
  // this one fails and terminates the instance.
  EXPECT_EQ(host.api.fmi2NewDiscreteStates(c, &info), fmi2Error);
  EXPECT_TRUE(host.has("ERROR: Finding consistent restart conditions failed at time:  0"));
  EXPECT_TRUE(host.hasWith("fmiNewDiscreteStates: dsblock_ failed, QiErr = 1", fmi2Error));
  EXPECT_EQ(instance()->state, kStateTerminated);
}

TEST_F(Fmi2EventsTest, InitializationThatNeverSettlesFailsInExit) {
  ASSERT_NE(instantiate(), nullptr);
  setParameter(kParNeverSettle, 1);
  ASSERT_EQ(host.api.fmi2SetupExperiment(c, 0, 0, 0, 0, 0), fmi2OK);
  ASSERT_EQ(host.api.fmi2EnterInitializationMode(c), fmi2OK);
  // The counter is read after the first iteration has run on entering initialization mode, so the
  // difference below covers the exit call alone: 26 - 1 = 25.
  const double before = instance()->auxiliaries[4];
  host.clearLog();
  EXPECT_EQ(host.api.fmi2ExitInitializationMode(c), fmi2Error);
  // Iterations 2 to 26 run inside the exit call; the last one verbosely.
  EXPECT_EQ(instance()->auxiliaries[4] - before, 25);
  const long final = host.find("On the final iteration for restart conditions we get:");
  // The next check reads the entry before this one, so the message must exist and must not be the
  // first in the log; the assertion stops the test before a bad index is used.
  ASSERT_GE(final, 1);
  EXPECT_EQ(host.log[final - 1].message, "");
  EXPECT_TRUE(host.has("ERROR: Finding consistent restart conditions failed at time:  0"));
  EXPECT_TRUE(host.hasWith("fmiExitModelInitializationMode: dsblock_ failed, QiErr = 1", fmi2Error));
  EXPECT_EQ(instance()->state, kStateTerminated);
}

TEST_F(Fmi2EventsTest, ModelTerminatesTheSimulationAtAnEvent) {
  ASSERT_NE(instantiate(), nullptr);
  // 0.3 lies between two samples. The model ends the simulation only when an event is handled, so
  // the run stops at the sample at 0.5 and not at 0.3.
  setParameter(kParTerminateAt, 0.3);
  initialize();
  const fmi_test::RunResult run = fmi_test::runModelExchange(host.api, c, 2, 2, 0, 2.0, 0.01);
  EXPECT_EQ(run.status, fmi2OK);
  EXPECT_TRUE(run.terminated);
  EXPECT_NEAR(run.time, 0.5, 1e-12);
  EXPECT_EQ(host.count("Simulation successfully terminated"), 1u);
  EXPECT_TRUE(host.hasWith("test model terminated", fmi2Warning));
  EXPECT_TRUE(host.has("fmiNewDiscreteStates: simulation terminated by model"));
  // Termination by the model does not move the instance to kStateTerminated. It stays settled with
  // terminatedByModel set, so continuous time can still be entered, and the next completed step
  // reports terminate to the host.
  EXPECT_EQ(instance()->state, kStateEventModeSettled);
  EXPECT_EQ(instance()->terminatedByModel, 1);
  fmi2Boolean enterEventMode = fmi2False;
  fmi2Boolean terminate = fmi2False;
  ASSERT_EQ(host.api.fmi2EnterContinuousTimeMode(c), fmi2OK);
  EXPECT_EQ(host.api.fmi2CompletedIntegratorStep(c, fmi2True, &enterEventMode, &terminate), fmi2OK);
  EXPECT_TRUE(terminate);
}

TEST_F(Fmi2EventsTest, ModelErrorIsDiscardedInDerivativesAndEndsTheInstanceOtherwise) {
  initialize();
  fmi_test::RunResult run = fmi_test::runModelExchange(host.api, c, 2, 2, 0, 0.1, 0.1);
  ASSERT_EQ(run.status, fmi2OK);
  // 0.25 lies beyond the 0.1 that the run has reached, so the error first shows up at the time set
  // next.
  setParameter(kParErrorAt, 0.25);
  ASSERT_EQ(host.api.fmi2SetTime(c, 0.25), fmi2OK);
  host.clearLog();
  double values[2];
  // An error with the default code is only discarded here: the instance stays in continuous time,
  // and the host may try again at another point. The event indicators behave the same way.
  EXPECT_EQ(host.api.fmi2GetDerivatives(c, values, 2), fmi2Discard);
  EXPECT_TRUE(host.hasWith("The following error was detected at time: 0.25", fmi2Warning));
  EXPECT_TRUE(host.hasWith("test model error", fmi2Warning));
  EXPECT_EQ(instance()->state, kStateContinuousTime);
  EXPECT_EQ(host.api.fmi2GetEventIndicators(c, values, 2), fmi2Discard);
  // Code 3 is not discarded: the same call now returns fmi2Error and terminates the instance.
  setParameter(kParErrorCode, 3);
  EXPECT_EQ(host.api.fmi2GetDerivatives(c, values, 2), fmi2Error);
  EXPECT_TRUE(host.hasWith("fmiGetDerivatives: dsblock_ failed, QiErr = 3", fmi2Error));
  EXPECT_EQ(instance()->state, kStateTerminated);
}

TEST_F(Fmi2EventsTest, CodesFrom995To990CountAsSuccessInEventIteration) {
  initialize();
  setParameter(kParErrorAt, 0.0);
  // The codes in the test's name are negative: -993 lies between -995 and -990 and counts as
  // success, while -998 below lies outside and fails the call.
  setParameter(kParErrorCode, -993);
  fmi2EventInfo info{};
  EXPECT_EQ(host.api.fmi2NewDiscreteStates(c, &info), fmi2OK);
  EXPECT_FALSE(info.newDiscreteStatesNeeded);
  setParameter(kParErrorCode, -998);
  EXPECT_EQ(host.api.fmi2NewDiscreteStates(c, &info), fmi2Error);
  EXPECT_TRUE(host.has("fmiNewDiscreteStates: dsblock_ failed, QiErr = -998"));
}

TEST_F(Fmi2EventsTest, FailedInitialCallEndsTheInstance) {
  ASSERT_NE(instantiate(), nullptr);
  setParameter(kParErrorAt, 0.0);
  ASSERT_EQ(host.api.fmi2SetupExperiment(c, 0, 0, 0, 0, 0), fmi2OK);
  EXPECT_EQ(host.api.fmi2EnterInitializationMode(c), fmi2Error);
  EXPECT_TRUE(host.hasWith("fmiInitialize: dsblock_ failed, QiErr = 1", fmi2Error));
  EXPECT_TRUE(host.contains("The model references external data that is not present on the target machine"));
  EXPECT_EQ(instance()->state, kStateTerminated);
  // Reset is accepted after the failure. With the error time moved out of reach, the same instance
  // can then be initialized normally.
  EXPECT_EQ(host.api.fmi2Reset(c), fmi2OK);
  setParameter(kParErrorAt, 1e30);
  initialize();
}

TEST_F(Fmi2EventsTest, HomotopyStartsOnceAndReachesFullLambdaInTenSteps) {
  ASSERT_NE(instantiate(), nullptr);
  // Mode 1 makes initialization go through the homotopy and succeed; mode 2, used in the tests
  // below, fails already at the simplified problem.
  setParameter(kParHomotopyMode, 1);
  ASSERT_EQ(host.api.fmi2SetupExperiment(c, 0, 0, 0, 0, 0), fmi2OK);
  ASSERT_EQ(host.api.fmi2EnterInitializationMode(c), fmi2OK);
  EXPECT_EQ(host.count("Trying to solve non-linear system using global homotopy-method."), 1u);
  // One hook call when lambda is set to 0 and one per step of 0.1.
  EXPECT_EQ(instance()->auxiliaries[3], 11);
  ASSERT_EQ(host.api.fmi2ExitInitializationMode(c), fmi2OK);
  EXPECT_EQ(getReal(kAuxHomotopyValue), 2.0);
}

TEST_F(Fmi2EventsTest, HomotopyThatCannotSolveTheSimplifiedProblemFails) {
  ASSERT_NE(instantiate(), nullptr);
  setParameter(kParHomotopyMode, 2);
  ASSERT_EQ(host.api.fmi2SetupExperiment(c, 0, 0, 0, 0, 0), fmi2OK);
  EXPECT_EQ(host.api.fmi2EnterInitializationMode(c), fmi2Error);
  // The homotopy is announced once only, so a failure at the simplified problem does not start it
  // again.
  EXPECT_EQ(host.count("Trying to solve non-linear system using global homotopy-method."), 1u);
  EXPECT_TRUE(host.has("Error: could not solve simplified initialization for homotopy method."));
  EXPECT_TRUE(host.has("fmiInitialize: dsblock_ failed, QiErr = 3"));
  EXPECT_EQ(instance()->state, kStateTerminated);
}

TEST_F(Fmi2EventsTest, FailedHomotopyDoesNotCarryOverToTheNextInstance) {
  ASSERT_NE(instantiate(), nullptr);
  setParameter(kParHomotopyMode, 2);
  ASSERT_EQ(host.api.fmi2SetupExperiment(c, 0, 0, 0, 0, 0), fmi2OK);
  ASSERT_EQ(host.api.fmi2EnterInitializationMode(c), fmi2Error);
  host.api.fmi2FreeInstance(c);
  c = nullptr;
  host.clearLog();

  // The unit stays loaded between the two instances, so any homotopy state kept outside the freed
  // instance would show up in this one.
  ASSERT_NE(instantiate(), nullptr);
  setParameter(kParHomotopyMode, 1);
  ASSERT_EQ(host.api.fmi2SetupExperiment(c, 0, 0, 0, 0, 0), fmi2OK);
  ASSERT_EQ(host.api.fmi2EnterInitializationMode(c), fmi2OK);
  // The log was cleared after the failure, so this one message comes from the new instance: it
  // starts its own homotopy rather than continuing the failed one.
  EXPECT_EQ(host.count("Trying to solve non-linear system using global homotopy-method."), 1u);
  ASSERT_EQ(host.api.fmi2ExitInitializationMode(c), fmi2OK);
  EXPECT_EQ(getReal(kAuxHomotopyValue), 2.0);  // the actual value, not a blend
}

TEST_F(Fmi2EventsTest, ParameterChangeMakesTheNextCallAnEventCall) {
  initialize();
  // At 0.2 the first state is about exp(-0.2) = 0.82, still above the threshold 0.5, so the
  // relation has not flipped yet.
  fmi_test::RunResult run = fmi_test::runModelExchange(host.api, c, 2, 2, 0, 0.2, 0.01);
  ASSERT_EQ(run.status, fmi2OK);
  // Moving the threshold above x flips the relation at the next (event) call.
  setParameter(kParThreshold, 2.0);
  // Setting a parameter drops the computed level to 0; without that, the next read could return a
  // value computed with the old threshold.
  EXPECT_EQ(instance()->computedLevel, 0);
  EXPECT_EQ(getReal(kOutRelation), 0.0);
  EXPECT_EQ(instance()->intInfo[kIntInfoEventCall], 1);
  // The following call at a higher level is a normal call.
  getReal(kDerX);
  EXPECT_EQ(instance()->intInfo[kIntInfoEventCall], 0);
}

}  // namespace
