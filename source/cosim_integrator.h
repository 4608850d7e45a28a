// The co-simulation integrator of an instance: CVODE (BDF, Newton, dense
// direct solver, root finding) over the instance's states.
#ifndef SOURCE_COSIM_INTEGRATOR_H
#define SOURCE_COSIM_INTEGRATOR_H

#include <stdint.h>

#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sundials/sundials_linearsolver.h>
#include <sundials/sundials_matrix.h>

#include "cvode_step_hook.h"
#include "model_instance.h"

#ifdef __cplusplus
extern "C" {
#endif

// Internal steps the integrator may take toward one target, restarts at
// events included (each counts as at least one step).
enum { kCosimMaxSteps = 100000 };

// Counters of the statistics report; snapshots copy the block as a whole.
typedef struct CosimStatistics {
  int32_t externalSteps;
  int32_t internalSteps;
  int32_t jacobianCalls;
  int32_t rhsCalls;
  float rhsTime;  // processor clock, milliseconds
  float rootTime;
  float startClock;
  int32_t rejectedExternalSteps;
  int32_t rejectedInternalSteps;
  int32_t rejectedRhsCalls;
  int32_t rejectedJacobianCalls;
  float rejectedRhsTime;
  // CVODE's counters of the segments before the last restart (each restart
  // sets CVODE's own counters back to zero).
  long nonlinearIterations;
  long convergenceFailures;
  long rootEvaluations;
  long jacobianEvaluations;
} CosimStatistics;

typedef struct CosimIntegrator {
  N_Vector stateVector;  // wraps the instance's states
  void *cvodeMemory;
  N_Vector absTolerances;
  N_Vector errorWeights;
  N_Vector groupDerivatives;
  N_Vector savedStates;
  double inputBaseTime;
  double *inputDerivatives;  // nu + 1
  double *inputBase;         // nu + 1
  int32_t inputDerivativesGiven;
  double *savedOutputs;      // ny + 1
  double savedOutputTime;
  CosimStatistics statistics;
  // Owned by a live integrator only (null in snapshot copies).
  SUNContext context;
  SUNMatrix jacobianMatrix;
  SUNLinearSolver linearSolver;
  CvodeStepper stepper;
  // A model failure inside a CVODE callback that must end the step once
  // CVODE has returned (the QiErr, 0 when none).
  int32_t callbackFailure;
} CosimIntegrator;

// Life cycle.
int cosimSetup(ModelInstance *instance, double tolerance);
void cosimFree(ModelInstance *instance);
int cosimReinit(ModelInstance *instance);
void cosimStatistics(ModelInstance *instance);
// Releases an integrator record, live or snapshot copy.
void cosimRelease(struct CosimIntegrator **integrator, const fmi2CallbackFunctions *functions);
// Column groups of the model's Jacobian colouring (0: dense columns only).
int cosimGroupCount(void);

// Integrates from the instance time toward tout: 0 ok, 1 failure, 2
// terminated by the model. *reached is where it stopped: tout, or earlier
// at a time event that an event iteration on the way scheduled.
int cosimIntegrate(ModelInstance *instance, double tout, double *reached);

// Input extrapolation inside a step.
void cosimStoreInput(ModelInstance *instance, size_t index);
void cosimExtrapolateInputs(ModelInstance *instance, double t);

// CVODE callbacks; the user data is the instance.
int cosimRhs(double t, N_Vector y, N_Vector ydot, void *instance);
int cosimRootFunction(double t, N_Vector y, double *g, void *instance);
int cosimStepHook(void *instance);
void cosimErrorHandler(int code, const char *module, const char *function, char *text, void *instance);
int cosimJacobian(double t, N_Vector y, N_Vector fy, SUNMatrix J, void *instance, N_Vector work1, N_Vector work2,
                  N_Vector work3);

// Logs a failed CVODE call: mode 0 checks a pointer, mode 1 a flag. 1 after a failure, else 0.
int fmiCheckSundials(const void *result, const char *function, int mode, ModelInstance *instance);
int fmiCheckSundialsFlag(int flag, const char *function, ModelInstance *instance);

// Snapshot support: copies the integrator data of source into destination's
// record (allocated at the first copy); 0 ok, 1 out of memory.
int cosimCopyState(ModelInstance *destination, ModelInstance *source);

// The next scheduled time event, or HUGE_VAL when none is scheduled.
double cosimNextTimeEvent(const ModelInstance *instance);

// The step after the layer's checks: integrates from the instance time to
// end (with inline integration: one event iteration at end). eventAtEnd: a
// time event exactly at end is handled in this step, not the next one.
fmi2Status cosimStepTo(ModelInstance *instance, double end, int noSetPrior, int eventAtEnd);

// The event iteration inside a step, followed by the integrator restart.
fmi2Status fmiDoStepEvent(ModelInstance *instance);

#ifdef __cplusplus
}
#endif

#endif
