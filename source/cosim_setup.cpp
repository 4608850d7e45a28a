// Creation, restart, statistics and release of the co-simulation integrator.
#include "cosim_integrator.h"

#include <cvode/cvode.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <stdlib.h>
#include <string.h>

#include "dsblock5.h"

namespace {

// Builds a CVode BDF integrator around a model instance, restarts it, and tears it down with a
// logged report. cosimSetup attaches a zeroed record to instance->cosim and fills it in stages, so
// cosimRelease can free a half-built one by looking at its null fields. The record's stateVector
// is a view of instance->states, and CVode hands the instance back to the callbacks as user data.
// A restart zeroes CVode's own counters, so cosimReinit banks them first and cosimStatistics adds
// the running segment on top. cosimStatistics also frees the record, so nothing may use the
// integrator after it.
const long kMaxSteps = kCosimMaxSteps;

// Column groups of the model's Jacobian colouring, read at set-up.
int sGroupCount = 0;

void sDestroyVector(N_Vector *aVector) {
  if (*aVector != nullptr) N_VDestroy(*aVector);
  *aVector = nullptr;
}

void sFreeArray(const fmi2CallbackFunctions *aFunctions, double **aArray) {
  if (*aArray != nullptr) aFunctions->freeMemory(*aArray);
  *aArray = nullptr;
}

double *sAllocateArray(const fmi2CallbackFunctions *aFunctions, size_t aCount) {
  double *array = static_cast<double *>(aFunctions->allocateMemory(aCount, sizeof(double)));
  if (array != nullptr) memset(array, 0, aCount * sizeof(double));
  return array;
}

// Adds a CVODE counter of the ending segment to its running total.
void sAddCounter(int (*aGet)(void *, long *), void *aMemory, long *aTotal) {
  long value = 0;
  if (aGet(aMemory, &value) == CV_SUCCESS) *aTotal += value;
}

// A counter of the whole run: the current segment's plus the earlier ones; -1 when unreadable.
long sRunCounter(int (*aGet)(void *, long *), void *aMemory, long aEarlier) {
  // With 120 iterations banked by earlier restarts and 40 in this segment the result is 160.
  long value = 0;
  return aGet(aMemory, &value) == CV_SUCCESS ? value + aEarlier : -1;
}

}  // namespace

extern "C" {

// Releases an integrator record, live or snapshot copy, with the host's free.
void cosimRelease(CosimIntegrator **aIntegrator, const fmi2CallbackFunctions *aFunctions) {
  CosimIntegrator *integrator = *aIntegrator;
  if (integrator == nullptr) return;
  // A snapshot copy holds no CVode memory, linear solver or matrix and no context of its own, so
  // the null checks let one routine serve both kinds of record.
  if (integrator->cvodeMemory != nullptr) CVodeFree(&integrator->cvodeMemory);
  if (integrator->linearSolver != nullptr) SUNLinSolFree(integrator->linearSolver);
  if (integrator->jacobianMatrix != nullptr) SUNMatDestroy(integrator->jacobianMatrix);
  // The stateVector from cosimSetup only wraps instance->states: destroying it frees the wrapper
  // and leaves the states alone, while a snapshot's clone owns its data and loses it here.
  sDestroyVector(&integrator->stateVector);
  sDestroyVector(&integrator->absTolerances);
  sDestroyVector(&integrator->errorWeights);
  sDestroyVector(&integrator->groupDerivatives);
  sDestroyVector(&integrator->savedStates);
  // The context goes after the solver objects and vectors, which were created with it and still
  // refer to it.
  if (integrator->context != nullptr) SUNContext_Free(&integrator->context);
  sFreeArray(aFunctions, &integrator->inputDerivatives);
  sFreeArray(aFunctions, &integrator->inputBase);
  sFreeArray(aFunctions, &integrator->savedOutputs);
  aFunctions->freeMemory(integrator);
  *aIntegrator = nullptr;
}

void cosimFree(ModelInstance *instance) {
  if (instance == nullptr) return;
  cosimRelease(&instance->cosim, instance->functions);
}

// Mode 0 tests a pointer for null; mode 1 reads an int flag through the pointer, which must then
// be valid. A return of 1 means failure and has been logged.
int fmiCheckSundials(const void *result, const char *function, int mode, ModelInstance *instance) {
  if (mode == 0 && result == nullptr) {
    fmiLog(instance, fmi2Error, "SUNDIALS_ERROR: %s() failed - returned NULL pointer", function);
    return 1;
  }
  if (mode == 1) {
    int flag = *static_cast<const int *>(result);
    // CVode reports errors as negative flags; positive ones such as CV_ROOT_RETURN are successful
    // returns with extra information and pass.
    if (flag < 0) {
      // The name is allocated by CVode with malloc and belongs to the caller, hence the plain free
      // below instead of the host's freeMemory.
      char *name = CVodeGetReturnFlagName(flag);
      fmiLog(instance, fmi2Error, "SUNDIALS_ERROR: %s() failed with flag = %s", function, name ? name : "?");
      free(name);
      return 1;
    }
  }
  return 0;
}

int fmiCheckSundialsFlag(int flag, const char *function, ModelInstance *instance) {
  return fmiCheckSundials(&flag, function, 1, instance);
}

// Only logs, at warning level; whether a call has failed is decided from its return flag by
// fmiCheckSundials.
void cosimErrorHandler(int code, const char *module, const char *function, char *text, void *userData) {
  ModelInstance *instance = static_cast<ModelInstance *>(userData);
  char *name = CVodeGetReturnFlagName(code);
  fmiLog(instance, fmi2Warning, "%s: %s failed with %s:\n %s", module, function, name ? name : "?", text);
  free(name);
}

// Returns 0 with a ready integrator in instance->cosim, or 1 with instance->cosim null. Time,
// states and nominals must be set beforehand: CVodeInit takes its start point from the first two,
// and the nominals scale the tolerances.
int cosimSetup(ModelInstance *instance, double tolerance) {
  const fmi2CallbackFunctions *functions = instance->functions;
  // A snapshot restored from before the initialization leaves the old one behind.
  cosimFree(instance);
  // CVode gets at least one equation: a model without states is given a dummy one, starting at 0
  // in slot 0 of arrays that must have room for it. nx stays 1 from then on, which other code
  // testing nx sees too.
  if (instance->nx == 0) {
    instance->nx = 1;
    instance->states[0] = 0.0;
    instance->nominals[0] = 1.0;
  }
  if (tolerance <= 0.0) tolerance = 1e-5;
  const sunindextype nx = static_cast<sunindextype>(instance->nx);

  CosimIntegrator *integrator =
      static_cast<CosimIntegrator *>(functions->allocateMemory(1, sizeof(CosimIntegrator)));
  if (fmiCheckSundials(integrator, "allocateMemory", 0, instance)) return 1;
  memset(integrator, 0, sizeof(CosimIntegrator));
  // Attached before anything else is created, because the failure path finds the record through
  // the instance.
  instance->cosim = integrator;

  int flag = SUNContext_Create(nullptr, &integrator->context);
  if (fmiCheckSundials(&flag, "SUNContext_Create", 1, instance)) goto failure;
  // No copy is made: the vector uses instance->states as its data, so a change to the states is
  // seen by a later cosimReinit.
  integrator->stateVector = N_VMake_Serial(nx, instance->states, integrator->context);
  if (fmiCheckSundials(integrator->stateVector, "N_VMake_Serial", 0, instance)) goto failure;

  integrator->cvodeMemory = CVodeCreate(CV_BDF, integrator->context);
  if (fmiCheckSundials(integrator->cvodeMemory, "CVodeCreate", 0, instance)) goto failure;
  flag = CVodeInit(integrator->cvodeMemory, cosimRhs, instance->time, integrator->stateVector);
  if (fmiCheckSundials(&flag, "CVodeInit", 1, instance)) goto failure;
  flag = CVodeSetUserData(integrator->cvodeMemory, instance);
  if (fmiCheckSundials(&flag, "CVodeSetUserData", 1, instance)) goto failure;

  integrator->absTolerances = N_VNew_Serial(nx, integrator->context);
  if (fmiCheckSundials(integrator->absTolerances, "N_VNew_Serial", 0, instance)) goto failure;
  // The absolute tolerance follows the size of each state: a relative tolerance of 1e-4 and a
  // nominal of 100 give 0.01.
  for (sunindextype i = 0; i < nx; ++i) NV_Ith_S(integrator->absTolerances, i) = tolerance * instance->nominals[i];
  flag = CVodeSVtolerances(integrator->cvodeMemory, tolerance, integrator->absTolerances);
  if (fmiCheckSundials(&flag, "CVodeSVtolerances", 1, instance)) goto failure;

  flag = CVodeSetNonlinConvCoef(integrator->cvodeMemory, 0.1);
  if (fmiCheckSundials(&flag, "CVodeSetNonlinConvCoef", 1, instance)) goto failure;
  flag = CVodeRootInit(integrator->cvodeMemory, static_cast<int>(instance->nIndicators), cosimRootFunction);
  if (fmiCheckSundials(&flag, "CVodeRootInit", 1, instance)) goto failure;
  flag = cvodeStepHookInit(&integrator->stepper, integrator->cvodeMemory, cosimStepHook, instance);
  if (fmiCheckSundials(&flag, "CVodeStepRootInit", 1, instance)) goto failure;

  // The first entry of the colouring is its number of groups; a model without one gives 0. The
  // value is static, so the latest set-up decides it for all instances.
  sGroupCount = modelcolouring_() != nullptr ? modelcolouring_()[0] : 0;

  integrator->jacobianMatrix = SUNDenseMatrix(nx, nx, integrator->context);
  if (fmiCheckSundials(integrator->jacobianMatrix, "SUNDenseMatrix", 0, instance)) goto failure;
  integrator->linearSolver = SUNLinSol_Dense(integrator->stateVector, integrator->jacobianMatrix, integrator->context);
  if (fmiCheckSundials(integrator->linearSolver, "SUNLinSol_Dense", 0, instance)) goto failure;
  // The linear solver has to be attached before CVodeSetJacFn, which fails without one.
  flag = CVodeSetLinearSolver(integrator->cvodeMemory, integrator->linearSolver, integrator->jacobianMatrix);
  if (fmiCheckSundials(&flag, "CVodeSetLinearSolver", 1, instance)) goto failure;
  flag = CVodeSetJacFn(integrator->cvodeMemory, cosimJacobian);
  if (fmiCheckSundials(&flag, "CVodeSetJacFn", 1, instance)) goto failure;
  flag = CVodeSetMaxNumSteps(integrator->cvodeMemory, kMaxSteps);
  if (fmiCheckSundials(&flag, "CVodeSetMaxNumSteps", 1, instance)) goto failure;
  // CVode runs one step at a time under the hook, so the hook keeps the limit.
  cvodeStepHookSetMaxSteps(&integrator->stepper, kMaxSteps);
  flag = CVodeSetMaxNonlinIters(integrator->cvodeMemory, 3);
  if (fmiCheckSundials(&flag, "CVodeSetMaxNonlinIters", 1, instance)) goto failure;
  // CVode gives up on a step at its 15th error test failure, having cut the step size after the
  // earlier ones.
  flag = CVodeSetMaxErrTestFails(integrator->cvodeMemory, 15);
  if (fmiCheckSundials(&flag, "CVodeSetMaxErrTestFails", 1, instance)) goto failure;

  integrator->groupDerivatives = N_VNew_Serial(nx, integrator->context);
  if (fmiCheckSundials(integrator->groupDerivatives, "N_VNew_Serial", 0, instance)) goto failure;
  integrator->savedStates = N_VNew_Serial(nx, integrator->context);
  if (fmiCheckSundials(integrator->savedStates, "N_VNew_Serial", 0, instance)) goto failure;
  integrator->errorWeights = N_VNew_Serial(nx, integrator->context);
  if (fmiCheckSundials(integrator->errorWeights, "N_VNew_Serial", 0, instance)) goto failure;
  flag = CVodeSetErrHandlerFn(integrator->cvodeMemory, cosimErrorHandler, instance);
  if (fmiCheckSundials(&flag, "CVodeSetErrHandlerFn", 1, instance)) goto failure;

  instance->intInfo[kIntInfoCosimCleared] = 0;
  // One extra element keeps the request above zero bytes when the model has no inputs or outputs,
  // so a null result can be read as a failure.
  integrator->inputDerivatives = sAllocateArray(functions, instance->nu + 1);
  integrator->inputBase = sAllocateArray(functions, instance->nu + 1);
  integrator->savedOutputs = sAllocateArray(functions, instance->ny + 1);
  if (integrator->inputDerivatives == nullptr || integrator->inputBase == nullptr ||
      integrator->savedOutputs == nullptr) {
    fmiCheckSundials(nullptr, "allocateMemory", 0, instance);
    goto failure;
  }
  integrator->inputDerivativesGiven = 0;
  integrator->savedOutputTime = 0.0;
  memset(&integrator->statistics, 0, sizeof(integrator->statistics));
  integrator->statistics.startClock = static_cast<float>(CpuClock());
  return 0;

failure:
  // Reports what counters there are and frees the record; without CVode memory it only frees.
  cosimStatistics(instance);
  return 1;
}

// Starts a new CVode segment at instance->time from the values now in instance->states, so both
// must be final before the call. It returns 1 when there is no CVode memory or CVode refuses.
int cosimReinit(ModelInstance *instance) {
  CosimIntegrator *integrator = instance->cosim;
  if (integrator == nullptr || integrator->cvodeMemory == nullptr) return 1;
  // The counters must be read before CVodeReInit, which sets them to zero. With 500 steps banked
  // and 80 in this segment the total becomes 580.
  long steps = 0;
  if (CVodeGetNumSteps(integrator->cvodeMemory, &steps) != CV_SUCCESS) steps = -1;
  CosimStatistics &statistics = integrator->statistics;
  statistics.internalSteps += static_cast<int32_t>(steps);
  sAddCounter(CVodeGetNumNonlinSolvIters, integrator->cvodeMemory, &statistics.nonlinearIterations);
  sAddCounter(CVodeGetNumNonlinSolvConvFails, integrator->cvodeMemory, &statistics.convergenceFailures);
  sAddCounter(CVodeGetNumGEvals, integrator->cvodeMemory, &statistics.rootEvaluations);
  sAddCounter(CVodeGetNumJacEvals, integrator->cvodeMemory, &statistics.jacobianEvaluations);
  int flag = CVodeReInit(integrator->cvodeMemory, instance->time, integrator->stateVector);
  if (fmiCheckSundials(&flag, "CVodeReInit", 1, instance)) return 1;
  // A step forced after "too close" must not outlive the restart.
  flag = CVodeSetInitStep(integrator->cvodeMemory, 0.0);
  if (fmiCheckSundials(&flag, "CVodeSetInitStep", 1, instance)) return 1;
  cvodeStepHookRestart(&integrator->stepper);
  integrator->callbackFailure = 0;
  return 0;
}

void cosimStatistics(ModelInstance *instance) {
  if (instance == nullptr || instance->cosim == nullptr) return;
  CosimIntegrator *integrator = instance->cosim;
  void *memory = integrator->cvodeMemory;
  if (memory == nullptr) {
    cosimFree(instance);
    return;
  }
  const CosimStatistics &s = integrator->statistics;
  long steps = 0;
  double factor = -1.0;
  // An unreadable step count is taken as 0 so that the banked steps are still shown; the counters
  // below turn to -1 instead.
  if (CVodeGetNumSteps(memory, &steps) != CV_SUCCESS) steps = 0;
  const long iterations = sRunCounter(CVodeGetNumNonlinSolvIters, memory, s.nonlinearIterations);
  const long failures = sRunCounter(CVodeGetNumNonlinSolvConvFails, memory, s.convergenceFailures);
  const long rootEvaluations = sRunCounter(CVodeGetNumGEvals, memory, s.rootEvaluations);
  const long jacobianEvaluations = sRunCounter(CVodeGetNumJacEvals, memory, s.jacobianEvaluations);
  if (CVodeGetTolScaleFactor(memory, &factor) != CV_SUCCESS) factor = -1.0;
  // The factor 0.001 turns clock milliseconds into the seconds printed.
  const double elapsed = 0.001 * (CpuClock() - s.startClock);
  fmiLog(instance, fmi2OK,
         "Sundials CVode Statistics\n"
         "    Stop time                                : %.2f s\n"
         "    Simulation time                          : %.2f s\n"
         "    Number of external steps                 : %d\n"
         "    Number of internal steps                 : %d\n"
         "    Number of non-linear iterations          : %ld\n"
         "    Number of non-linear convergence failures: %ld\n"
         "    Number of f function evaluations         : %d (%.2f s)\n"
         "    Number of g function evaluations         : %ld (%.2f s)\n"
         "    Number of Jacobian-evaluations (direct)  : %ld\n"
         "    Number of Jac function evaluations       : %d\n"
         "    Suggested tolerance scale factor         : %.1f\n"
         "    Grouping used                            : %s",
         instance->time, elapsed, s.externalSteps, s.internalSteps + static_cast<int32_t>(steps), iterations,
         failures, s.rhsCalls, 0.001 * s.rhsTime, rootEvaluations, 0.001 * s.rootTime, jacobianEvaluations,
         s.jacobianCalls, factor, sGroupCount > 0 ? "yes" : "no");
  fmiLog(instance, fmi2OK,
         "Rejected count\n"
         "    Number of external steps                 : %d\n"
         "    Number of internal steps                 : %d\n"
         "    Number of f function evaluations         : %d (%.2f s)\n"
         "    Number of Jac function evaluations       : %d\n",
         s.rejectedExternalSteps, s.rejectedInternalSteps, s.rejectedRhsCalls, 0.001 * s.rejectedRhsTime,
         s.rejectedJacobianCalls);
  // Both reports have used the record through s, so it can go only now; instance->cosim is null
  // from here on.
  cosimFree(instance);
}

int cosimGroupCount(void) { return sGroupCount; }

}  // extern "C"
