// The older FMI 1.0 Model Exchange layer around the hand-written test model:
// failed and terminating model calls, model messages, failing declare_ and
// time events, as a host sees them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "fmi1_me_test_host.h"
#include "scratch_directory.h"
#include "test_model.h"

namespace {

// Runs the hand-written test model through a loaded unit and checks what a host sees: status
// codes, logged messages, event information and the balance of memory requests. SetUp loads the
// unit, each test then instantiates, sets parameters that make the model fail, terminate or sample
// at a chosen time, and only then initializes. Some tests choose the model's behaviour through the
// environment variable TEST_MODEL_MODE, which has to be set before instantiation. TearDown frees
// the instance while the unit is still loaded and clears the variable for the next test.
class OlderLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.ready());
    // The last argument selects the four-member callback record; it has to match the unit, since
    // the record is passed by value.
    ASSERT_TRUE(host.load(TEST_MODEL_ME_UNIT, "fmu_test_model_me", true)) << host.loadError();
  }
  void TearDown() override {
    if (c != nullptr) host.api.fmiFreeModelInstance(c);
    unsetenv("TEST_MODEL_MODE");
  }

  // Overwrites c, so an earlier instance must have been freed. After a failure c is null and
  // TearDown has nothing to free.
  bool instantiate() {
    c = host.instantiate("model", TEST_MODEL_GUID, true);
    return c != nullptr;
  }
  fmiStatus set(fmiValueReference ref, double value) { return host.api.fmiSetReal(c, &ref, 1, &value); }

  // Declared before host and so destroyed after it, when the unit has been closed.
  ScratchDirectory scratch;
  fmi1_test::Host host;
  fmiComponent c = nullptr;
  fmiEventInfo info{};
};

TEST_F(OlderLayer, ModelThatTerminatesInAnEventUpdateEndsTheRunWithoutError) {
  ASSERT_TRUE(instantiate());
  ASSERT_EQ(fmiOK, set(test_model::kParTerminateAt, 0.5));
  ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0, &info));
  ASSERT_EQ(fmiOK, host.api.fmiSetTime(c, 0.6));
  // Preset so that the check below can tell an untouched field from one the call wrote.
  info.iterationConverged = fmiFalse;
  // Termination by the model is not a failure: the status is fmiOK and the host learns of it from
  // terminateSimulation.
  EXPECT_EQ(fmiOK, host.api.fmiEventUpdate(c, fmiFalse, &info));
  EXPECT_EQ(fmiTrue, info.terminateSimulation);
  EXPECT_EQ(fmiFalse, info.iterationConverged);  // the other fields stay as they were
  EXPECT_TRUE(host.hasWith("fmiEventUpdate: simulation terminated by model", fmiOK));
  EXPECT_TRUE(host.has("Simulation successfully terminated"));
}

// A failing model call as each function reports it.
struct FailureCase {
  double errorCode;  // 0: a model error (QiErr 1 through the trap)
  int QiErr;
  // Expected of the derivatives and of the event indicators: fmiDiscard for QiErr 1, fmiError for
  // the other codes. The remaining calls report fmiError for every code.
  fmiStatus derivatives;
};

// Adds a failure row to the fixture; each row runs as a test of its own with a freshly loaded
// host.
class OlderLayerFailures : public OlderLayer, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(OlderLayerFailures, StatusAndMessageOfEachCall) {
  const FailureCase& row = GetParam();
  ASSERT_TRUE(instantiate());
  ASSERT_EQ(fmiOK, set(test_model::kParErrorAt, 0.5));
  ASSERT_EQ(fmiOK, set(test_model::kParErrorCode, row.errorCode));
  // Succeeds because the start time 0 lies before the failure time 0.5; moving to 0.6 makes the
  // later evaluations fail.
  ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0, &info));
  ASSERT_EQ(fmiOK, host.api.fmiSetTime(c, 0.6));
  const std::string code = std::to_string(row.QiErr);
  double values[2];
  EXPECT_EQ(row.derivatives, host.api.fmiGetDerivatives(c, values, 2));
  EXPECT_TRUE(host.hasWith("fmiGetDerivatives: dsblock_ failed, QiErr = " + code, row.derivatives));
  EXPECT_EQ(row.derivatives, host.api.fmiGetEventIndicators(c, values, 2));
  EXPECT_TRUE(host.has("fmiGetEventIndicators: dsblock_ failed, QiErr = " + code));
  // The same real reference also serves the integer and boolean getters below, where the failed
  // evaluation is what gets reported.
  const fmiValueReference ref = test_model::kDerX;
  EXPECT_EQ(fmiError, host.api.fmiGetReal(c, &ref, 1, values));
  EXPECT_TRUE(host.hasWith("fmiGetReal: dsblock_ failed, QiErr = " + code, fmiError));
  fmiInteger integer;
  EXPECT_EQ(fmiError, host.api.fmiGetInteger(c, &ref, 1, &integer));
  EXPECT_TRUE(host.has("fmiGetInteger: dsblock_ failed, QiErr = " + code));
  fmiBoolean boolean;
  EXPECT_EQ(fmiError, host.api.fmiGetBoolean(c, &ref, 1, &boolean));
  EXPECT_TRUE(host.has("fmiGetBoolean: dsblock_ failed, QiErr = " + code));
  EXPECT_EQ(fmiError, host.api.fmiEventUpdate(c, fmiFalse, &info));
  EXPECT_TRUE(host.hasWith("fmiEventUpdate: dsblock_ failed, QiErr = " + code, fmiError));
}

// Codes 0 and 1 reach QiErr 1 by different ways and must look the same to the host; 3 and -998 are
// passed on unchanged.
INSTANTIATE_TEST_SUITE_P(Codes, OlderLayerFailures,
                         ::testing::Values(FailureCase{0, 1, fmiDiscard}, FailureCase{1, 1, fmiDiscard},
                                           FailureCase{3, 3, fmiError}, FailureCase{-998, -998, fmiError}));

TEST_F(OlderLayer, FailedInitialCallLeavesTheInstanceInstantiated) {
  ASSERT_TRUE(instantiate());
  // Failing from time 0 on hits the very first model call, inside the initialization.
  ASSERT_EQ(fmiOK, set(test_model::kParErrorAt, 0.0));
  EXPECT_EQ(fmiError, host.api.fmiInitialize(c, fmiFalse, 0, &info));
  EXPECT_TRUE(host.hasWith("fmiInitialize: dsblock_ failed, QiErr = 1", fmiError));
  EXPECT_FALSE(host.has("Initialization succeeded"));
  EXPECT_EQ(fmiError, host.api.fmiEventUpdate(c, fmiFalse, &info));
  EXPECT_TRUE(host.has("fmiGetEventUpdate: comp is not initialized"));
  // Parameters may still be set, and a later initialization succeeds.
  ASSERT_EQ(fmiOK, set(test_model::kParErrorAt, 1e30));
  EXPECT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0, &info));
  EXPECT_EQ(fmiOK, host.api.fmiTerminate(c));
  host.api.fmiFreeModelInstance(c);
  c = nullptr;
  // Covers the failed attempt as well as the successful one, as both used the same instance.
  EXPECT_EQ(0, host.liveAllocations());
}

TEST_F(OlderLayer, ModelMessagesKeepEveryCharacterAndPendingTextComesFirst) {
  setenv("TEST_MODEL_MODE", "messages", 1);
  ASSERT_TRUE(instantiate());
  ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0, &info));
  EXPECT_TRUE(host.hasWith("a#b", fmiOK));
  // The test host formats each message with vsnprintf. The percent sign must reach it escaped or
  // as an argument, otherwise %s would read an argument that does not exist.
  EXPECT_TRUE(host.hasWith("100%s done", fmiOK));
  // Text left pending without a line end is put in front of the next message, giving one record
  // and not two.
  EXPECT_TRUE(host.hasWith("pending 7after pending", fmiOK));
  for (const fmi1_test::LogRecord& r : host.log) EXPECT_EQ(c, r.component);
}

TEST_F(OlderLayer, FailingDeclareFailsInstantiationWithoutLeaks) {
  struct Row {
    const char* mode;
    const char* message;
  };
  const Row rows[] = {{"declare_fail", "fmiInstantiateModel: declare_ failed, QiErr = 2"},
                      {"declare_error", "fmiInstantiateModel: declare_ failed, QiErr = 1"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    setenv("TEST_MODEL_MODE", row.mode, 1);
    // Otherwise a message from the previous row could satisfy this row's checks.
    host.clearLog();
    EXPECT_FALSE(instantiate());
    EXPECT_TRUE(host.hasWith(row.message, fmiError));
    EXPECT_TRUE(host.hasWith("Instantiation failed", fmiFatal));
    // Checked in each round, so a leak is tied to the mode that caused it.
    EXPECT_EQ(0, host.liveAllocations());
  }
  unsetenv("TEST_MODEL_MODE");
  // The same loaded unit still works after two failed attempts.
  EXPECT_TRUE(instantiate());
}

// The result passes run the model's declaration: a model that writes its
// start values whatever the pass never reaches the host's values.
TEST_F(OlderLayer, ResultPassesLeaveTheHostsValues) {
  ASSERT_TRUE(instantiate());
  // Both values are set before the initialization, so a declaration that ran again on the host's
  // data would overwrite them.
  ASSERT_EQ(fmiOK, set(test_model::kParK, 2.0));
  ASSERT_EQ(fmiOK, set(test_model::kStateX, 3.0));
  ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0, &info));
  double values[2];
  const fmiValueReference refs[2] = {test_model::kParK, test_model::kStateX};
  ASSERT_EQ(fmiOK, host.api.fmiGetReal(c, refs, 2, values));
  EXPECT_EQ(2.0, values[0]);
  EXPECT_EQ(3.0, values[1]);
  ASSERT_EQ(fmiOK, host.api.fmiTerminate(c));
}

// After a failed evaluation the next request evaluates again.
TEST_F(OlderLayer, FailedEvaluationIsNotReusedOnceTheCauseIsGone) {
  ASSERT_TRUE(instantiate());
  ASSERT_EQ(fmiOK, set(test_model::kParStateLimit, 5.0));
  ASSERT_EQ(fmiOK, set(test_model::kParErrorCode, 3.0));
  ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0, &info));
  // 6 exceeds the state limit of 5, which makes the evaluation fail with code 3.
  const double high[2] = {6.0, 0.0};
  ASSERT_EQ(fmiOK, host.api.fmiSetContinuousStates(c, high, 2));
  double dx[2];
  EXPECT_EQ(fmiError, host.api.fmiGetDerivatives(c, dx, 2));
  // Repeated without any change in between: the failed result must not count as up to date and
  // come back as fmiOK.
  EXPECT_EQ(fmiError, host.api.fmiGetDerivatives(c, dx, 2));
  const double low[2] = {2.0, 0.0};
  ASSERT_EQ(fmiOK, host.api.fmiSetContinuousStates(c, low, 2));
  EXPECT_EQ(fmiOK, host.api.fmiGetDerivatives(c, dx, 2));
  // -2 belongs to the state 2, so the derivatives were computed after the change and are not left
  // over from the state 6.
  EXPECT_EQ(-2.0, dx[0]);
}

TEST_F(OlderLayer, SampledModelAnnouncesItsTimeEvents) {
  ASSERT_TRUE(instantiate());
  ASSERT_EQ(fmiOK, set(test_model::kParSampleInterval, 0.25));
  ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0, &info));
  ASSERT_EQ(fmiTrue, info.upcomingTimeEvent);
  EXPECT_EQ(0.25, info.nextEventTime);
  // Steps of 0.1 are cut short to land on each event: 0.1, 0.2, 0.25, 0.35 and so on. The events
  // at 0.25, 0.5, 0.75 and 1.0 make four, the one on the stop time included.
  const fmi1_test::RunResult run = fmi1_test::run(host.api, c, 2, 2, info, 0.0, 1.0, 0.1);
  EXPECT_EQ(fmiOK, run.status);
  EXPECT_EQ(4, run.timeEvents);
}

}  // namespace
