// Fixture for tests that drive the test model unit through the test host.
#ifndef TESTS_SOURCE_FMI2_TEST_FIXTURE_H
#define TESTS_SOURCE_FMI2_TEST_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include "fmi_test_host.h"
#include "model_instance.h"
#include "test_model.h"

// Gives each test its own loaded model unit and at most one tracked instance. The instance handle
// is shared by the helpers: instantiate() sets it, the others use it, and TearDown releases it and
// then checks that the unit returned all its memory.
class Fmi2UnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable belongs to the whole process, so a mode left by an earlier test would change
    // this model's behaviour.
    unsetenv("TEST_MODEL_MODE");
    ASSERT_TRUE(host.load(TEST_MODEL_UNIT)) << host.loadError();
  }

  void TearDown() override {
    if (c != nullptr) host.api.fmi2FreeInstance(c);
    c = nullptr;
    EXPECT_EQ(host.liveAllocations(), 0);
    unsetenv("TEST_MODEL_MODE");
  }

  fmi2Component instantiate(fmi2Type type = fmi2ModelExchange, bool logging = true, const char* name = "inst") {
    c = host.api.fmi2Instantiate(name, type, TEST_MODEL_GUID, "", host.callbacks(), fmi2False, logging);
    return c;
  }

  ModelInstance* instance() const { return static_cast<ModelInstance*>(c); }

  void setParameter(unsigned vr, double value) {
    ASSERT_EQ(host.api.fmi2SetReal(c, &vr, 1, &value), fmi2OK);
  }

  double getReal(unsigned vr) {
    // A value the tests do not expect makes a get that stored nothing stand out.
    double value = -12345;
    EXPECT_EQ(host.api.fmi2GetReal(c, &vr, 1, &value), fmi2OK);
    return value;
  }

  // Instantiates (model exchange) and brings the instance to event mode.
  void initialize(double startTime = 0) {
    // An existing instance is kept, so a test can instantiate and set values first.
    if (c == nullptr) {
      ASSERT_NE(instantiate(), nullptr);
    }
    ASSERT_EQ(host.api.fmi2SetupExperiment(c, fmi2False, 0, startTime, fmi2False, 0), fmi2OK);
    ASSERT_EQ(host.api.fmi2EnterInitializationMode(c), fmi2OK);
    ASSERT_EQ(host.api.fmi2ExitInitializationMode(c), fmi2OK);
  }

  fmi_test::Host host;
  fmi2Component c = nullptr;
};

#endif
