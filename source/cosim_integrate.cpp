// Integration of one stretch of a co-simulation step, with the event
// iterations at roots and at steps after which the model asked for an event.
#include "cosim_integrator.h"
#include "runtime_layer.h"

#include <cvode/cvode.h>

#include <math.h>
#include <string.h>

#include "dsblock5.h"

namespace {

const double kTwoPowMinus50 = 8.8817841970012523e-16;
const double kTwoPowMinus51 = 4.4408920985006262e-16;
const double kUnitRoundoff = 2.220446049250313e-16;  // 2^-52

void sResultSample(ModelInstance *aInstance) {
  if (aInstance->resultFlag == 1) resultSample(aInstance, 1);
}

}  // namespace

extern "C" {

void cosimStoreInput(ModelInstance *instance, size_t index) {
  if (instance->cosim != nullptr && instance->cosim->inputBase != nullptr && index < instance->nu)
    instance->cosim->inputBase[index] = instance->inputs[index];
}

void cosimExtrapolateInputs(ModelInstance *instance, double t) {
  CosimIntegrator *integrator = instance->cosim;
  if (integrator == nullptr || !integrator->inputDerivativesGiven) return;
  for (size_t i = 0; i < instance->nu; ++i)
    instance->inputs[i] = (t - integrator->inputBaseTime) * integrator->inputDerivatives[i] + integrator->inputBase[i];
}

int cosimIntegrate(ModelInstance *instance, double tout, double *reached) {
  double tret = instance->time;
  *reached = tret;
  // The work toward tout is bounded as a whole: events that keep coming
  // (each a restart of the integrator) use it up as the steps between them do.
  long budget = kCosimMaxSteps;
  for (;;) {
    CosimIntegrator *integrator = instance->cosim;
    if (integrator == nullptr) return 1;
    if (runtimeCallModel(instance, kDemandOutputs, "fetching current output", nullptr) == 0) {
      memcpy(integrator->savedOutputs, instance->outputs, instance->ny * sizeof(double));
      integrator->savedOutputTime = instance->time;
    }

    // A stretch below the resolution of the time that the integrator does
    // not itself refuse as too close (a first step of 1e-310 from t = 0) is
    // no step for it: tried, it fails or never ends. The states keep their
    // values, which change by less than their rounding over it.
    const double distance = tout - instance->time;
    if (distance < (fabs(instance->time) + 1.0) * kTwoPowMinus50 &&
        distance >= 2.0 * kUnitRoundoff * fmax(fabs(instance->time), fabs(tout))) {
      tret = tout;
      break;
    }
    if (budget <= 0) {
      fmiLog(instance, fmi2Error, "fmiDoStep: more than %ld internal steps and events toward t = %.16g, at t = %.16g",
             static_cast<long>(kCosimMaxSteps), tout, instance->time);
      return 1;
    }
    cvodeStepHookSetMaxSteps(&integrator->stepper, budget);
    long before = 0;
    long after = 0;
    if (CVodeGetNumSteps(integrator->cvodeMemory, &before) != CV_SUCCESS) before = 0;
    int flag = cvodeStepHookAdvance(&integrator->stepper, tout, integrator->stateVector, &tret);
    if (CVodeGetNumSteps(integrator->cvodeMemory, &after) != CV_SUCCESS) after = before;
    budget -= after - before > 1 ? after - before : 1;
    if (flag == CV_TOO_CLOSE) {
      double step = 0.0;
      if (fmiCheckSundialsFlag(CVodeGetCurrentStep(integrator->cvodeMemory, &step), "CVodeGetCurrentStep",
                               instance))
        return 1;
      if (step == 0.0) {
        const double larger = fabs(tout) > fabs(instance->time) ? tout : instance->time;
        step = (fabs(larger) + 1.0) * kTwoPowMinus51;
      }
      fmiLog(instance, fmi2OK, "Internal step too small at t = %f, setting initial step size explicitly to %.16e",
             instance->time, step);
      if (fmiCheckSundialsFlag(CVodeSetInitStep(integrator->cvodeMemory, step), "CVodeSetInitStep", instance))
        return 1;
      continue;
    }
    if (flag == CV_SUCCESS) break;
    if (flag == CV_ROOT_RETURN) {
      // The inputs keep their value at the event; extrapolation ends there.
      cosimExtrapolateInputs(instance, tret);
      integrator->inputDerivativesGiven = 0;
      runtimeSetTime(instance, tret);
      sResultSample(instance);
      int terminated = 0;
      // A failed iteration has ended the instance and released the integrator.
      if (runtimeEventIteration(instance, &terminated) != fmi2OK) return 1;
      sResultSample(instance);
      if (terminated) {
        *reached = tret;
        return 2;
      }
      if (cosimReinit(instance) != 0) return 1;
      // The iteration may have scheduled a time event before the target.
      const double next = cosimNextTimeEvent(instance);
      if (next > instance->time && next < tout) tout = next;
      continue;
    }
    fmiCheckSundialsFlag(flag, "CVode", instance);
    return 1;
  }

  if (fabs(tret) - fabs(tout) > (fabs(instance->time) + 1.0) * kTwoPowMinus50) {
    fmiLog(instance, fmi2Error, "Internal step error: tret = %.16e  !=  tout = %.16e", tret, tout);
    return 1;
  }
  instance->cosim->statistics.externalSteps += 1;
  *reached = tout;
  return 0;
}

fmi2Status fmiDoStepEvent(ModelInstance *instance) {
  int terminated = 0;
  fmi2Status status = runtimeEventIteration(instance, &terminated);
  if (status != fmi2OK) return status;
  if (terminated) {
    fmiLog(instance, fmi2Discard, "fmiDoStep: simulation terminated by model");
    instance->terminatedByModel = 1;
    return fmi2Discard;
  }
  if (instance->intInfo[kIntInfoInline] == 0 && cosimReinit(instance) != 0) return runtimeErrorTerminate(instance);
  return fmi2OK;
}

}  // extern "C"
