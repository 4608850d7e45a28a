// Callbacks that CVODE calls during a co-simulation step. A model failure is
// only recorded here: ending the instance would free CVODE while it runs.
#include "runtime_layer.h"
#include "cosim_integrator.h"

#include <cvode/cvode.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <math.h>

#include "dsblock5.h"

namespace {

// Lets CVODE evaluate the model at trial points while the instance keeps its own point. cosimRhs
// and cosimRootFunction go through sEvaluateAt, which lends the instance the trial time and states
// and then puts its own back. cosimJacobian forms difference quotients from repeated cosimRhs
// calls, by column groups where the model supplies them and otherwise column by column. An
// unrecoverable model failure is kept in callbackFailure, after which both evaluation callbacks
// refuse further work.
const double kUnitRoundoff = 2.220446049250313e-16;  // 2^-52

// Evaluates the model at (t, y) without disturbing the instance's own time,
// states and inputs. Returns the QiErr of the call.
int sEvaluateAt(ModelInstance *aInstance, double aT, double *aY, int aDemand, const char *aName) {
  // Only the pointer is exchanged, so the model reads CVODE's vector directly; it has to be put
  // back on success and failure alike.
  double *states = aInstance->states;
  const double time = aInstance->time;
  cosimExtrapolateInputs(aInstance, aT);
  aInstance->computedLevel = 0;
  aInstance->time = aT;
  aInstance->states = aY;
  int qiErr = runtimeCallModel(aInstance, aDemand, aName, nullptr);
  // Inputs are recomputed rather than saved. With base 2 at time 1 and slope 3, evaluating at 1.5
  // sets the input to 3.5, and this call brings back 2 for time 1.
  cosimExtrapolateInputs(aInstance, time);
  aInstance->states = states;
  aInstance->time = time;
  // The computed values belong to (t, y), not to the instance's point.
  aInstance->computedLevel = 0;
  return qiErr;
}

}  // namespace

extern "C" {

int cosimRhs(double t, N_Vector y, N_Vector ydot, void *userData) {
  ModelInstance *instance = static_cast<ModelInstance *>(userData);
  CosimIntegrator *integrator = instance->cosim;
  // A negative result tells CVODE to give up, a positive one that it may retry.
  if (integrator->callbackFailure != 0) return -1;
  const double start = CpuClock();
  int qiErr = sEvaluateAt(instance, t, N_VGetArrayPointer(y), kDemandDerivatives, nullptr);
  int result = 0;
  if (qiErr == 0) {
    double *out = N_VGetArrayPointer(ydot);
    for (size_t i = 0; i < instance->nx; ++i) out[i] = instance->derivatives[i];
  } else if (qiErr == 1) {
    // Recoverable: CVODE retries with a smaller step. Logged as model exchange does.
    fmiLog(instance, fmi2Discard, "%s: dsblock_ failed, QiErr = %d", "fmiGetDerivatives", qiErr);
    result = 1;
  } else {
    fmiLog(instance, fmi2Error, "%s: dsblock_ failed, QiErr = %d", "fmiGetDerivatives", qiErr);
    integrator->callbackFailure = qiErr;
    result = -1;
  }
  // Failed calls and those made for the Jacobian are counted as well.
  integrator->statistics.rhsCalls += 1;
  integrator->statistics.rhsTime += static_cast<float>(CpuClock() - start);
  return result;
}

int cosimRootFunction(double t, N_Vector y, double *g, void *userData) {
  ModelInstance *instance = static_cast<ModelInstance *>(userData);
  CosimIntegrator *integrator = instance->cosim;
  if (integrator->callbackFailure != 0) return -1;
  const double start = CpuClock();
  int qiErr = sEvaluateAt(instance, t, N_VGetArrayPointer(y), kDemandIndicators, "fmiGetEventIndicators");
  if (qiErr == 0) {
    for (size_t i = 0; i < instance->nIndicators; ++i) g[i] = instance->eventIndicators[i];
  } else {
    // CVODE has no retry for root functions, so even QiErr 1, which cosimRhs treats as
    // recoverable, is recorded as a failure here.
    integrator->callbackFailure = qiErr;
  }
  integrator->statistics.rootTime += static_cast<float>(CpuClock() - start);
  return qiErr == 0 ? 0 : -1;
}

int cosimStepHook(void *userData) {
  ModelInstance *instance = static_cast<ModelInstance *>(userData);
  return instance->intInfo[kIntInfoStepEvent] != 0;
}

int cosimJacobian(double t, N_Vector y, N_Vector fy, SUNMatrix J, void *userData, N_Vector work1, N_Vector,
                  N_Vector) {
  ModelInstance *instance = static_cast<ModelInstance *>(userData);
  CosimIntegrator *integrator = instance->cosim;
  const size_t n = instance->nx;
  double *yData = N_VGetArrayPointer(y);
  const double *fyData = N_VGetArrayPointer(fy);
  const double *weights = N_VGetArrayPointer(integrator->errorWeights);

  double h = 0.0;
  if (CVodeGetErrWeights(integrator->cvodeMemory, integrator->errorWeights) != CV_SUCCESS ||
      CVodeGetCurrentStep(integrator->cvodeMemory, &h) != CV_SUCCESS)
    return 1;
  const double srur = sqrt(kUnitRoundoff);
  const double fnorm = N_VWrmsNorm(fy, integrator->errorWeights);
  // Lower bound that keeps increments above the rounding noise of the derivatives: h = 0.01, n =
  // 10 and fnorm = 1 give about 2.2e-14, which is then divided by the state's weight.
  const double minInc = fnorm != 0.0 ? 1000.0 * fabs(h) * kUnitRoundoff * static_cast<double>(n) * fnorm : 1.0;

  SUNMatZero(J);
  // Stays set for all evaluations below and is cleared on the common way out, so do not return
  // between the two.
  instance->intInfo[kIntInfoJacobian] = 1;
  int fatal = 0;

  bool grouped = cosimGroupCount() > 0;
  if (grouped) {
    const int *groups = modelcolouring_();
    const int *rows = modelcolouringrows_();
    const int groupCount = groups[0];
    // The table holds the group count, then for each group its size and its 1-based columns. {2,
    // 2,1,3, 1,2} means columns 1 and 3 together, then column 2: two evaluations instead of three.
    const int *entry = groups + 1;
    double *increments = N_VGetArrayPointer(work1);
    double *saved = N_VGetArrayPointer(integrator->savedStates);
    const double *perturbed = N_VGetArrayPointer(integrator->groupDerivatives);
    for (int g = 0; g < groupCount && grouped; ++g) {
      const int columns = *entry++;
      const int *column = entry;
      entry += columns;
      for (int k = 0; k < columns; ++k) {
        const int j = column[k] - 1;
        saved[j] = yData[j];
        double inc = fmax(srur * fabs(yData[j]), minInc / weights[j]);
        if (yData[j] < 0.0) inc = -inc;
        yData[j] += inc;
        // The increment that survived rounding, not the intended one, must divide the difference.
        increments[j] = yData[j] - saved[j];
      }
      int result = cosimRhs(t, y, integrator->groupDerivatives, userData);
      // y belongs to CVODE, so the states are restored before the result is looked at.
      for (int k = 0; k < columns; ++k) yData[column[k] - 1] = saved[column[k] - 1];
      if (result != 0) {
        if (result < 0) fatal = 1;
        // After a recoverable failure the group is not retried; the column loop below starts over
        // with adjustable increments.
        grouped = false;
        break;
      }
      // Row i of this group's map names the 1-based column whose increment changed derivative i,
      // or 0 for none.
      const int *map = rows + static_cast<size_t>(g) * n;
      for (size_t i = 0; i < n; ++i) {
        const int c = map[i];
        if (c != 0)
          SM_ELEMENT_D(J, i, c - 1) = (perturbed[i] - fyData[i]) / increments[c - 1];
      }
    }
  }

  if (!grouped && !fatal) {
    // Removes entries that earlier groups had already filled.
    if (cosimGroupCount() > 0) SUNMatZero(J);
    double *column = N_VGetArrayPointer(work1);
    for (size_t j = 0; j < n && !fatal; ++j) {
      const double saved = yData[j];
      double inc = fmax(srur * fabs(saved), minInc / weights[j]);
      if (saved < 0.0) inc = -inc;
      int result = 1;
      for (int attempt = 0; attempt < 5; ++attempt) {
        yData[j] = saved + inc;
        inc = (saved + inc) - saved;
        result = cosimRhs(t, y, work1, userData);
        if (result == 0) break;
        if (result < 0) {
          fatal = 1;
          break;
        }
        // Each retry changes side and shrinks: 1e-6, -2e-7, 4e-8, -8e-9, 1.6e-9.
        if (attempt < 4) inc = inc / -5.0;
      }
      yData[j] = saved;
      double *target = SM_COLUMN_D(J, j);
      // No evaluation succeeded: the column stays zero rather than being
      // formed from values the failed calls never wrote.
      if (result != 0) continue;
      for (size_t i = 0; i < n; ++i) target[i] = (column[i] - fyData[i]) / inc;
    }
  }

  instance->intInfo[kIntInfoJacobian] = 0;
  if (fatal) return -1;
  integrator->statistics.jacobianCalls += 1;
  return 0;
}

}  // extern "C"
