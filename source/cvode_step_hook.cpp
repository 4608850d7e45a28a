/*
 * Takes CVODE's internal steps one at a time and turns them into a stop exactly at a requested
 * time. Each pass of the advance loop first looks whether the last step already covers the target,
 * then at the step limit, and only then takes a new step, after which the hook may end the
 * advance. A root found beyond the target is kept in the stepper and reported by a later advance
 * that reaches it, so restarting the solver calls for cvodeStepHookRestart as well.
 */
#include "cvode_step_hook.h"

#include <cvode/cvode.h>

int cvodeStepHookInit(CvodeStepper *aStepper, void *aCvodeMemory, CvodeStepHookFn aHook, void *aHookData) {
  if (aCvodeMemory == nullptr) return CV_MEM_NULL;
  aStepper->cvodeMemory = aCvodeMemory;
  aStepper->hook = aHook;
  aStepper->hookData = aHookData;
  cvodeStepHookSetMaxSteps(aStepper, 0);
  cvodeStepHookRestart(aStepper);
  return CV_SUCCESS;
}

void cvodeStepHookSetMaxSteps(CvodeStepper *aStepper, long aMaxSteps) {
  // 0 changes meaning here: as argument it gives 500, as stored value it means no limit, which is
  // what -1 becomes.
  aStepper->maxSteps = aMaxSteps == 0 ? 500 : (aMaxSteps < 0 ? 0 : aMaxSteps);
}

void cvodeStepHookRestart(CvodeStepper *aStepper) {
  aStepper->rootPending = 0;
  aStepper->rootTime = 0.0;
}

static int sInterpolate(void *aMemory, double aTime, N_Vector aYout, double *aTret) {
  // Derivative order 0 is the solution itself. CVODE accepts only times within its last step, and
  // aTret keeps its old value on failure.
  int flag = CVodeGetDky(aMemory, aTime, 0, aYout);
  if (flag == CV_SUCCESS) *aTret = aTime;
  return flag;
}

static int sHookFires(const CvodeStepper *aStepper) {
  return aStepper->hook != nullptr && aStepper->hook(aStepper->hookData) != 0;
}

int cvodeStepHookAdvance(CvodeStepper *aStepper, double aTout, N_Vector aYout, double *aTret) {
  void *memory = aStepper->cvodeMemory;
  if (memory == nullptr) return CV_MEM_NULL;

  // While a root is pending the solver already stands past the target that uncovered it. With a
  // root at 1.5, a target of 1.2 is interpolated and a target of 2 stops at 1.5.
  if (aStepper->rootPending) {
    if (aStepper->rootTime <= aTout) {
      aStepper->rootPending = 0;
      int flag = sInterpolate(memory, aStepper->rootTime, aYout, aTret);
      return flag == CV_SUCCESS ? CV_ROOT_RETURN : flag;
    }
    return sInterpolate(memory, aTout, aYout, aTret);
  }

  for (long taken = 0;; ++taken) {
    long steps = 0;
    double reached = 0.0;
    if (CVodeGetNumSteps(memory, &steps) == CV_SUCCESS && steps > 0 &&
        CVodeGetCurrentTime(memory, &reached) == CV_SUCCESS && reached >= aTout) {
      // The last step already covers the target and was searched for roots
      // up to its end: interpolate as a normal-mode call would.
      return sInterpolate(memory, aTout, aYout, aTret);
    }

    if (aStepper->maxSteps > 0 && taken >= aStepper->maxSteps) {
      // As CVode in normal mode: too much work, the solution where it stopped.
      double now = 0.0;
      int flag = CVodeGetCurrentTime(memory, &now);
      if (flag == CV_SUCCESS) flag = sInterpolate(memory, now, aYout, aTret);
      return flag == CV_SUCCESS ? CV_TOO_MUCH_WORK : flag;
    }
    double stepEnd = 0.0;
    int flag = CVode(memory, aTout, aYout, &stepEnd, CV_ONE_STEP);
    if (flag < 0) return flag;

    if (flag == CV_ROOT_RETURN) {
      if (stepEnd <= aTout) {
        *aTret = stepEnd;
        return CV_ROOT_RETURN;
      }
      // Root beyond the target: a normal-mode run would not see it yet.
      int fired = sHookFires(aStepper);
      int interpolated = sInterpolate(memory, aTout, aYout, aTret);
      if (interpolated != CV_SUCCESS) return interpolated;
      // When the hook fires, the stop is reported at aTout and the root is not kept as pending.
      if (fired) return CV_ROOT_RETURN;
      aStepper->rootPending = 1;
      aStepper->rootTime = stepEnd;
      return CV_SUCCESS;
    }

    int fired = sHookFires(aStepper);
    if (stepEnd >= aTout) {
      if (stepEnd > aTout) {
        int interpolated = sInterpolate(memory, aTout, aYout, aTret);
        if (interpolated != CV_SUCCESS) return interpolated;
      } else {
        *aTret = aTout;
      }
      return fired ? CV_ROOT_RETURN : CV_SUCCESS;
    }
    if (fired) {
      *aTret = stepEnd;
      return CV_ROOT_RETURN;
    }
  }
}
