// The rectifier's routines linked into the test program: the linear systems
// are factored only at initialization, events and parameter changes (every
// SolveLinearSystem call is counted through --wrap), the string store, the
// active power function and the history of start values.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "linear_solver.h"
#include "ponteva_guid.h"
#include "ponteva_model.h"
#include "ponteva_rectifier.h"

using namespace ponteva_test;

// The unit's exports, compiled into this program.
#define PONTEVA_DECLARE(name) std::remove_pointer_t<decltype(fmi1_test::Api::name)> ponteva_##name;
extern "C" {
PONTEVA_DECLARE(fmiInstantiateModel)
PONTEVA_DECLARE(fmiFreeModelInstance)
PONTEVA_DECLARE(fmiInitialize)
PONTEVA_DECLARE(fmiSetTime)
PONTEVA_DECLARE(fmiSetContinuousStates)
PONTEVA_DECLARE(fmiGetContinuousStates)
PONTEVA_DECLARE(fmiGetDerivatives)
PONTEVA_DECLARE(fmiGetEventIndicators)
PONTEVA_DECLARE(fmiEventUpdate)
PONTEVA_DECLARE(fmiCompletedIntegratorStep)
PONTEVA_DECLARE(fmiGetReal)
PONTEVA_DECLARE(fmiSetReal)
PONTEVA_DECLARE(fmiTerminate)
}
#undef PONTEVA_DECLARE

namespace {

// Solves and factorizations per linear system since the last clear.
struct SolverCounts {
  std::map<int, int> solves, factorizations;
  int totalFactorizations() const {
    int n = 0;
    for (const auto& entry : factorizations) n += entry.second;
    return n;
  }
  void clear() {
    solves.clear();
    factorizations.clear();
  }
};
SolverCounts sCounts;

}  // namespace

extern "C" {

void __real_SolveLinearSystem(const int* system, const int* mode, const double* A, const int* lda, const int* n,
                              double* b, const double* time, const int* eventFlag, const int* flags, double* W,
                              int* I, int* status, const char* const* names, int* error);

// Counts the calls; a factorization status with no factors in its low bits
// makes the solver factor the matrix.
void __wrap_SolveLinearSystem(const int* system, const int* mode, const double* A, const int* lda, const int* n,
                              double* b, const double* time, const int* eventFlag, const int* flags, double* W,
                              int* I, int* status, const char* const* names, int* error) {
  ++sCounts.solves[*system];
  if ((*status & LinsysFactorMask) == 0) ++sCounts.factorizations[*system];
  __real_SolveLinearSystem(system, mode, A, lda, n, b, time, eventFlag, flags, W, I, status, names, error);
}

}  // extern "C"

namespace {

const int kDiodeSystems[] = {1, 2, 4, 6, 7, 8};
const int kTransformerSystems[] = {3, 5, 9, 10};

class PontevaModel : public ::testing::Test {
 protected:
  void SetUp() override {
    c = ponteva_fmiInstantiateModel("rectifier", PONTEVA_GUID, host.callbacks(), fmiTrue);
    ASSERT_NE(nullptr, c);
  }
  void TearDown() override {
    if (c != nullptr) ponteva_fmiFreeModelInstance(c);
  }

  void initialize() {
    fmiEventInfo info{};
    ASSERT_EQ(fmiOK, ponteva_fmiInitialize(c, fmiFalse, 0.0, &info));
  }
  double get(fmiValueReference ref) {
    double value = NAN;
    EXPECT_EQ(fmiOK, ponteva_fmiGetReal(c, &ref, 1, &value));
    return value;
  }
  std::vector<double> derivatives() {
    std::vector<double> dx(kStates);
    EXPECT_EQ(fmiOK, ponteva_fmiGetDerivatives(c, dx.data(), kStates));
    return dx;
  }

  // Explicit Euler steps of h without event handling (the modes stay).
  void steps(int n, double h) {
    std::vector<double> x(kStates);
    ponteva_fmiGetContinuousStates(c, x.data(), kStates);
    for (int k = 0; k < n; ++k) {
      const std::vector<double> dx = derivatives();
      for (size_t i = 0; i < kStates; ++i) x[i] += h * dx[i];
      time += h;
      ponteva_fmiSetTime(c, time);
      ponteva_fmiSetContinuousStates(c, x.data(), kStates);
    }
  }

  fmi1_test::Host host;
  fmiComponent c = nullptr;
  double time = 0;
};

TEST_F(PontevaModel, MatricesAreFactoredAtInitializationEventsAndParameterChangesOnly) {
  sCounts.clear();
  initialize();
  for (int s : kDiodeSystems) EXPECT_GE(sCounts.factorizations[s], 2) << "system " << s;
  for (int s : kTransformerSystems) EXPECT_GE(sCounts.factorizations[s], 1) << "system " << s;

  // Between events every evaluation costs back substitutions only.
  sCounts.clear();
  steps(50, 1e-7);
  EXPECT_EQ(0, sCounts.totalFactorizations());
  for (int s : kDiodeSystems) EXPECT_GE(sCounts.solves[s], 50) << "system " << s;
  for (int s : kTransformerSystems) EXPECT_EQ(50, sCounts.solves[s]) << "system " << s;

  // An event refactors the diode legs, whose modes may change; the
  // transformer matrices depend on parameters only.
  sCounts.clear();
  fmiEventInfo info{};
  ASSERT_EQ(fmiOK, ponteva_fmiEventUpdate(c, fmiFalse, &info));
  for (int s : kDiodeSystems) EXPECT_GE(sCounts.factorizations[s], 1) << "system " << s;
  for (int s : kTransformerSystems) EXPECT_EQ(0, sCounts.factorizations[s]) << "system " << s;
  sCounts.clear();
  steps(20, 1e-7);
  EXPECT_EQ(0, sCounts.totalFactorizations());

  // A parameter change refactors the transformers once.
  const fmiValueReference alpha = vr(kParameter, 43);
  const double value = 0.004;
  ASSERT_EQ(fmiOK, ponteva_fmiSetReal(c, &alpha, 1, &value));
  sCounts.clear();
  derivatives();
  for (int s : kTransformerSystems) EXPECT_EQ(1, sCounts.factorizations[s]) << "system " << s;
  sCounts.clear();
  steps(20, 1e-7);
  EXPECT_EQ(0, sCounts.totalFactorizations());
}

// With the initial equations switched off (int-info entry 10) the states
// keep the values set before the initialization.
TEST_F(PontevaModel, InitialEquationsCanBeSwitchedOff) {
  const double x[kStates] = {50, 60, 1, 2, 3, 4, 5};
  ASSERT_EQ(fmiOK, ponteva_fmiSetContinuousStates(c, x, kStates));
  RuntimeFlags()[ponteva::kIntInfoNoInitialEquations] = 1;
  initialize();
  std::vector<double> after(kStates);
  ASSERT_EQ(fmiOK, ponteva_fmiGetContinuousStates(c, after.data(), kStates));
  for (size_t i = 0; i < kStates; ++i) EXPECT_EQ(x[i], after[i]) << "state " << i;
}

// A global homotopy that is running asks for its next step (-996) from every
// initialization evaluation until lambda reaches 1, then ends; the initial
// equations run at lambda 0.
TEST_F(PontevaModel, RunningHomotopyStepsLambdaToOne) {
  sCounts.clear();
  ::homotopyActive = 1;
  ::homotopyLambda = 0;
  initialize();
  EXPECT_EQ(0, ::homotopyActive);
  EXPECT_EQ(1.0, ::homotopyLambda);
  // Lambda 0 .. 0.9 stop before the sections; lambda 1 evaluates them, and
  // the event iteration of the initialization evaluates them once more.
  EXPECT_EQ(2, sCounts.solves[9]);
  std::vector<double> x(kStates);
  ASSERT_EQ(fmiOK, ponteva_fmiGetContinuousStates(c, x.data(), kStates));
  EXPECT_NEAR(1.7320508075688772 * 81.6496580927726 / 2, x[0], 1e-12);
}

TEST_F(PontevaModel, StringStoreKeepsTenSlotsOf499Characters) {
  initialize();
  EXPECT_STREQ("Dy01", getstring_(2));
  EXPECT_STREQ("Dd00", getstring_(5));
  EXPECT_STREQ("y", getstring_(1));
  EXPECT_STREQ("d", getstring_(9));
  host.clearLog();
  const std::string exact(499, 'a');
  setstring_(exact.c_str(), 0);
  EXPECT_EQ(exact, getstring_(0));
  EXPECT_TRUE(host.log.empty());
  const std::string longer(500, 'b');
  setstring_(longer.c_str(), 0);
  EXPECT_EQ(longer.substr(0, 499), getstring_(0));
  EXPECT_TRUE(host.has("Truncated string variable to"));
  EXPECT_TRUE(host.has(longer.substr(0, 499)));
  for (int slot : {10, -1}) {
    host.clearLog();
    setstring_("x", slot);
    EXPECT_TRUE(host.has("Internal error in String handling.")) << slot;
    EXPECT_STREQ("", getstring_(slot));
  }
  EXPECT_EQ(longer.substr(0, 499), getstring_(0));
  int s[11] = {0};
  modelsizes_(&s[0], &s[1], &s[2], &s[3], &s[4], &s[5], &s[6], &s[7], &s[8], &s[9], &s[10]);
  EXPECT_EQ(0, s[6]);
  EXPECT_EQ(12, s[8]);
}

TEST_F(PontevaModel, ActivePowerOfSpacePhasors) {
  initialize();
  double v[3] = {1, 0, 0}, i[3] = {1, 0, 0};
  EXPECT_NEAR(2.0 / 3.0, ponteva::activePower(ArrayWrap(v, 1, 3), ArrayWrap(i, 1, 3)), 1e-15);
  // Balanced phases: 3/2 A I cos(theta) at every instant.
  const double a = 80, amplitude = 12, theta = 0.3;
  for (double wt : {0.0, 0.7, 2.1, 4.0}) {
    for (int k = 0; k < 3; ++k) {
      v[k] = a * sin(wt - 2 * M_PI * k / 3);
      i[k] = amplitude * sin(wt - 2 * M_PI * k / 3 - theta);
    }
    EXPECT_NEAR(1.5 * a * amplitude * cos(theta), ponteva::activePower(ArrayWrap(v, 1, 3), ArrayWrap(i, 1, 3)),
                1e-9)
        << wt;
  }
  ResetTemporaries();
}

TEST_F(PontevaModel, DemandsComputeTheirLevels) {
  initialize();
  steps(10, 1e-6);
  const fmiValueReference inputPower = vr(kAuxiliary, kTransformer1Input, 0);
  const double before = get(inputPower);
  // Derivatives only: level 3 keeps its values.
  derivatives();
  EXPECT_EQ(before, get(inputPower));
  // Level 3 on request.
  EXPECT_NE(before, get(vr(kAuxiliary, kTransformer1Input, 3)));
}

TEST_F(PontevaModel, ResetWorkArraysClearsTheHistory) {
  initialize();
  steps(5, 1e-6);
  bool nonzero = false;
  for (double v : ponteva::historyCurrent) nonzero = nonzero || v != 0;
  EXPECT_TRUE(nonzero);
  resetworkarrays_();
  for (double v : ponteva::historyCurrent) EXPECT_EQ(0.0, v);
  EXPECT_EQ(-1e33, ponteva::historyTimes[0]);
  EXPECT_EQ(-1e33, ponteva::historyTimes[1]);
  for (int r = 1; r <= ponteva::kRelations; ++r) EXPECT_EQ(0, ponteva::relationComputed[r]);
}

// Leg 1 alone (diode4.idealDiode[3] and diode3.idealDiode[3]) with DC
// voltage 1 and secondary current -1.5: blocking, diode A has s = 0.25;
// conducting with Ron = -3 it has s = -0.25, so its mode never settles.
// Diode B blocks in both.
class DiodeLeg : public PontevaModel {
 protected:
  void SetUp() override {
    PontevaModel::SetUp();
    resetworkarrays_();
    for (int b : {497, 450}) {
      w[b + 1] = -3;  // Ron
      w[b + 2] = 1;   // Goff
      w[b + 3] = 0;   // Vknee
      w[b + 6] = 1;   // off
    }
    w[528] = 1.5;
    x[0] = 0.25;
    x[1] = 0.75;
    ::eventCall = 1;
    ::initialCall = 0;
    ::eventFlag = 0;
    ::restartIteration = 1;
    ::currentTime = 0;
    ponteva::mixedSystemFailure = 0;
  }
  void TearDown() override {
    ::eventCall = 0;
    ::initialCall = 0;
    ::eventFlag = 0;
    ponteva::mixedSystemFailure = 0;
    PontevaModel::TearDown();
  }
  int leg(int flags, int jacobian) {
    intinfo[kIntInfoFlags] = flags;
    intinfo[kIntInfoJacobian] = jacobian;
    int QiErr = 0;
    sCounts.clear();
    ponteva::DiodeLeg(1, x, w.data(), crossings, intinfo, &QiErr);
    return QiErr;
  }
  std::vector<double> w = std::vector<double>(kAuxiliaries, 0.0);
  double x[kStates] = {};
  double crossings[kIndicators] = {};
  IntInfoBlock intinfo[kIntInfoSize] = {};
};

TEST_F(DiodeLeg, ASignChangeBetweenPassesShortensTheStep) {
  EXPECT_EQ(0, leg(kFlagVerbose, 0));
  double first = 0;
  for (const auto& r : host.log) {
    const std::string prefix = "Shorter attempt for mixed equation system ";
    if (r.message.rfind(prefix, 0) == 0) {
      first = atof(r.message.c_str() + prefix.size());
      break;
    }
  }
  // From 0.25 to -0.25: the sign changes at 0.5, so the point moves to 0.501.
  EXPECT_NEAR(0.501, first, 1e-12);
  EXPECT_TRUE(host.has("  Variable diode4.idealDiode[3].off = 0 at time 0"));
  EXPECT_TRUE(host.has("Fix point iteration did not converge at time : 0"));
  EXPECT_EQ(13, sCounts.solves[1]);
  // The relation changed in an event iteration: the driver iterates again.
  EXPECT_EQ(1, ::eventFlag);
}

TEST_F(DiodeLeg, ModesThatNeverSettleFailAfterThirteenSolvesAtInitialization) {
  ::initialCall = 1;
  EXPECT_EQ(1, leg(0, 0));
  EXPECT_EQ(13, sCounts.solves[1]);
  EXPECT_FALSE(host.contains("Fix point iteration did not converge"));
}

TEST_F(DiodeLeg, NoModeChangesDuringAJacobianEvaluation) {
  EXPECT_EQ(0, leg(0, 1));
  EXPECT_EQ(1, sCounts.solves[1]);
  EXPECT_EQ(1.0, w[497 + 6]);
  EXPECT_NEAR(0.25, w[497 + 7], 1e-15);
  EXPECT_NEAR(-1.25, w[450 + 7], 1e-15);
  // The crossings of relation 1: the expression less its hysteresis offset.
  EXPECT_NEAR(0.25, crossings[0], 1e-9);
  EXPECT_EQ(crossings[0], crossings[1]);
}

}  // namespace
