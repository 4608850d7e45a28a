// A unit carrying result generation, driven through the test host: with the
// instance's result flag set it writes its trajectory file by itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fmi_test_host.h"
#include "mat4_reader.h"
#include "model_instance.h"
#include "test_model.h"

namespace {

// Runs a unit that records its own trajectory through a full model-exchange simulation and checks
// the file it leaves behind. SetUp loads the unit, and run() creates the instance, sets its result
// flag and parameter, and takes it from t = 0 to t = 1. The instance stays alive after run() so
// that the tests can still inspect it. TearDown frees it, checks that no host allocation is left
// and deletes the file.
class ResultUnitTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host.load(RESULT_UNIT)) << host.loadError(); }

  void TearDown() override {
    // The instance has to go before the count below, since its own memory would otherwise show up
    // as live allocations.
    if (c != nullptr) host.api.fmi2FreeInstance(c);
    EXPECT_EQ(0, host.liveAllocations());
    std::remove(fileName().c_str());
  }

  // The slash is deliberate: the file name expected below has an underscore in its place. The
  // process id keeps parallel test processes from sharing a file.
  std::string instanceName() const { return "traj/" + std::to_string(::getpid()); }
  std::string fileName() const { return "traj_" + std::to_string(::getpid()) + "_internal.mat"; }

  double getReal(unsigned vr) {
    double value = -1;
    EXPECT_EQ(fmi2OK, host.api.fmi2GetReal(c, &vr, 1, &value));
    return value;
  }

  // Instantiates, sets k = 2, initialises at t = 0 and runs to t = 1.
  void run(bool resultFlag) {
    const std::string name = instanceName();
    c = host.api.fmi2Instantiate(name.c_str(), fmi2ModelExchange, TEST_MODEL_GUID, "", host.callbacks(), fmi2False,
                                 fmi2True);
    ASSERT_NE(nullptr, c);
    // Set between instantiation and initialisation, because the setup of the result file is
    // already expected to have happened when initialisation ends.
    static_cast<ModelInstance*>(c)->resultFlag = resultFlag ? 1 : 0;
    const unsigned k = test_model::kParK;
    const double two = 2.0;
    ASSERT_EQ(fmi2OK, host.api.fmi2SetReal(c, &k, 1, &two));
    ASSERT_EQ(fmi2OK, host.api.fmi2SetupExperiment(c, fmi2False, 0, 0.0, fmi2False, 0));
    ASSERT_EQ(fmi2OK, host.api.fmi2EnterInitializationMode(c));
    ASSERT_EQ(fmi2OK, host.api.fmi2ExitInitializationMode(c));
    // Setting up the result file leaves the host's values alone.
    EXPECT_EQ(2.0, getReal(test_model::kParK));
    EXPECT_EQ(1.0, getReal(test_model::kStateX));
    fmi_test::RunResult result = fmi_test::runModelExchange(host.api, c, test_model::kStates,
                                                            test_model::kIndicators, 0.0, 1.0, 0.125);
    ASSERT_EQ(fmi2OK, result.status);
    ASSERT_EQ(fmi2OK, host.api.fmi2Terminate(c));
  }

  fmi_test::Host host;
  fmi2Component c = nullptr;
};

TEST_F(ResultUnitTest, FlaggedInstanceWritesItsTrajectoryFile) {
  run(true);
  EXPECT_TRUE(host.has("Setting up result generation"));
  mat4::File file;
  std::string error;
  ASSERT_TRUE(mat4::read(fileName(), file, error)) << error;
  ASSERT_EQ(6u, file.matrices.size());
  EXPECT_EQ("Aclass", file.matrices[0].name);
  const mat4::Matrix* data = file.find("data_2");
  ASSERT_NE(nullptr, data);
  ASSERT_EQ(1, data->mrows);
  // Steps of 0.125 from 0 to 1 give 8 intervals, hence at least 9 stored points including the
  // start.
  ASSERT_GE(data->ncols, 9);
  EXPECT_EQ(0.0, data->at(0, 0));
  EXPECT_EQ(1.0, data->at(0, data->ncols - 1));
  // Row 0 holds the time. Equal neighbours are accepted, so one instant may be stored twice.
  for (int32_t j = 1; j < data->ncols; ++j) EXPECT_LE(data->at(0, j - 1), data->at(0, j)) << "row " << j;
  const mat4::Matrix* data1 = file.find("data_1");
  ASSERT_NE(nullptr, data1);
  EXPECT_EQ(0.0, data1->at(0, 0));
}

TEST_F(ResultUnitTest, InstanceWithoutTheFlagWritesNoFile) {
  run(false);
  EXPECT_EQ(nullptr, static_cast<ModelInstance*>(c)->resultBuffer);
  EXPECT_NE(0, ::access(fileName().c_str(), F_OK));
}

}  // namespace
