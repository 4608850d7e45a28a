// The diode pairs of raddrin called in-process, and the unit's runtime
// generation: event logging, shorter steps, the bound on the fixed-point
// iteration and the relation log in the "C" locale.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "fmi1_me_instance.h"
#include "raddrin_guid.h"
#include "raddrin_model.h"
#include "runtime_generation.h"

namespace {

constexpr int block(int diode) { return 41 + 11 * (diode - 1); }

// A pair whose modes alternate at every solve: R = -1, G = 1, no knee
// voltage, DC voltage -1 and no phase current.
class DiodePairs : public ::testing::Test {
 protected:
  void SetUp() override {
    RuntimeGeneration = {0, 0, 0, 1};  // as the unit's layer sets it
    resetworkarrays_();
    for (int d : {4, 1}) {
      w[block(d) + raddrin::kR] = -1;
      w[block(d) + raddrin::kG] = 1;
      w[block(d) + raddrin::kKnee] = 0;
    }
    x[2] = x[3] = -0.5;
    ::eventCall = 1;
    ::initialCall = 1;
    ::eventFlag = 0;
    ::restartIteration = 1;
    intinfo[kIntInfoParameterCount] = 1;
    raddrin::mixedSystemFailure = 0;
  }
  void TearDown() override {
    ::eventCall = 0;
    ::initialCall = 0;
  }

  std::string pair(int flags) {
    intinfo[kIntInfoFlags] = flags;
    int QiErr = 0;
    testing::internal::CaptureStdout();
    passed = raddrin::DiodePair(1, x, y, w, crossings, intinfo, &QiErr);
    qiErr = QiErr;
    return testing::internal::GetCapturedStdout();
  }

  double x[4] = {0, 0, 0, 0};
  double y[8] = {};
  double w[117] = {};
  double crossings[12] = {};
  IntInfoBlock intinfo[kIntInfoSize] = {};
  bool passed = false;
  int qiErr = -1;
};

TEST_F(DiodePairs, ModesThatNeverSettleStopAfterThirteenSolvesAndTheCallGoesOn) {
  const std::string printed = pair(0);
  EXPECT_TRUE(passed);
  EXPECT_EQ(0, qiErr);
  EXPECT_NE(std::string::npos, printed.find("Fix point iteration did not converge at time : 0\n")) << printed;
  EXPECT_EQ(std::string::npos, printed.find("Shorter attempt")) << printed;
}

TEST_F(DiodePairs, SuppressedMessagesHideTheNonConvergence) {
  EXPECT_EQ("", pair(kFlagNoMessages));
  EXPECT_TRUE(passed);
}

TEST_F(DiodePairs, EventLoggingShowsRelationsModesAndShorterSteps) {
  ::initialCall = 0;
  const std::string printed = pair(kFlagVerbose);
  // First solve: both curve parameters at -0.5, both diodes block.
  EXPECT_NE(std::string::npos, printed.find("Expression IdealDiode4.s < 0 became true ( (IdealDiode4.s)-(0) = -0.5 )"))
      << printed;
  EXPECT_NE(std::string::npos, printed.find("  Variable IdealDiode4.off = 1 at time 0")) << printed;
  EXPECT_NE(std::string::npos, printed.find("  Variable IdealDiode1.off = 1 at time 0")) << printed;
  // Second solve: both at +0.5, a sign change half-way: the step becomes 0.501.
  EXPECT_NE(std::string::npos, printed.find("Shorter attempt for mixed equation system 0.501\n")) << printed;
  EXPECT_TRUE(passed);
  EXPECT_EQ(1, ::eventFlag);  // the relations changed: the driver evaluates again
}

TEST_F(DiodePairs, JacobianEvaluationsKeepTheModes) {
  intinfo[kIntInfoJacobian] = 1;
  pair(0);
  EXPECT_TRUE(passed);
  EXPECT_EQ(0.0, w[block(4) + raddrin::kOff]);
  EXPECT_EQ(0.0, w[block(1) + raddrin::kOff]);
  EXPECT_NEAR(-0.5, w[block(4) + raddrin::kS], 1e-12);
}

TEST_F(DiodePairs, OutsideEventsOnlyTheIndicatorsFollow) {
  ::eventCall = 0;
  ::initialCall = 0;
  pair(0);
  EXPECT_TRUE(passed);
  EXPECT_EQ(0.0, w[block(4) + raddrin::kOff]);
  EXPECT_NEAR(-0.5, crossings[0] + raddrin::relationOffset[1], 1e-12);
  EXPECT_EQ(crossings[0], crossings[1]);
}

void sQuietLogger(fmiComponent, fmiString, fmiStatus, fmiString, fmiString, ...) {}
void* sAllocate(size_t n, size_t size) { return calloc(n, size); }

// The unit's instantiation sets the runtime of its generation: "C" locale
// for relation logs, no initialization homotopy.
TEST(RaddrinGeneration, InstantiationSelectsTheOldestRuntime) {
  RuntimeGeneration = {1, 1, 1, 0};
  const fmi1_me::Callbacks callbacks = {sQuietLogger, sAllocate, free, nullptr};
  fmi1_me::Instance* instance =
      fmi1_me::fmiInstantiateModel("r", RADDRIN_GUID, callbacks, fmiFalse, fmi1_me::kGeneration2011);
  ASSERT_NE(nullptr, instance);
  EXPECT_EQ(0, RuntimeGeneration.processLocale);
  EXPECT_EQ(0, RuntimeGeneration.homotopy);
  EXPECT_EQ(0, RuntimeGeneration.doubleHashes);
  EXPECT_EQ(1, RuntimeGeneration.printMessages);
  fmi1_me::fmiFreeModelInstance(instance);
}

}  // namespace
