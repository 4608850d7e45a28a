// Co-simulation driven in orders and with values a careless host uses:
// refused calls change nothing and return, states set during initialization
// are integrated from, time events scheduled inside a step are met, the
// statistics cover the whole run and recoverable failures are discards.
#include <math.h>
#include <stdlib.h>

#include <string>

#include "cosim_test_fixture.h"
#include "watchdog.h"

using namespace cosim_test;

namespace {

long sStatistic(const fmi_test::Host &aHost, const std::string &aName) {
  for (const fmi_test::LogRecord &r : aHost.log) {
    size_t at = r.message.find(aName);
    if (r.message.find("Sundials CVode Statistics") != 0 || at == std::string::npos) continue;
    return atol(r.message.c_str() + r.message.find(": ", at) + 2);
  }
  return -1;
}

// Model-exchange calls move a co-simulation instance out of stepping; the
// step is then refused at once instead of retrying forever.
TEST_F(CosimTest, StepOutsideSteppingIsRefusedAndReturns) {
  start();
  ASSERT_EQ(fmi2OK, doStep(0.0, 0.01));
  ASSERT_EQ(fmi2OK, host.api.fmi2EnterEventMode(c));
  const int result = test_watchdog::runLimited(20.0, [&] { return static_cast<int>(doStep(0.01, 0.01)); });
  EXPECT_EQ(static_cast<int>(fmi2Warning), result);
  host.clearLog();
  EXPECT_EQ(fmi2Warning, doStep(0.01, 0.01));
  EXPECT_TRUE(host.hasWith("fmiDoStep: not allowed in this state", fmi2Warning));
  EXPECT_EQ(1u, host.log.size());
  EXPECT_EQ(0.01, time());
}

TEST_F(CosimTest, RefusedInitializationAndSetUpLeaveAStepInstanceRunning) {
  start();
  ASSERT_EQ(fmi2OK, doStep(0.0, 0.5));
  host.clearLog();
  EXPECT_EQ(fmi2Warning, host.api.fmi2EnterInitializationMode(c));
  EXPECT_TRUE(host.has("model cannot be initialized in current state(5)"));
  EXPECT_EQ(0.5, time());
  EXPECT_EQ(fmi2Warning, host.api.fmi2SetupExperiment(c, fmi2True, 1e-6, 0.0, fmi2False, 0.0));
  EXPECT_TRUE(host.hasWith("fmi2SetupExperiment: only allowed before fmi2EnterInitializationMode, ignoring call",
                           fmi2Warning));
  EXPECT_EQ(0.5, time());
  ASSERT_EQ(fmi2OK, doStep(0.5, 0.5));
  EXPECT_NEAR(exp(-1.0), getReal(kVrX), 1e-5);
}

// The host in initialization mode, or the model's initial equations at its
// end, may change the states that the integrator took at the entry.
TEST_F(CosimTest, StatesSetDuringInitializationAreIntegratedFrom) {
  ASSERT_NE(nullptr, instantiate());
  ASSERT_EQ(fmi2OK, host.api.fmi2SetupExperiment(c, fmi2True, 1e-6, 0.0, fmi2False, 0.0));
  ASSERT_EQ(fmi2OK, host.api.fmi2EnterInitializationMode(c));
  setReal(kVrX, 2.0);
  ASSERT_EQ(fmi2OK, host.api.fmi2ExitInitializationMode(c));
  ASSERT_EQ(fmi2OK, doStep(0.0, 1.0));
  EXPECT_NEAR(2.0 * exp(-1.0), getReal(kVrX), 1e-5);
}

TEST_F(CosimTest, StatesSetByTheEndOfInitializationAreIntegratedFrom) {
  start({{kCosimExitState, 3.0}});
  EXPECT_EQ(3.0, getReal(kVrX));
  ASSERT_EQ(fmi2OK, doStep(0.0, 1.0));
  EXPECT_NEAR(3.0 * exp(-1.0), getReal(kVrX), 1e-5);
}

// x = exp(-t) falls below 0.5 at ln 2; that event schedules a time event 0.01
// later, inside the same communication step.
TEST_F(CosimTest, TimeEventScheduledInsideAStepIsMet) {
  start({{kCosimLevel, 0.5}, {kCosimEventDelay, 0.01}});
  ASSERT_EQ(fmi2OK, doStep(0.0, 1.0));
  const double stateEvent = getReal(auxiliary(kCosimStateEventTime));
  EXPECT_NEAR(log(2.0), stateEvent, 1e-5);
  EXPECT_NEAR(stateEvent + 0.01, getReal(auxiliary(kCosimDelayedTime)), 1e-12);
  EXPECT_NEAR(exp(-1.0), getReal(kVrX), 1e-5);
}

// Every event restarts CVODE, whose own counters start again at zero; the
// report adds up all segments, so each internal step shows its iterations
// and root evaluations.
TEST_F(CosimTest, StatisticsCoverEverySegmentOfTheRun) {
  start({{kCosimSampleStart, 0.05}, {kCosimSampleInterval, 0.05}});
  for (int k = 0; k < 10; ++k) ASSERT_EQ(fmi2OK, doStep(k * 0.1, 0.1));
  ASSERT_EQ(19.0, getReal(auxiliary(kCosimSampleCount)));
  host.clearLog();
  ASSERT_EQ(fmi2OK, host.api.fmi2Terminate(c));
  const long steps = sStatistic(host, "Number of internal steps");
  ASSERT_GT(steps, 40);
  EXPECT_GE(sStatistic(host, "Number of non-linear iterations"), steps);
  EXPECT_GE(sStatistic(host, "Number of g function evaluations"), steps);
  EXPECT_GE(sStatistic(host, "Number of Jacobian-evaluations (direct)"), 20);
}

TEST_F(CosimTest, RecoverableRightHandSideFailureIsADiscard) {
  start({{kCosimFailAt, 0.25}, {kCosimFailKind, 1.0}});
  ASSERT_EQ(fmi2OK, doStep(0.0, 0.2));
  host.clearLog();
  EXPECT_EQ(fmi2Error, doStep(0.2, 0.2));
  EXPECT_TRUE(host.hasWith("fmiGetDerivatives: dsblock_ failed, QiErr = 1", fmi2Discard));
  EXPECT_FALSE(host.hasWith("fmiGetDerivatives: dsblock_ failed, QiErr = 1", fmi2Error));
}

}  // namespace
