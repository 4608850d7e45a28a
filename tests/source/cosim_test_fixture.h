// Fixture for co-simulation tests: the co-simulation test model unit driven
// through the test host.
#ifndef TESTS_SOURCE_COSIM_TEST_FIXTURE_H
#define TESTS_SOURCE_COSIM_TEST_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <utility>
#include <vector>

#include "cosim_test_model.h"
#include "fmi_test_host.h"

namespace cosim_test {

// The kind sits above bit 24 and the index below it, so kVrZ is (2 << 24) | 1 = 33554433.
constexpr unsigned kVrX = COSIM_VR(2, kCosimX);
constexpr unsigned kVrZ = COSIM_VR(2, kCosimZ);
constexpr unsigned kVrU = COSIM_VR(5, 0);
constexpr unsigned kVrOutX = COSIM_VR(4, 0);
constexpr unsigned kVrOutU = COSIM_VR(4, 1);
constexpr unsigned kVrString = COSIM_VR(8, 0);
constexpr unsigned parameter(CosimTestParameter p) { return COSIM_VR(1, p); }
constexpr unsigned auxiliary(CosimTestAuxiliary a) { return COSIM_VR(6, a); }

}  // namespace cosim_test

class CosimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The model calls getenv again in its size queries and equations, so a variant left over from
    // another test would change its state count. A test that wants a variant sets it after SetUp
    // and keeps it set while the instance lives.
    unsetenv("COSIM_TEST_MODE");
    ASSERT_TRUE(host.load(COSIM_TEST_UNIT)) << host.loadError();
  }

  void TearDown() override {
    // The instance has to go before the allocation count is taken, since its own memory would
    // otherwise be reported as a leak.
    if (c != nullptr) host.api.fmi2FreeInstance(c);
    c = nullptr;
    EXPECT_EQ(0, host.liveAllocations());
    unsetenv("COSIM_TEST_MODE");
  }

  fmi2Component instantiate(fmi2Type type = fmi2CoSimulation) {
    c = host.api.fmi2Instantiate("cosim", type, COSIM_TEST_GUID, "", host.callbacks(), fmi2False, fmi2True);
    return c;
  }

  // Instantiates, sets the parameters and initializes; the instance is then stepping at t = 0.
  void start(const std::vector<std::pair<CosimTestParameter, double>> &aParameters = {}, double aTolerance = 1e-6,
             bool aStopTimeDefined = false, double aStopTime = 0.0, fmi2Type aType = fmi2CoSimulation) {
    ASSERT_NE(nullptr, instantiate(aType));
    ASSERT_EQ(fmi2OK, host.api.fmi2SetupExperiment(c, fmi2True, aTolerance, 0.0, aStopTimeDefined, aStopTime));
    // Parameters go in before initialization because the model's initial call copies some of them,
    // such as kCosimSampleStart, into its auxiliaries. A later change of that start time would not
    // move the first sample.
    for (const auto &p : aParameters) setReal(cosim_test::parameter(p.first), p.second);
    ASSERT_EQ(fmi2OK, host.api.fmi2EnterInitializationMode(c));
    ASSERT_EQ(fmi2OK, host.api.fmi2ExitInitializationMode(c));
  }

  void setReal(unsigned aVr, double aValue) { ASSERT_EQ(fmi2OK, host.api.fmi2SetReal(c, &aVr, 1, &aValue)); }

  double getReal(unsigned aVr) {
    // The odd start value keeps a failed read from passing as a plausible result. ASSERT cannot be
    // used here, as it needs a void function.
    double value = -12345.0;
    EXPECT_EQ(fmi2OK, host.api.fmi2GetReal(c, &aVr, 1, &value));
    return value;
  }

  double time() {
    double t = -1.0;
    EXPECT_EQ(fmi2OK, host.api.fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &t));
    return t;
  }

  fmi2Status doStep(double aPoint, double aSize) { return host.api.fmi2DoStep(c, aPoint, aSize, fmi2True); }

  // Steps of h from the current time up to t (within rounding).
  void stepTo(double aT, double aH) {
    while (time() < aT - 1e-12) ASSERT_EQ(fmi2OK, doStep(time(), aH));
  }

  fmi_test::Host host;
  fmi2Component c = nullptr;
};

#endif
