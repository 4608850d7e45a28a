// The coupled-clutches model built as an FMI 1.0 unit (prefix gemello_fmi1)
// and driven by the FMI 1.0 test host: its exports, model exchange and
// co-simulation, and agreement with the FMI 2.0 unit gemello.
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "fmi1_test_host.h"
#include "fmi_test_host.h"
#include "gemello_guid.h"

namespace {

// Runs the same 1.5 s simulation through the unit's FMI 1.0 entry points, once as a slave and once
// with an integrator written in the test, and compares the eight continuous states with a
// reference run. The reference comes from a second host that steps the FMI 2.0 unit and returns
// one state vector per requested time. The fixture owns the host and the component, and its
// tear-down frees the component and then checks that the host's allocation count is back to zero.
const char* const kGuid = GEMELLO_GUID;
const char* const kPrefix = "gemello_fmi1";
constexpr size_t kStates = 8;
constexpr size_t kIndicators = 54;
constexpr double kStop = 1.5;

// States of the FMI 2.0 unit in co-simulation at the given times.
std::vector<std::vector<double>> sFmi2CoSimulation(const std::vector<double>& aTimes, double aStep) {
  std::vector<std::vector<double>> states;
  fmi_test::Host host;
  EXPECT_TRUE(host.load(GEMELLO_UNIT)) << host.loadError();
  fmi2Component c =
      host.api.fmi2Instantiate("fmi2", fmi2CoSimulation, kGuid, "", host.callbacks(), fmi2False, fmi2False);
  EXPECT_NE(c, nullptr);
  // EXPECT does not leave the function, so this return keeps a null component out of the calls
  // below. The caller's size check then stops the test before it indexes the empty result.
  if (c == nullptr) return states;
  EXPECT_EQ(host.api.fmi2SetupExperiment(c, fmi2True, 1e-5, 0.0, fmi2True, kStop), fmi2OK);
  EXPECT_EQ(host.api.fmi2EnterInitializationMode(c), fmi2OK);
  EXPECT_EQ(host.api.fmi2ExitInitializationMode(c), fmi2OK);
  double t = 0.0;
  for (double target : aTimes) {
    // The clock carries on from one target to the next, so the times must ascend. The 1e-12 margin
    // absorbs the rounding of repeated additions, which could otherwise add a step after the
    // target.
    while (t < target - 1e-12) {
      EXPECT_EQ(host.api.fmi2DoStep(c, t, aStep, fmi2True), fmi2OK);
      t += aStep;
    }
    std::vector<double> x(kStates);
    EXPECT_EQ(host.api.fmi2GetContinuousStates(c, x.data(), kStates), fmi2OK);
    states.push_back(x);
  }
  host.api.fmi2Terminate(c);
  host.api.fmi2FreeInstance(c);
  return states;
}

class GemelloFmi1 : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host.load(GEMELLO_FMI1_UNIT, kPrefix)) << host.loadError(); }
  void TearDown() override {
    // This is the model exchange free function, so a test that made a slave must free it itself
    // and reset c to null.
    if (c != nullptr) host.api.fmiFreeModelInstance(c);
    c = nullptr;
    EXPECT_EQ(host.liveAllocations(), 0);
  }

  std::vector<double> states() {
    std::vector<double> x(kStates);
    EXPECT_EQ(host.api.fmiGetContinuousStates(c, x.data(), kStates), fmiOK);
    return x;
  }

  fmi1_test::Host host;
  fmiComponent c = nullptr;
};

TEST_F(GemelloFmi1, ExportsExactlyThePrefixedFunctionsAndTheTimerCallback) {
  std::set<std::string> expected = {"setTimerCounterCB"};
  for (const std::string& name : fmi1_test::functionNames()) expected.insert(std::string(kPrefix) + "_" + name);
  // One callback plus 39 prefixed names; the count catches a change in the host's own name list.
  EXPECT_EQ(expected.size(), 40u);
  EXPECT_EQ(fmi_test::exportedSymbols(GEMELLO_FMI1_UNIT), expected);
  EXPECT_STREQ(host.api.fmiGetVersion(), "1.0");
  EXPECT_STREQ(host.api.fmiGetTypesPlatform(), "standard32");
  EXPECT_STREQ(host.api.fmiGetModelTypesPlatform(), "standard32");
}

// Co-simulation with 1 ms steps agrees with the FMI 2.0 unit at the same
// tolerance (both use the runtime's integrator).
TEST_F(GemelloFmi1, CoSimulationAgreesWithTheFmi2Unit) {
  const std::vector<double> times = {0.5, 1.0, kStop};
  const double step = 0.001;
  const std::vector<std::vector<double>> reference = sFmi2CoSimulation(times, step);
  ASSERT_EQ(reference.size(), times.size());

  c = host.api.fmiInstantiateSlave("fmi1", kGuid, "", "", 0.0, fmiFalse, fmiFalse, host.slaveCallbacks(), fmiFalse);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(host.api.fmiInitializeSlave(c, 0.0, fmiTrue, kStop), fmiOK);
  double t = 0.0;
  for (size_t k = 0; k < times.size(); ++k) {
    while (t < times[k] - 1e-12) {
      ASSERT_EQ(host.api.fmiDoStep(c, t, step, fmiTrue), fmiOK) << t;
      t += step;
    }
    const std::vector<double> x = states();
    // The tolerance mixes absolute and relative parts: a state of 10 may differ by 1.1e-3, one
    // near zero by about 1e-4.
    for (size_t i = 0; i < kStates; ++i)
      EXPECT_NEAR(x[i], reference[k][i], 1e-4 * (1.0 + fabs(reference[k][i]))) << "t " << times[k] << " state " << i;
  }
  fmiReal last = 0.0;
  ASSERT_EQ(host.api.fmiGetRealStatus(c, fmiLastSuccessfulTime, &last), fmiOK);
  EXPECT_NEAR(last, kStop, 1e-9);
  EXPECT_EQ(host.api.fmiTerminateSlave(c), fmiOK);
  host.api.fmiFreeSlaveInstance(c);
  c = nullptr;
}

// Model exchange driven with Heun steps, events found by the indicators and
// handled by event updates; the end states agree with the FMI 2.0 unit.
TEST_F(GemelloFmi1, ModelExchangeAgreesWithTheFmi2Unit) {
  const std::vector<std::vector<double>> reference = sFmi2CoSimulation({kStop}, 0.01);
  ASSERT_EQ(reference.size(), 1u);

  c = host.api.fmiInstantiateModel("fmi1", kGuid, host.callbacks(), fmiFalse);
  ASSERT_NE(c, nullptr);
  fmiEventInfo info{};
  ASSERT_EQ(host.api.fmiInitialize(c, fmiFalse, 0.0, &info), fmiOK);
  const fmi1_test::Api& fmi = host.api;
  std::vector<double> x = states(), k1(kStates), k2(kStates), xp(kStates), z(kIndicators), zNew(kIndicators);
  ASSERT_EQ(fmi.fmiGetEventIndicators(c, z.data(), kIndicators), fmiOK);
  const double h = 1e-4;
  double t = 0.0;
  int events = 0;
  while (t < kStop - 1e-12) {
    double tNext = std::min(t + h, kStop);
    // The 1e-13 margin pulls an event lying just past the step end into this step, instead of
    // leaving a sliver of a step for the next round.
    const bool timeEvent = info.upcomingTimeEvent && info.nextEventTime <= tNext + 1e-13;
    if (timeEvent) tNext = info.nextEventTime;
    const double dt = tNext - t;
    ASSERT_EQ(fmi.fmiGetDerivatives(c, k1.data(), kStates), fmiOK);
    for (size_t i = 0; i < kStates; ++i) xp[i] = x[i] + dt * k1[i];
    // Time and predicted states are both set before the second slope is read, so k2 belongs to the
    // end of the step.
    fmi.fmiSetTime(c, tNext);
    fmi.fmiSetContinuousStates(c, xp.data(), kStates);
    ASSERT_EQ(fmi.fmiGetDerivatives(c, k2.data(), kStates), fmiOK);
    for (size_t i = 0; i < kStates; ++i) x[i] += dt * 0.5 * (k1[i] + k2[i]);
    t = tNext;
    fmi.fmiSetContinuousStates(c, x.data(), kStates);
    ASSERT_EQ(fmi.fmiGetEventIndicators(c, zNew.data(), kIndicators), fmiOK);
    // Zero counts as not positive. The crossing is not searched for inside the step, so an event
    // is placed up to 1e-4 s late.
    bool stateEvent = false;
    for (size_t i = 0; i < kIndicators; ++i)
      if ((z[i] > 0) != (zNew[i] > 0)) stateEvent = true;
    fmiBoolean stepEvent = fmiFalse;
    ASSERT_EQ(fmi.fmiCompletedIntegratorStep(c, &stepEvent), fmiOK);
    if (timeEvent || stateEvent || stepEvent) {
      ++events;
      // With intermediate results switched off, one call runs the whole event iteration, hence the
      // convergence check below.
      ASSERT_EQ(fmi.fmiEventUpdate(c, fmiFalse, &info), fmiOK);
      EXPECT_TRUE(info.iterationConverged);
      EXPECT_TRUE(info.stateValuesChanged);
      ASSERT_FALSE(info.terminateSimulation);
      x = states();
      // The indicators are read again after the event; otherwise the jump it caused would look
      // like a new crossing in the next step.
      ASSERT_EQ(fmi.fmiGetEventIndicators(c, zNew.data(), kIndicators), fmiOK);
    }
    z = zNew;
  }
  EXPECT_GT(events, 2);
  // This bound is wider than in co-simulation, since events are located only to a step.
  for (size_t i = 0; i < kStates; ++i)
    EXPECT_NEAR(x[i], reference[0][i], 2e-3 * (1.0 + fabs(reference[0][i]))) << "state " << i;
  EXPECT_EQ(fmi.fmiTerminate(c), fmiOK);
}

}  // namespace
