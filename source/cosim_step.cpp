// fmi2DoStep: advances a co-simulation instance from one communication point
// to the next, stopping at time events, state events and step events.
#include "cosim_integrator.h"
#include "cosim_functions.h"
#include "runtime_layer.h"

#include <math.h>

#include "dsblock5.h"

namespace {

const double kTwoPowMinus49 = 1.7763568394002505e-15;
const double kTwoPowMinus50 = 8.8817841970012523e-16;
// Next time events at or beyond this are no event.
const double kNoTimeEvent = 1e37;

void sResultSample(ModelInstance *aInstance, int aNoSetPrior) {
  if (aInstance->resultFlag != 1) return;
  resultSample(aInstance, 1);
  if (aNoSetPrior) resultFlush(aInstance);
}

}  // namespace

extern "C" {

double cosimNextTimeEvent(const ModelInstance *instance) {
  const double next = instance->realInfo[kRealInfoNextTimeEvent];
  return next < kNoTimeEvent ? next : HUGE_VAL;
}

fmi2Status fmiDoStep(ModelInstance *instance, double point, double stepSize, int noSetPrior) {
  if (instance->fmuType != fmi2CoSimulation) {
    fmiLog(instance, fmi2Error, "fmiDoStep: not allowed for a model-exchange instance");
    return fmi2Error;
  }
  if (instance->state == kStateInstantiated || instance->state == kStateInitialization) {
    fmiLog(instance, fmi2Warning, "fmiDoStep: Initialization must be finished before calling fmiDoStep");
    return fmi2Warning;
  }
  const double offset = fabs(instance->time - point);
  if (!(offset == 0.0 || offset < (fabs(instance->time) + 1.0) * kTwoPowMinus50)) {  // NaN too
    fmiLog(instance, fmi2Warning, "fmiDoStep: currentCommunicationPoint = %.16f, expected %.16f", point,
           instance->time);
    return fmi2Warning;
  }
  if (instance->state == kStateTerminated || instance->terminatedByModel) {
    fmiLog(instance, fmi2Warning, "fmiDoStep: model terminated in previous step");
    return fmi2Warning;
  }
  if (!runtimeMayStep(instance)) {
    // Model-exchange calls can move a co-simulation instance out of stepping.
    fmiLog(instance, fmi2Warning, "fmiDoStep: not allowed in this state");
    return fmi2Warning;
  }
  const bool inlineIntegration = instance->intInfo[kIntInfoInline] != 0;
  if (!inlineIntegration && instance->cosim == nullptr) {
    fmiLog(instance, fmi2Error, "fmiDoStep: no integrator");
    return fmi2Error;
  }
  if (!(stepSize >= 0.0) || !isfinite(stepSize)) {
    // Such a size would move the time away from the states.
    fmiLog(instance, fmi2Error, "fmiDoStep: invalid communicationStepSize = %g", stepSize);
    return fmi2Error;
  }
  if (stepSize == 0.0) return fmiDoStepEvent(instance);

  double end = point + stepSize;
  if (instance->stopTimeDefined && end > instance->stopTime) {
    if (end - instance->stopTime > (fabs(instance->stopTime) + 1.0) * kTwoPowMinus49) {
      fmiLog(instance, fmi2Warning, "fmiDoStep: trying to compute past tStop = %f, to %.16f,  at t = %f",
             instance->stopTime, end, instance->time);
      return fmi2Warning;
    }
    fmiLog(instance, fmi2OK, "t = %f: Reducing communicationStepSize %.16e s to avoid passing tStop.\n",
           instance->time, end - instance->stopTime);
    end = instance->stopTime;
  }

  if (instance->inputsChanged) {
    fmi2Status status = fmiDoStepEvent(instance);
    instance->inputsChanged = 0;
    if (status != fmi2OK) return status;
  } else if (instance->computedLevel < kDemandDerivatives) {
    int qiErr = runtimeCallModel(instance, kDemandDerivatives, "fmiDoStep", nullptr);
    if (qiErr == 1) return fmi2Discard;
    if (qiErr != 0) return runtimeErrorTerminate(instance);
  }

  return cosimStepTo(instance, end, noSetPrior, 1);
}

// The step after its checks, shared by the FMI layers: integrate from the
// instance time to end, stopping at time events, state events and step
// events. eventAtEnd: a time event falling exactly on end is handled in this
// step (else the next step handles it first).
fmi2Status cosimStepTo(ModelInstance *instance, double end, int noSetPrior, int eventAtEnd) {
  const bool inlineIntegration = instance->intInfo[kIntInfoInline] != 0;
  if (inlineIntegration) {
    runtimeSetTime(instance, end);
    fmi2Status status = fmiDoStepEvent(instance);
    sResultSample(instance, noSetPrior);
    if (status != fmi2OK) return status;
    fmiLog(instance, fmi2OK, "%s", "fmiDoStep");
    return fmi2OK;
  }

  bool endEventHandled = !eventAtEnd;
  while (end > instance->time || (end == cosimNextTimeEvent(instance) && !endEventHandled)) {
    const double next = cosimNextTimeEvent(instance);
    if (next > instance->time) {
      const double target = next < end ? next : end;
      double reached = target;
      int result = cosimIntegrate(instance, target, &reached);
      if (result == 1) {
        fmiLog(instance, fmi2Error, "fmiDoStep: integration_step failed");
        return runtimeErrorTerminate(instance);
      }
      if (result == 2) {
        fmiLog(instance, fmi2Discard, "fmiDoStep: simulation terminated by model");
        instance->terminatedByModel = 1;
        return fmi2Discard;
      }
      runtimeSetTime(instance, reached);
      cosimExtrapolateInputs(instance, reached);
      // Stopped early at a time event scheduled on the way: the next round handles it.
      if (reached < target || instance->intInfo[kIntInfoStepEvent] == 0) continue;
    } else {
      runtimeSetTime(instance, next);
      if (instance->time == end) endEventHandled = true;
    }
    sResultSample(instance, noSetPrior);
    fmi2Status status = fmiDoStepEvent(instance);
    if (status != fmi2OK) return status;
    sResultSample(instance, noSetPrior);
  }

  instance->time = end;
  sResultSample(instance, noSetPrior);
  instance->cosim->inputDerivativesGiven = 0;
  fmiLog(instance, fmi2OK, "%s", "fmiDoStep");
  return fmi2OK;
}

}  // extern "C"
