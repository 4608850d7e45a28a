// The dsblock_ driver with the test model linked in: error trap, parameter
// changes, call phases, restart iterations and crossing tracking.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "in_process_instance.h"
#include "test_model_guid.h"

namespace {

// Drives dsblock_ with a small test model, first directly on arrays the fixture owns, then through
// fmiEventIteration on an instance. A test changes a state, parameter, flag or callPhase, makes a
// call, and reads the effect from the return code, the arrays and the driver's globals. Set-up has
// a fixed order: declare_, defaultinfo_ and resetworkarrays_ come before the initial call, which
// each DriverTest starts from. Globals such as callPhase, trackCrossings and the homotopy
// variables outlive a fixture, so they are put back for the tests that follow.
class DriverTest : public InProcessTest {
 protected:
  void SetUp() override {
    InProcessTest::SetUp();
    int QiErr = 0;
    declare_(states, parameters, inputs, nullptr, &QiErr);
    defaultinfo_(realInfo, intInfo);
    resetworkarrays_();
    callPhase = kCallPhaseNone;
    trackCrossings = 0;
    // A fatal failure here makes googletest skip the test body, so no test runs on a model that
    // was not initialised.
    ASSERT_EQ(call(kDemandInitial), 0);
  }

  void TearDown() override {
    trackCrossings = 0;
    callPhase = kCallPhaseNone;
    InProcessTest::TearDown();
  }

  // Makes one driver call with a fresh QiErr, so an earlier failure cannot leak into the result.
  // The demand goes in through lastDemand because the driver may rewrite it: an event demand can
  // come back as kDemandIndicators.
  int call(int demand) {
    int QiErr = 0;
    lastDemand = demand;
    dsblock_(&lastDemand, &computedLevel, &time, states, nullptr, inputs, parameters, nullptr, nullptr,
             derivatives, outputs, auxiliaries, crossings, realInfo, intInfo, strings, &QiErr);
    return QiErr;
  }

  double time = 0;
  // Starts at a value that is no expected level, so the check for 0 after the initial call proves
  // that the driver wrote it.
  int computedLevel = -1;
  int lastDemand = 0;
  double states[2] = {0, 0};
  double derivatives[2] = {0, 0};
  double inputs[1] = {0};
  // Switches of the test model. Index 2 is the time of a model error, 3 the time of termination, 4
  // the homotopy mode and 5 an event flagged in each iteration. With index 6 set to 3, the model
  // error is reported as QiErr 3.
  double parameters[9] = {0};
  double outputs[2] = {0, 0};
  double auxiliaries[6] = {0};
  double crossings[2] = {0, 0};
  char* strings[1] = {nullptr};
};

TEST_F(DriverTest, InitialCallSettlesInsideOneCall) {
  EXPECT_EQ(computedLevel, 0);
  EXPECT_EQ(callPhase, kCallPhaseNone);
  EXPECT_EQ(restartLimit, 25);
  EXPECT_EQ(eventEpsilon, 1e-10);
  // The settled initial iteration hands initialPhase back to initialCall once.
  EXPECT_EQ(initialCall, 1);
  EXPECT_EQ(initialPhase, 0);
  EXPECT_EQ(outputs[1], 1.0);  // x = 1 > 0.5
  // The relation is true, so its offset is negative and the crossing lies slightly above 0.5.
  // Doubles just above 0.5 are about 1.1e-16 apart, so the offset survives rounding and the exact
  // comparison can see it.
  EXPECT_EQ(crossings[0], 0.5 - (-1e-16));
  // The initial call must have scheduled a time event.
  EXPECT_LT(realInfo[kRealInfoNextTimeEvent], 1e30);
}

TEST_F(DriverTest, ModelErrorReturnsThroughTheTrap) {
  parameters[2] = 0;  // errorAt
  EXPECT_EQ(call(kDemandDerivatives), 1);
  // The trap must be disarmed once the error has come back through it. The later call with the
  // error time moved to 1e30 shows that the driver still works after a trapped error.
  EXPECT_FALSE(ModelTrapActive());
  EXPECT_TRUE(host.has("test model error"));
  parameters[2] = 1e30;
  EXPECT_EQ(call(kDemandDerivatives), 0);
  EXPECT_EQ(derivatives[0], -1.0);
}

TEST_F(DriverTest, ParameterChangeMakesAnEventCall) {
  computedLevel = 3;
  // A changed parameter count is what tells the driver about the change; no parameter value needs
  // to differ.
  intInfo[kIntInfoParameterCount] += 1;
  callPhase = kCallPhaseNormal;
  EXPECT_EQ(call(kDemandDerivatives), 0);
  EXPECT_EQ(intInfo[kIntInfoEventCall], 1);
  EXPECT_EQ(computedLevel, kDemandDerivatives);
  // The phase is set again so that both calls enter alike. The count has not moved since the first
  // call, so this one must not be an event call.
  callPhase = kCallPhaseNormal;
  EXPECT_EQ(call(kDemandDerivatives), 0);
  EXPECT_EQ(intInfo[kIntInfoEventCall], 0);
}

TEST_F(DriverTest, NormalCallRunsOneIterationWithoutSetUp) {
  const int iterations = eventIterationCount;
  // A planted value: set-up work would schedule the model's own time event over it, so finding 7.0
  // afterwards proves that set-up was skipped.
  realInfo[kRealInfoNextTimeEvent] = 7.0;
  callPhase = kCallPhaseNormal;
  EXPECT_EQ(call(kDemandIndicators), 0);
  EXPECT_EQ(eventIterationCount, iterations);
  EXPECT_EQ(realInfo[kRealInfoNextTimeEvent], 7.0);
  EXPECT_EQ(computedLevel, kDemandIndicators);
}

TEST_F(DriverTest, EventCallIteratesUntilRelationsSettle) {
  states[0] = 0.4;  // below the threshold: the relation flips at the event
  const int iterations = eventIterationCount;
  EXPECT_EQ(call(kDemandEvent), 0);
  // The first iteration flips the relation, as 0.4 is below 0.5, and the second finds nothing
  // changed.
  EXPECT_EQ(eventIterationCount - iterations, 2);
  EXPECT_EQ(restartIteration, 2);
  EXPECT_EQ(outputs[1], 0.0);
  EXPECT_EQ(auxiliaries[0], 1.0);
  EXPECT_EQ(callPhase, kCallPhaseNone);
}

// With the verbose flag the driver says that it iterates and when the event
// settled; flag 0x400 silences the note before the last iteration, not the error.
TEST_F(DriverTest, VerboseAndSuppressedIterationMessages) {
  states[0] = 0.4;
  intInfo[kIntInfoFlags] = kFlagVerbose;
  // Drops the messages of the initial call, so the counts below belong to the event alone.
  host.clearLog();
  EXPECT_EQ(call(kDemandEvent), 0);
  const std::vector<std::string> texts = messages();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Iterating to find consistent restart conditions."), 1);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "      during event at Time :  0");

  intInfo[kIntInfoFlags] = kFlagNoMessages;
  parameters[5] = 1;  // flags an event in every iteration
  host.clearLog();
  EXPECT_EQ(call(kDemandEvent), 1);
  // With restartLimit at 25 and an event flagged each time, the driver gives up on the 26th
  // iteration.
  EXPECT_EQ(restartIteration, 26);
  // The whole log is compared, so a note about iterating would fail the test as surely as a
  // missing error.
  const std::vector<std::string> failed = {"", "ERROR: Finding consistent restart conditions failed at time:  0", ""};
  EXPECT_EQ(messages(), failed);
  EXPECT_EQ(intInfo[kIntInfoFlags], kFlagNoMessages);
  parameters[5] = 0;
}

TEST_F(DriverTest, EventIterationAcrossCallsLeavesPhaseThreeUntilSettled) {
  states[0] = 0.4;
  // In this phase the driver does one iteration per call and leaves the repetition to its caller.
  // The first call flips the relation and returns in kCallPhaseIterating; the second finds it
  // settled. restartIteration counts across both calls.
  callPhase = kCallPhaseInitial;
  EXPECT_EQ(call(kDemandEvent), 0);
  EXPECT_EQ(callPhase, kCallPhaseIterating);
  EXPECT_EQ(call(kDemandEvent), 0);
  EXPECT_EQ(callPhase, kCallPhaseNone);
  EXPECT_EQ(restartIteration, 2);
}

TEST_F(DriverTest, TrackedCrossingsDecideWhetherAnUpdateIsAnEvent) {
  trackCrossings = 1;
  // Rules out a time event and a step event, so only the crossings can decide.
  realInfo[kRealInfoNextTimeEvent] = 1e100;
  intInfo[kIntInfoStepEvent] = 0;
  ModelWorkArrays* work = modelworkarrays_();
  // Both copies are positive, and with x = 1 the first crossing is positive too. No sign differs,
  // so the event demand is lowered to kDemandIndicators.
  work->trackedCrossings[0] = work->trackedCrossings[1] = 1.0;
  EXPECT_EQ(call(kDemandEvent), 0);
  EXPECT_EQ(lastDemand, kDemandIndicators);
  EXPECT_EQ(computedLevel, kDemandIndicators);
  EXPECT_EQ(eventCall, 0);
  // A crossing that changed sign against the tracked copy makes it an event.
  states[0] = 0.4;
  EXPECT_EQ(call(kDemandEvent), 0);
  EXPECT_EQ(lastDemand, kDemandEvent);
  EXPECT_EQ(computedLevel, kDemandEvent);
  EXPECT_EQ(outputs[1], 0.0);
  // The event also refreshes the tracked copy: 0.4 - 0.5 is negative. The next comparison thus
  // starts from the new side.
  EXPECT_LT(work->trackedCrossings[0], 0);
}

TEST_F(DriverTest, FailureRequestAndTerminationCodes) {
  parameters[3] = 0;  // terminateAt
  EXPECT_EQ(call(kDemandEvent), kQiErrTerminated);
  EXPECT_EQ(host.count("Simulation successfully terminated"), 1u);
  parameters[3] = 1e30;
  // The request only records its code. The next call returns 0 and clears it.
  FailureRequest();
  EXPECT_EQ(terminationCode, kQiErrFailureRequest);
  EXPECT_EQ(call(kDemandOutputs), 0);
  EXPECT_EQ(terminationCode, 0);
}

TEST_F(DriverTest, HomotopyOperatorBlendsWithLambda) {
  homotopyLambda = 0.25;
  homotopyUsed = 0;
  // Lambda weights the first argument and the rest goes to the second: 0.25 * 2 + 0.75 * 1 = 1.25.
  EXPECT_DOUBLE_EQ(homotopy(2.0, 1.0), 1.25);
  EXPECT_EQ(homotopyUsed, 1);
  homotopyLambda = 1.0;
  EXPECT_EQ(EventInitHook(), 0);
  EXPECT_EQ(RuntimeReturnZero(), 0);
  RuntimeNoOperation();
}

// Failing homotopy steps halve the step until it falls to 1e-4; the final
// message says whether the run ever got past its start.
TEST_F(DriverTest, FailingHomotopyStepsHalveTheStepUntilItGivesUp) {
  struct Case {
    double mode;
    const char* verdict;
  };
  const Case cases[] = {
      {3, "Error: adaptive homotopy method could not start using actual - check that actual and simplified "
          "arguments are similar."},
      {4, "Error: adaptive homotopy method got stuck after starting. Can set scripting flag "
          "Advanced.DebugHomotopy=true; simulate again, and open continuation.csv to investigate"}};
  for (const Case& k : cases) {
    // Each case must start from the same homotopy state, as the previous case leaves its reduced
    // step and last failure in the globals.
    homotopyLambda = 1.0;
    homotopyStep = 0.1;
    homotopyLastFailure = 0;
    homotopyActive = 0;
    resetworkarrays_();
    parameters[4] = k.mode;
    host.clearLog();
    EXPECT_EQ(call(kDemandInitial), 3) << k.mode;
    const std::vector<std::string> texts = messages();
    const char* start = "Trying to solve non-linear system using global homotopy-method.";
    EXPECT_EQ(std::count(texts.begin(), texts.end(), start), 1) << k.mode;
    const long reductions = std::count(texts.begin(), texts.end(), "Error: reducing step size for homotopy.");
    if (k.mode == 3) {
      // Nine halvings give about 1.95e-4, still above the limit; the tenth gives about 9.8e-5.
      EXPECT_EQ(reductions, 10);  // 0.1 halved ten times is below 1e-4
    } else {
      EXPECT_GE(reductions, 1);
      // The failure lies beyond lambda 0.5, so the run had left its start, which is why the
      // verdict differs from mode 3.
      EXPECT_GT(homotopyLastFailure, 0.5);
    }
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), k.verdict);
    EXPECT_LE(homotopyStep, 1e-4);
  }
  // These globals outlive the test, and a step left below 1e-4 would reach the next solve.
  homotopyLambda = 1.0;
  homotopyStep = 0.1;
  homotopyLastFailure = 0;
  homotopyActive = 0;
  parameters[4] = 0;
}

// The two-pass event iteration of the FMI layer, on an instance made in process.
class EventIterationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    instance = fmiInstantiateModel("inproc", TEST_MODEL_GUID, host.callbacks(), 1);
    ASSERT_NE(instance, nullptr);
    // Initialization mode has to be entered before it can be left for the stepping state below.
    ASSERT_EQ(fmiEnterModelInitializationMode(instance), fmi2OK);
    // Stepping state, as in co-simulation, where the second pass iterates inside the call.
    ASSERT_EQ(fmiExitInitialization(instance, "exit", kStateContinuousTime), fmi2OK);
    host.clearLog();
  }
  void TearDown() override {
    fmiFreeModelInstance(instance);
    // Checked after the free: everything the instance took through the host's callbacks must have
    // been given back.
    EXPECT_EQ(host.liveAllocations(), 0);
  }
  fmi_test::Host host;
  ModelInstance* instance = nullptr;
};

TEST_F(EventIterationTest, TwoPassesSettleTheEvent) {
  instance->states[0] = 0.4;
  // Neither 0 nor 1, so the check for 0 proves that the call wrote it.
  int terminated = -1;
  EXPECT_EQ(fmiEventIteration(instance, &terminated), fmi2OK);
  EXPECT_EQ(terminated, 0);
  EXPECT_EQ(instance->outputs[1], 0.0);
  EXPECT_EQ(instance->computedLevel, kDemandEvent);
  EXPECT_EQ(callPhase, kCallPhaseNone);
}

TEST_F(EventIterationTest, TerminationByTheModelStopsThePasses) {
  instance->parameters[3] = 0;
  int terminated = 0;
  // Termination by the model is no failure: the status stays fmi2OK and only the flag tells the
  // caller to stop.
  EXPECT_EQ(fmiEventIteration(instance, &terminated), fmi2OK);
  EXPECT_EQ(terminated, 1);
  EXPECT_TRUE(host.hasWith("event updating: simulation terminated by model", fmi2OK));
}

TEST_F(EventIterationTest, FailedPassEndsTheInstance) {
  // The error time 0 has already been reached, so the pass fails at once, with the code taken from
  // index 6.
  instance->parameters[2] = 0;
  instance->parameters[6] = 3;
  int terminated = 0;
  EXPECT_EQ(fmiEventIteration(instance, &terminated), fmi2Error);
  EXPECT_TRUE(host.hasWith("event updating: dsblock_ failed, QiErr = 3", fmi2Error));
  EXPECT_EQ(instance->state, kStateTerminated);
}

}  // namespace
