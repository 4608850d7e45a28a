// The sistola unit driven through the older FMI 1.0 Model Exchange layer: its
// exports, the steady-state start, the linear dynamics and its "dsres.mat".
// The layer's own checks are covered with linevo, which carries the same layer.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "fmi1_me_test_host.h"
#include "mat4_reader.h"
#include "scratch_directory.h"
#include "sistola_guid.h"
#include "state_space_reference.h"

namespace {

using fmi1_test::vr;
using fmi1_test::kAuxiliary;
using fmi1_test::kInput;
using fmi1_test::kOutput;
using fmi1_test::kParameter;

// Also the length handed over with the Vector3 buffer in states(), so it must stay equal to the
// size of that type.
constexpr size_t kStates = 3;

// Gives each test its own loaded unit and one live instance. A failed assertion in SetUp skips the
// test body but not TearDown, so c stays null until instantiation succeeds and TearDown checks it
// before freeing.
class Sistola : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.ready());
    ASSERT_TRUE(host.load(SISTOLA_UNIT, "sistola", true)) << host.loadError();
    c = host.instantiate("sistola", SISTOLA_GUID, true);
    ASSERT_NE(nullptr, c);
  }
  void TearDown() override {
    if (c != nullptr) host.api.fmiFreeModelInstance(c);
  }

  fmiStatus set(fmiValueReference ref, double value) { return host.api.fmiSetReal(c, &ref, 1, &value); }
  // Starts from NAN, which fails any comparison, so a read that writes nothing cannot pass for a
  // result.
  double get(fmiValueReference ref) {
    double value = NAN;
    EXPECT_EQ(fmiOK, host.api.fmiGetReal(c, &ref, 1, &value));
    return value;
  }
  state_space::Vector3 states() {
    state_space::Vector3 x{};
    EXPECT_EQ(fmiOK, host.api.fmiGetContinuousStates(c, x.data(), kStates));
    return x;
  }

  // Members are destroyed in reverse order, so the directory outlives the host declared after it.
  ScratchDirectory scratch;
  fmi1_test::Host host;
  fmiComponent c = nullptr;
  fmiEventInfo info{};
};

TEST(SistolaExports, ThePrefixedSetAndTheTimerCallback) {
  // The timer callback is the one export without the prefix. Comparing whole sets makes an extra
  // symbol fail as well as a missing one.
  std::set<std::string> expected = {"setTimerCounterCB"};
  for (const std::string& name : fmi1_test::exportNames()) expected.insert("sistola_" + name);
  EXPECT_EQ(expected, fmi_test::exportedSymbols(SISTOLA_UNIT));
}

TEST_F(Sistola, StartsInSteadyStateAndFollowsTheLinearSystem) {
  ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0, &info));
  for (double v : states()) EXPECT_EQ(0.0, v);
  EXPECT_EQ(0.0, get(vr(kOutput, 2, 1)));
  ASSERT_EQ(fmiOK, host.api.fmiTerminate(c));

  // The terminated instance is set and initialized again, this time with a nonzero input, so that
  // the steady state is no longer the trivial zero.
  ASSERT_EQ(fmiOK, set(vr(kParameter, 0), -1.0));
  ASSERT_EQ(fmiOK, set(vr(kInput, 0), 2.0));
  ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0, &info));
  // Must be given the same value as parameter 0 above, or reference and unit describe different
  // systems.
  const state_space::System system(-1.0);
  const state_space::Vector3 steady = system.steadyState({2.0, 0.0});
  const state_space::Vector3 x0 = states();
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(steady[i], x0[i], 1e-12);
  EXPECT_EQ(-600.0, get(vr(kAuxiliary, 0)));
  EXPECT_EQ(-600.0, get(vr(kAuxiliary, 35)));

  // Swapping the inputs from {2, 0} to {0, 1} after initialization takes the system out of its
  // steady state, so the run has a transient to follow from x0.
  ASSERT_EQ(fmiOK, set(vr(kInput, 0), 0.0));
  ASSERT_EQ(fmiOK, set(vr(kInput, 1), 1.0));
  const fmi1_test::RunResult run = fmi1_test::run(host.api, c, kStates, 0, info, 0.0, 0.05, 1e-5);
  ASSERT_EQ(fmiOK, run.status);
  const state_space::Vector3 exact = system.response(x0, {0.0, 1.0}, 0.05);
  // The allowance is 1% of the distance the state has moved: a change of 0.2 may be off by 0.002.
  // The 1e-9 keeps it above zero for a state that hardly moves.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(exact[i], run.states[i], 0.01 * fabs(exact[i] - x0[i]) + 1e-9) << i;
  // Computed from the states the run reached, not from the exact ones, so the integration error
  // drops out and 1e-9 is enough.
  const state_space::Vector3 y = system.outputs({run.states[0], run.states[1], run.states[2]}, {0.0, 1.0});
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(y[i], get(vr(kOutput, static_cast<unsigned>(i), 1)), 1e-9);
}

TEST_F(Sistola, ResultFileLayout) {
  ASSERT_EQ(fmiOK, host.api.fmiInitialize(c, fmiFalse, 0, &info));
  // Four steps of 1e-3 plus the start give the five columns of data_2 checked at the end.
  ASSERT_EQ(fmiOK, fmi1_test::run(host.api, c, kStates, 0, info, 0.0, 0.004, 1e-3).status);
  ASSERT_EQ(fmiOK, host.api.fmiTerminate(c));
  mat4::File file;
  std::string error;
  ASSERT_TRUE(mat4::read("dsres.mat", file, error)) << error;
  std::vector<std::string> names = file.find("name")->columnTexts();
  ASSERT_EQ(89u, names.size());
  // Strips the padding of blanks and NULs. The explicit length 2 keeps the NUL in the set; a text
  // that is all padding gives npos + 1 = 0 and becomes empty.
  for (std::string& s : names) s.erase(s.find_last_not_of(std::string(" \0", 2)) + 1);
  const mat4::Matrix& dataInfo = *file.find("dataInfo");
  // data_2 columns: time, the state and derivative pairs, u[1], u[2], y[1] .. y[3].
  const char* const varying[] = {"stateSpace.x[1]", "stateSpace.der(x[1])", "stateSpace.x[2]",
                                 "stateSpace.der(x[2])", "stateSpace.x[3]", "stateSpace.der(x[3])",
                                 "u[1]", "u[2]", "y[1]", "y[2]", "y[3]"};
  for (int k = 0; k < 11; ++k) {
    const int32_t i = static_cast<int32_t>(std::find(names.begin(), names.end(), varying[k]) - names.begin());
    // A name that is not found gives 89, which stops the test before dataInfo is indexed with it.
    ASSERT_LT(i, 89) << varying[k];
    EXPECT_EQ(2.0, dataInfo.at(0, i)) << varying[k];
    // Row numbers in dataInfo count from 1 and time takes the first, so stateSpace.x[1] (k = 0) is
    // in row 2 and y[3] (k = 10) in row 12.
    EXPECT_EQ(k + 2.0, dataInfo.at(1, i)) << varying[k];
  }
  const int32_t alias =
      static_cast<int32_t>(std::find(names.begin(), names.end(), "stateSpace.y[2]") - names.begin());
  // The alias has no row of its own: it points to that of y[2], where k = 9 gives 11.
  EXPECT_EQ(11.0, dataInfo.at(1, alias));
  std::vector<std::string> descriptions = file.find("description")->columnTexts();
  ASSERT_EQ(89u, descriptions.size());
  for (std::string& s : descriptions) s.erase(s.find_last_not_of(std::string(" \0", 2)) + 1);
  // One index serves names, descriptions and the columns of dataInfo, as all three list the
  // variables in the same order.
  const auto at = [&](const char* name) {
    return static_cast<int32_t>(std::find(names.begin(), names.end(), name) - names.begin());
  };
  EXPECT_EQ("Time in seconds", descriptions[0]);
  EXPECT_EQ("State vector", descriptions[static_cast<size_t>(at("stateSpace.x[2]"))]);
  EXPECT_EQ("Number of outputs", descriptions[static_cast<size_t>(at("stateSpace.nout"))]);
  EXPECT_EQ("", descriptions[static_cast<size_t>(at("y[3]"))]);
  const mat4::Matrix& data1 = *file.find("data_1");
  ASSERT_EQ(73, data1.mrows);
  ASSERT_EQ(2, data1.ncols);
  const int32_t c32 = at("C[3, 2]");
  EXPECT_EQ(1.0, dataInfo.at(0, c32));
  // The stored row counts from 1 and at() from 0, hence the - 1. A constant holds the same value
  // in both columns of data_1.
  EXPECT_EQ(12.5, data1.at(static_cast<int32_t>(dataInfo.at(1, c32)) - 1, 0));
  EXPECT_EQ(12.5, data1.at(static_cast<int32_t>(dataInfo.at(1, c32)) - 1, 1));
  const int32_t a11 = at("A[1, 1]");
  EXPECT_EQ(-700.0, data1.at(static_cast<int32_t>(dataInfo.at(1, a11)) - 1, 0));
  const mat4::Matrix& data2 = *file.find("data_2");
  EXPECT_EQ(12, data2.mrows);
  ASSERT_EQ(5, data2.ncols);
  // The first row is time, so column 3 should hold 0.003.
  for (int32_t j = 0; j < 5; ++j) EXPECT_NEAR(j * 1e-3, data2.at(0, j), 1e-9);
}

}  // namespace
