/*
 * Integrates a one-state decay with CVODE's normal mode and with the step hook wrapper, and
 * expects matching flags, times and solutions. Solver owns a fresh CVODE instance for each run,
 * sRun walks it over a grid of targets, and the two run helpers supply the advance call and
 * collect what came back. After a root the stepper is restarted first, then sRun re-initialises
 * CVODE and asks for the same target again. The other tests drive the stepper directly to cover
 * hooks that stop, the step limit and null memory.
 */
#include "cvode_step_hook.h"

#include <cvode/cvode.h>
#include <gtest/gtest.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <cmath>
#include <vector>

namespace {

// x' = -x from x(0) = 1, with the root function x - 0.5 (root at ln 2).
int sDecay(realtype, N_Vector y, N_Vector ydot, void *) {
  NV_Ith_S(ydot, 0) = -NV_Ith_S(y, 0);
  return 0;
}

int sHalf(realtype, N_Vector y, realtype *g, void *) {
  g[0] = NV_Ith_S(y, 0) - 0.5;
  return 0;
}

struct Solver {
  SUNContext context = nullptr;
  N_Vector y = nullptr;
  SUNMatrix matrix = nullptr;
  SUNLinearSolver linear = nullptr;
  void *memory = nullptr;

  explicit Solver(bool aWithRoot) {
    SUNContext_Create(nullptr, &context);
    y = N_VNew_Serial(1, context);
    // CVodeInit takes its initial state from y, so the value has to be in place before that call.
    NV_Ith_S(y, 0) = 1.0;
    memory = CVodeCreate(CV_BDF, context);
    CVodeInit(memory, sDecay, 0.0, y);
    // These tolerances are why comparisons with the exact solution allow 1e-5, while comparisons
    // between two runs are far tighter.
    CVodeSStolerances(memory, 1e-6, 1e-6);
    matrix = SUNDenseMatrix(1, 1, context);
    linear = SUNLinSol_Dense(y, matrix, context);
    CVodeSetLinearSolver(memory, linear, matrix);
    if (aWithRoot) CVodeRootInit(memory, 1, sHalf);
  }
  ~Solver() {
    CVodeFree(&memory);
    SUNLinSolFree(linear);
    SUNMatDestroy(matrix);
    N_VDestroy(y);
    // The context goes last because the vector, matrix, linear solver and CVODE memory were
    // created with it.
    SUNContext_Free(&context);
  }
  double value() const { return NV_Ith_S(y, 0); }
};

// Result of one advance call. Root returns get an entry of their own, so a run can hold more
// entries than targets.
struct Return {
  int flag;
  double time;
  double value;
};

// Runs to each target in turn, like a host stepping with a fixed grid; a root
// return is answered by re-initialising at the root, as the runtime does.
template <typename Advance>
std::vector<Return> sRun(Solver &aSolver, double aDt, int aCount, Advance aAdvance) {
  std::vector<Return> out;
  double t = 0.0;
  for (int k = 1; k <= aCount;) {
    // Multiplying instead of adding up aDt keeps rounding errors from accumulating in the grid.
    double target = k * aDt;
    int flag = aAdvance(target, &t);
    out.push_back({flag, t, aSolver.value()});
    if (flag == CV_ROOT_RETURN) {
      CVodeReInit(aSolver.memory, t, aSolver.y);
      // k stays as it is, so the interrupted target is tried again. With aDt = 0.1 the root near
      // 0.693 interrupts target 0.7, and ten targets then give eleven entries.
      continue;
    }
    // The failing flag is already recorded, so the caller can still see why the run ended early.
    if (flag < 0) break;
    ++k;
  }
  return out;
}

std::vector<Return> sNormalRun(bool aWithRoot, double aDt, int aCount) {
  Solver solver(aWithRoot);
  return sRun(solver, aDt, aCount, [&](double aTarget, double *aT) {
    // In normal mode CVODE may step past the target internally and interpolates the solution back
    // to it, which is the behaviour the wrapper has to reproduce.
    return CVode(solver.memory, aTarget, solver.y, aT, CV_NORMAL);
  });
}

std::vector<Return> sHookedRun(bool aWithRoot, double aDt, int aCount, CvodeStepHookFn aHook, void *aData,
                               int *aPendingSeen = nullptr) {
  Solver solver(aWithRoot);
  CvodeStepper stepper;
  EXPECT_EQ(CV_SUCCESS, cvodeStepHookInit(&stepper, solver.memory, aHook, aData));
  return sRun(solver, aDt, aCount, [&](double aTarget, double *aT) {
    int flag = cvodeStepHookAdvance(&stepper, aTarget, solver.y, aT);
    // Sampled after each advance and never reset here, so one sighting of a pending root during
    // the run is enough.
    if (aPendingSeen != nullptr && stepper.rootPending) *aPendingSeen = 1;
    if (flag == CV_ROOT_RETURN) cvodeStepHookRestart(&stepper);
    return flag;
  });
}

// Hook that counts its calls through the user data. Returning 0 lets the integration go on.
int sNeverStop(void *aCalls) {
  ++*static_cast<int *>(aCalls);
  return 0;
}

TEST(CvodeStepHook, SilentHookRepeatsNormalModeExactly) {
  int calls = 0;
  std::vector<Return> normal = sNormalRun(false, 0.1, 10);
  std::vector<Return> hooked = sHookedRun(false, 0.1, 10, sNeverStop, &calls);
  ASSERT_EQ(normal.size(), hooked.size());
  for (size_t i = 0; i < normal.size(); ++i) {
    EXPECT_EQ(CV_SUCCESS, hooked[i].flag);
    // Exact equality is intended: a hook that only watches must not alter the step sequence or the
    // interpolation.
    EXPECT_EQ(normal[i].time, hooked[i].time);
    EXPECT_EQ(normal[i].value, hooked[i].value) << "at " << normal[i].time;
  }
  EXPECT_NEAR(std::exp(-1.0), hooked.back().value, 1e-5);
  EXPECT_GT(calls, 0);
}

TEST(CvodeStepHook, RootsMatchNormalModeAlsoWhenFoundBeyondTheTarget) {
  // Targets finer than the internal steps: the root lies past a target
  // inside a step that is already taken, and is reported one call later.
  int pendingSeen = 0;
  // The target counts are 10, 76 and 500. Even the shortest grid, 76 * 0.013 = 0.988, reaches past
  // the root at ln 2.
  for (double dt : {0.1, 0.013, 0.002}) {
    int calls = 0;
    std::vector<Return> normal = sNormalRun(true, dt, static_cast<int>(1.0 / dt));
    std::vector<Return> hooked =
        sHookedRun(true, dt, static_cast<int>(1.0 / dt), sNeverStop, &calls, &pendingSeen);
    // The entries are compared by index, so a missing or additional root return has to stop the
    // test here.
    ASSERT_EQ(normal.size(), hooked.size()) << "dt " << dt;
    int roots = 0;
    for (size_t i = 0; i < normal.size(); ++i) {
      ASSERT_EQ(normal[i].flag, hooked[i].flag) << "dt " << dt << " return " << i;
      if (hooked[i].flag == CV_ROOT_RETURN) {
        ++roots;
        EXPECT_NEAR(std::log(2.0), hooked[i].time, 1e-5);
        EXPECT_NEAR(normal[i].time, hooked[i].time, 1e-12);
        EXPECT_NEAR(0.5, hooked[i].value, 1e-6);
      } else {
        EXPECT_EQ(normal[i].time, hooked[i].time);
        EXPECT_NEAR(normal[i].value, hooked[i].value, 1e-12);
      }
    }
    EXPECT_EQ(1, roots) << "dt " << dt;
  }
  // Checked once over the three grids: at least one of them must have left a root pending, or the
  // case in the test's name was not exercised.
  EXPECT_EQ(1, pendingSeen);
}

// User data of sStopAfter; fired makes the hook stop the run once and then stay silent.
struct StopAfter {
  void *memory;
  double time;
  int fired;
};

int sStopAfter(void *aData) {
  StopAfter *stop = static_cast<StopAfter *>(aData);
  double tn = 0.0;
  // This is the time the integrator has reached internally, which can lie beyond the time last
  // returned to the caller.
  CVodeGetCurrentTime(stop->memory, &tn);
  if (stop->fired || tn <= stop->time) return 0;
  stop->fired = 1;
  return 1;
}

TEST(CvodeStepHook, HookStopsAtTheEndOfTheStep) {
  Solver solver(false);
  StopAfter stop{solver.memory, 0.3, 0};
  CvodeStepper stepper;
  ASSERT_EQ(CV_SUCCESS, cvodeStepHookInit(&stepper, solver.memory, sStopAfter, &stop));
  double t = 0.0;
  ASSERT_EQ(CV_ROOT_RETURN, cvodeStepHookAdvance(&stepper, 1.0, solver.y, &t));
  double tn = 0.0;
  CVodeGetCurrentTime(solver.memory, &tn);
  EXPECT_GT(t, 0.3);
  EXPECT_LT(t, 1.0);
  // The target 1.0 is still ahead when the hook fires, so the return time is the end of the
  // internal step itself, with no interpolation back.
  EXPECT_EQ(tn, t);
  EXPECT_NEAR(std::exp(-t), solver.value(), 1e-5);
}

TEST(CvodeStepHook, HookStopsAtTheTargetWhenTheStepPassedIt) {
  Solver solver(false);
  StopAfter stop{solver.memory, 0.3, 0};
  CvodeStepper stepper;
  ASSERT_EQ(CV_SUCCESS, cvodeStepHookInit(&stepper, solver.memory, sStopAfter, &stop));
  double t = 0.0;
  // Small targets: the step that first passes 0.3 also passes its target.
  double target = 0.0;
  int flag = CV_SUCCESS;
  while (flag == CV_SUCCESS && target < 1.0) {
    // Targets 0.001 apart are meant to be finer than the internal steps, so one step can span
    // several targets.
    target += 0.001;
    flag = cvodeStepHookAdvance(&stepper, target, solver.y, &t);
  }
  ASSERT_EQ(CV_ROOT_RETURN, flag);
  double tn = 0.0;
  CVodeGetCurrentTime(solver.memory, &tn);
  // The host must not be moved past the time it asked for. The stop is reported at the target
  // although the integrator is already further on, and the solution has to belong to the target
  // time.
  EXPECT_EQ(target, t);
  EXPECT_GT(tn, t);
  EXPECT_NEAR(std::exp(-t), solver.value(), 1e-5);
}

// The wrapper keeps CVODE's step limit: it ends where normal mode ends,
// with the same flag, time and solution.
TEST(CvodeStepHook, StepLimitEndsLikeNormalModeWithTooMuchWork) {
  for (long limit : {5L, 40L}) {
    Solver normal(false);
    Solver hooked(false);
    CVodeSetMaxNumSteps(normal.memory, limit);
    // Running into the limit is expected here; the empty handler keeps CVODE from printing its
    // error message.
    CVodeSetErrHandlerFn(normal.memory, [](int, const char *, const char *, char *, void *) {}, nullptr);
    double normalTime = 0.0;
    const int normalFlag = CVode(normal.memory, 1e9, normal.y, &normalTime, CV_NORMAL);
    CvodeStepper stepper;
    // A null hook is accepted and leaves only the wrapper's own stepping, which is what the limit
    // applies to.
    ASSERT_EQ(CV_SUCCESS, cvodeStepHookInit(&stepper, hooked.memory, nullptr, nullptr));
    cvodeStepHookSetMaxSteps(&stepper, limit);
    double hookedTime = 0.0;
    const int hookedFlag = cvodeStepHookAdvance(&stepper, 1e9, hooked.y, &hookedTime);
    EXPECT_EQ(CV_TOO_MUCH_WORK, normalFlag) << limit;
    EXPECT_EQ(normalFlag, hookedFlag) << limit;
    EXPECT_EQ(normalTime, hookedTime) << limit;
    EXPECT_EQ(normal.value(), hooked.value()) << limit;
    long normalSteps = 0, hookedSteps = 0;
    CVodeGetNumSteps(normal.memory, &normalSteps);
    CVodeGetNumSteps(hooked.memory, &hookedSteps);
    // The wrapper must use up the full limit, neither stopping one step early nor taking one more.
    EXPECT_EQ(limit, hookedSteps);
    EXPECT_EQ(normalSteps, hookedSteps);
  }
}

TEST(CvodeStepHook, NullMemoryIsRefused) {
  CvodeStepper stepper{};
  EXPECT_EQ(CV_MEM_NULL, cvodeStepHookInit(&stepper, nullptr, nullptr, nullptr));
  double t = 0.0;
  // The refused initialization leaves the stepper without memory, so advancing it must return the
  // same flag before the null vector is touched.
  EXPECT_EQ(CV_MEM_NULL, cvodeStepHookAdvance(&stepper, 1.0, nullptr, &t));
}

}  // namespace
