// Fixture for tests of the FMI 1.0 layer: the co-simulation test model built
// as the FMI 1.0 unit cosim_fmi1, driven through the FMI 1.0 test host.
#ifndef TESTS_SOURCE_FMI1_TEST_FIXTURE_H
#define TESTS_SOURCE_FMI1_TEST_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <utility>
#include <vector>

#include "cosim_test_model.h"
#include "fmi1_instance.h"
#include "fmi1_test_host.h"

// Loads the unit anew for each test and keeps one instance in c, made by either model() or
// slave(). Both overwrite c without freeing it, so an earlier instance must be freed first.
// TearDown frees the remaining one and then requires that the host's allocation count is back to
// zero.
class Fmi1Test : public ::testing::Test {
 protected:
  static constexpr unsigned kVrX = COSIM_VR(2, kCosimX);
  static constexpr unsigned kVrU = COSIM_VR(5, 0);
  static constexpr unsigned kVrOutX = COSIM_VR(4, 0);
  static constexpr unsigned parameter(CosimTestParameter p) { return COSIM_VR(1, p); }
  static constexpr unsigned auxiliary(CosimTestAuxiliary a) { return COSIM_VR(6, a); }

  void SetUp() override {
    // A value inherited from the environment must not change how the test model behaves.
    unsetenv("COSIM_TEST_MODE");
    ASSERT_TRUE(host.load(COSIM_FMI1_UNIT, "cosim_fmi1")) << host.loadError();
  }

  void TearDown() override {
    // The model export frees slaves as well.
    if (c != nullptr) host.api.fmiFreeModelInstance(c);
    c = nullptr;
    EXPECT_EQ(0, host.liveAllocations());
  }

  fmiComponent model(bool logging = true) {
    c = host.api.fmiInstantiateModel("fmi1", COSIM_TEST_GUID, host.callbacks(), logging);
    return c;
  }

  fmiComponent slave(bool logging = true) {
    c = host.api.fmiInstantiateSlave("fmi1", COSIM_TEST_GUID, "", "", 0.0, fmiFalse, fmiFalse, host.slaveCallbacks(),
                                     logging);
    return c;
  }

  // A slave with the parameters set, initialized at t = 0.
  void startSlave(const std::vector<std::pair<CosimTestParameter, double>>& aParameters = {},
                  bool aStopTimeDefined = false, double aStopTime = 0.0) {
    ASSERT_NE(nullptr, slave());
    // Parameters go in between instantiation and initialization, so they already apply at t = 0.
    for (const auto& p : aParameters) setReal(parameter(p.first), p.second);
    ASSERT_EQ(fmiOK, host.api.fmiInitializeSlave(c, 0.0, aStopTimeDefined, aStopTime));
  }

  // A failed assertion leaves only this helper; the calling test continues.
  void setReal(unsigned aVr, double aValue) { ASSERT_EQ(fmiOK, host.api.fmiSetReal(c, &aVr, 1, &aValue)); }

  double getReal(unsigned aVr) {
    // Returned unchanged if the read fails, which makes the failure easy to recognize.
    double value = -12345.0;
    EXPECT_EQ(fmiOK, host.api.fmiGetReal(c, &aVr, 1, &value));
    return value;
  }

  double time() {
    double t = -1.0;
    EXPECT_EQ(fmiOK, host.api.fmiGetRealStatus(c, fmiLastSuccessfulTime, &t));
    return t;
  }

  // Needs a non-null c.
  ModelInstance* core() const { return &static_cast<Fmi1Instance*>(c)->core; }
  // The state number FMI 1.0 knows: 0, 2 or 3.
  int state() const {
    // Every state other than instantiated and terminated counts as 2.
    if (core()->state == kStateInstantiated) return 0;
    return core()->state == kStateTerminated ? 3 : 2;
  }

  fmi1_test::Host host;
  fmiComponent c = nullptr;
};

#endif
