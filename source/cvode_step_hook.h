#ifndef FMU_RUNTIME_CVODE_STEP_HOOK_H
#define FMU_RUNTIME_CVODE_STEP_HOOK_H

// Advances CVODE toward a target like a normal-mode CVode call, but asks a
// per-step hook after every successful internal step whether to stop there
// as if a root had been found.

#include <nvector/nvector_serial.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*CvodeStepHookFn)(void *userData);

typedef struct CvodeStepper {
  void *cvodeMemory;     // not owned
  CvodeStepHookFn hook;  // null: never stops early
  void *hookData;
  int rootPending;       // a root found beyond an earlier target, not reported yet
  double rootTime;
  long maxSteps;         // steps one advance may take; 0 or less: no limit
} CvodeStepper;

// Binds the stepper to the CVODE memory and the hook; -21 (CV_MEM_NULL)
// when the memory is null.
int cvodeStepHookInit(CvodeStepper *aStepper, void *aCvodeMemory, CvodeStepHookFn aHook, void *aHookData);

// The step limit of one advance, as CVodeSetMaxNumSteps sets it for CVode:
// 0 gives CVODE's default of 500, a negative value switches the limit off.
void cvodeStepHookSetMaxSteps(CvodeStepper *aStepper, long aMaxSteps);

// Forgets a pending root; call after every CVodeInit/CVodeReInit.
void cvodeStepHookRestart(CvodeStepper *aStepper);

// Integrates toward aTout. Returns CV_SUCCESS with aYout at aTout, CV_ROOT_RETURN
// with aYout at *aTret (a root, or the end of a step after which the hook
// answered non-zero, or aTout when that step went past it), or a negative
// CVODE flag: CV_TOO_MUCH_WORK with aYout at *aTret after the step limit.
int cvodeStepHookAdvance(CvodeStepper *aStepper, double aTout, N_Vector aYout, double *aTret);

#ifdef __cplusplus
}
#endif

#endif
