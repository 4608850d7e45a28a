// Model-exchange functions: time, states, derivatives, event indicators and
// the event-mode transitions.
#include <string.h>
#include "model_instance.h"

namespace {

// Size check shared by the whole-array functions; returns the count to copy.
size_t sCheckCount(ModelInstance* instance, const char* name, const char* argument, size_t n, size_t expected,
                   fmi2Status* status) {
  // A wrong size is not fatal: the smaller count is copied and the status becomes a warning. With
  // 3 states, n = 5 copies 3 and n = 2 copies 2. On a match status is left alone, so callers must
  // set it to fmi2OK beforehand.
  if (n == expected) return n;
  fmiLog(instance, fmi2Warning, "%s: argument %s = %u is incorrect, should be %u", name, argument,
         static_cast<unsigned>(n), static_cast<unsigned>(expected));
  *status = fmi2Warning;
  return n < expected ? n : expected;
}

// Model call of a whole-array getter: QiErr 1 is a discard, others end the instance.
fmi2Status sCompute(ModelInstance* instance, const char* name, int demand) {
  // No caller name is passed, so fmiCallDsblock stays silent and the failure is logged once,
  // below, with the status that fits it.
  const int QiErr = fmiCallDsblock(instance, demand, nullptr, nullptr);
  if (QiErr == 0) return fmi2OK;
  if (QiErr == 1) {
    fmiLog(instance, fmi2Discard, "%s: dsblock_ failed, QiErr = %d", name, QiErr);
    return fmi2Discard;
  }
  fmiLog(instance, fmi2Error, "%s: dsblock_ failed, QiErr = %d", name, QiErr);
  return fmiErrorTerminate(instance);
}

}  // namespace

// Accepted before initialization and in continuous time. A model without continuous states may
// also come straight from settled event mode, and the call then moves it to continuous time
// itself; a model with states has to go through fmi2EnterContinuousTimeModeImpl first.
extern "C" fmi2Status fmiSetTime(ModelInstance* instance, double t) {
  static const char* kName = "fmiSetTime";
  if (instance->state == kStateEventModeSettled) {
    if (instance->nx > 0) {
      fmiLog(instance, fmi2Warning, "%s: only allowed for discrete models when not in continuous time mode", kName);
      return fmi2Warning;
    }
    instance->state = kStateContinuousTime;
  }
  if (instance->state == kStateInstantiated || instance->state == kStateContinuousTime) {
    instance->time = t;
    // Everything computed belongs to the old time. Level 0 makes the next getter that needs more
    // call the model again.
    instance->computedLevel = 0;
    fmiLog(instance, fmi2OK, "%s to %g", kName, t);
    return fmi2OK;
  }
  fmiLog(instance, fmi2Warning, "%s: not allowed in this state", kName);
  return fmi2Warning;
}

// A wrong n still sets the leading states and returns a warning; states beyond n keep their
// values.
extern "C" fmi2Status fmi2SetContinuousStatesImpl(ModelInstance* instance, const fmi2Real x[], size_t n) {
  static const char* kName = "fmiSetContinuousStates";
  // Before initialization ends and after terminate the states are not the host's to set.
  if (instance->state == kStateInstantiated || instance->state == kStateInitialization ||
      instance->state == kStateTerminated) {
    fmiLog(instance, fmi2Error, "%s: not allowed in this state", kName);
    return fmi2Error;
  }
  fmi2Status status = fmi2OK;
  const size_t count = sCheckCount(instance, kName, "nx", n, instance->nx, &status);
  fmiLog(instance, fmi2OK, "%s", kName);
  // The count test lets a host pass a null array when there is nothing to copy.
  if (count > 0) memcpy(instance->states, x, count * sizeof(double));
  // Derivatives and indicators depend on the states, so the next getter has to recompute them.
  instance->computedLevel = 0;
  return status;
}

// Copies the stored states without calling the model, so it cannot fail on a model error.
extern "C" fmi2Status fmi2GetContinuousStatesImpl(ModelInstance* instance, fmi2Real x[], size_t n) {
  static const char* kName = "fmiGetContinuousStates";
  if (instance->state == kStateInstantiated) {
    fmiLog(instance, fmi2Warning, "%s: fmiEnterInitializationMode must be called before calling %s", kName, kName);
    return fmi2Warning;
  }
  fmi2Status status = fmi2OK;
  const size_t count = sCheckCount(instance, kName, "nx", n, instance->nx, &status);
  if (count > 0) memcpy(x, instance->states, count * sizeof(double));
  fmiLog(instance, fmi2OK, "%s", kName);
  return status;
}

// Unlike its neighbours it has no state check, because the nominals are read from the array as
// they stand.
extern "C" fmi2Status fmi2GetNominalsImpl(ModelInstance* instance, fmi2Real x[], size_t n) {
  static const char* kName = "fmiGetNominalsOfContinuousStates";
  fmi2Status status = fmi2OK;
  const size_t count = sCheckCount(instance, kName, "nx", n, instance->nx, &status);
  if (count > 0) memcpy(x, instance->nominals, count * sizeof(double));
  fmiLog(instance, fmi2OK, "%s", kName);
  return status;
}

// Computes on demand: the model runs only when the stored level is below the one for derivatives.
// Repeated calls at the same time and states are therefore answered from the array. After a failed
// model call the host's array is left untouched.
extern "C" fmi2Status fmi2GetDerivativesImpl(ModelInstance* instance, fmi2Real derivatives[], size_t n) {
  static const char* kName = "fmiGetDerivatives";
  if (instance->state == kStateInstantiated) {
    fmiLog(instance, fmi2Warning, "%s: fmiEnterInitializationMode must be called before calling %s", kName, kName);
    return fmi2Warning;
  }
  fmi2Status status = fmi2OK;
  const size_t count = sCheckCount(instance, kName, "nx", n, instance->nx, &status);
  // Levels are ordered, so results computed for a higher level also cover this one.
  if (instance->computedLevel < kDemandDerivatives) {
    const fmi2Status computed = sCompute(instance, kName, kDemandDerivatives);
    if (computed != fmi2OK) return computed;
  }
  if (count > 0) memcpy(derivatives, instance->derivatives, count * sizeof(double));
  fmiLog(instance, fmi2OK, "%s", kName);
  return status;
}

// Follows the pattern of fmi2GetDerivativesImpl with the higher entry condition that
// initialization has ended. n is checked against nIndicators, which is twice the count that the
// model reports.
extern "C" fmi2Status fmi2GetEventIndicatorsImpl(ModelInstance* instance, fmi2Real indicators[], size_t n) {
  static const char* kName = "fmiGetEventIndicators";
  if (instance->state == kStateInstantiated || instance->state == kStateInitialization) {
    fmiLog(instance, fmi2Warning, "%s: fmiExitInitializationMode must be called before calling %s", kName, kName);
    return fmi2Warning;
  }
  fmi2Status status = fmi2OK;
  const size_t count = sCheckCount(instance, kName, "ni", n, instance->nIndicators, &status);
  if (instance->computedLevel < kDemandIndicators) {
    const fmi2Status computed = sCompute(instance, kName, kDemandIndicators);
    if (computed != fmi2OK) return computed;
  }
  if (count > 0) memcpy(indicators, instance->eventIndicators, count * sizeof(double));
  fmiLog(instance, fmi2OK, "%s", kName);
  return status;
}

// Only moves the state. The model is not called until fmi2NewDiscreteStatesImpl, which sees
// kStateEventMode and starts a new iteration.
extern "C" fmi2Status fmi2EnterEventModeImpl(ModelInstance* instance) {
  static const char* kName = "fmiEnterEventMode";
  fmiLog(instance, fmi2OK, "%s...", kName);
  if (instance->state != kStateContinuousTime) {
    fmiLog(instance, fmi2Warning, "%s: may only be called in continuous time mode", kName);
    return fmi2Warning;
  }
  instance->state = kStateEventMode;
  fmiLog(instance, fmi2OK, "%s done", kName);
  return fmi2OK;
}

// Performs one step of the event iteration. The state chooses the call phase, the model runs once,
// and its answer decides whether the instance is settled or needs another call. The host repeats
// the call while newDiscreteStatesNeeded is 1; after that fmi2EnterContinuousTimeModeImpl is
// accepted.
extern "C" fmi2Status fmi2NewDiscreteStatesImpl(ModelInstance* instance, fmi2EventInfo* eventInfo) {
  static const char* kName = "fmiNewDiscreteStates";
  fmiLog(instance, fmi2OK, "%s...", kName);
  if (instance->fmuType == fmi2ModelExchange && instance->resultFlag == 1)
    resultSample(instance, 1);
  // Kept for the comparison after the model call, which may change the states in place.
  if (instance->nx > 0) memcpy(instance->previousStates, instance->states, instance->nx * sizeof(double));
  switch (instance->state) {
    case kStateEventMode:
      callPhase = kCallPhaseInitial;
      break;
    case kStateEventModeNeedStates:
      // The previous call asked for another step, so the running iteration goes on instead of
      // starting over.
      callPhase = kCallPhaseIterating;
      break;
    case kStateEventModeSettled:
      // A settled instance may be asked again, for instance after new inputs; that starts a fresh
      // iteration as from event mode.
      instance->state = kStateEventMode;
      callPhase = kCallPhaseInitial;
      break;
    default:
      fmiLog(instance, fmi2Warning, "%s: may only be called in event mode", kName);
      // Returns before the model is called, so eventInfo is left as the host passed it.
      return fmi2Warning;
  }
  instance->computedLevel = 0;
  instance->inputsChanged = 0;
  int finished = 0;
  const int QiErr = fmiCallDsblock(instance, kDemandEvent, nullptr, &finished);
  int changed = 0;
  // The comparison is exact, so the smallest difference counts, and a NaN state always counts as
  // changed. Without states the result is 0.
  for (size_t i = 0; i < instance->nx; ++i)
    if (instance->states[i] != instance->previousStates[i]) changed = 1;
  eventInfo->valuesOfContinuousStatesChanged = changed;
  // Termination by the model is a regular outcome, not an error. The call returns fmi2OK with
  // every eventInfo field filled, and terminatedByModel lets fmi2CompletedIntegratorStepImpl
  // report it too.
  if (QiErr == kQiErrTerminated) {
    fmiLog(instance, fmi2OK, "%s: simulation terminated by model", kName);
    eventInfo->newDiscreteStatesNeeded = 0;
    eventInfo->terminateSimulation = 1;
    eventInfo->nominalsOfContinuousStatesChanged = 0;
    eventInfo->nextEventTimeDefined = 0;
    eventInfo->nextEventTime = 1e37;
    instance->state = kStateEventModeSettled;
    instance->terminatedByModel = 1;
    return fmi2OK;
  }
  // Codes from -995 to -990 are let through as in fmiEventIteration, and the results are used as
  // after 0.
  if (QiErr != 0 && !(QiErr >= -995 && QiErr <= -990)) {
    fmiLog(instance, fmi2Error, "%s: dsblock_ failed, QiErr = %d", kName, QiErr);
    return fmiErrorTerminate(instance);
  }
  eventInfo->newDiscreteStatesNeeded = finished ? 0 : 1;
  instance->state = finished ? kStateEventModeSettled : kStateEventModeNeedStates;
  eventInfo->terminateSimulation = 0;
  eventInfo->nominalsOfContinuousStatesChanged = 0;
  const double next = instance->realInfo[kRealInfoNextTimeEvent];
  // A time of 1e37 or more means that no time event is scheduled. A next time of 2.5 gives defined
  // = 1 and is passed on; 1e37 gives 0, and nextEventTime is not written, so the host must look at
  // the flag first.
  eventInfo->nextEventTimeDefined = next < 1e37;
  if (eventInfo->nextEventTimeDefined) eventInfo->nextEventTime = next;
  fmiLog(instance, fmi2OK, "%s completed", kName);
  return fmi2OK;
}

extern "C" fmi2Status fmi2EnterContinuousTimeModeImpl(ModelInstance* instance) {
  static const char* kName = "fmiEnterContinuousTimeMode";
  fmiLog(instance, fmi2OK, "%s...", kName);
  // The settled state is reached when an iteration finishes or the model terminates, so a host
  // that stops calling fmi2NewDiscreteStatesImpl too early is refused here.
  if (instance->state != kStateEventModeSettled) {
    fmiLog(instance, fmi2Warning, "%s: may only be called when exited event mode", kName);
    return fmi2Warning;
  }
  // Samples the values after the event; fmi2NewDiscreteStatesImpl sampled those before each
  // update.
  if (instance->resultFlag == 1) resultSample(instance, 1);
  instance->state = kStateContinuousTime;
  fmiLog(instance, fmi2OK, "%s done", kName);
  return fmi2OK;
}

// Tells the host after an accepted step whether the model wants event mode or has asked to end. It
// reads flags left by earlier calls and does not run the model. Both result pointers may be null.
extern "C" fmi2Status fmi2CompletedIntegratorStepImpl(ModelInstance* instance, int noSetPrior, int* enterEventMode,
                                                      int* terminateSimulation) {
  static const char* kName = "fmiCompletedIntegratorStep";
  if (instance->fmuType != fmi2ModelExchange) {
    fmiLog(instance, fmi2Error, "%s: not allowed for a co-simulation instance", kName);
    return fmi2Error;
  }
  if (instance->state != kStateContinuousTime) {
    fmiLog(instance, fmi2Error, "%s: may only be called in continuous time mode", kName);
    return fmi2Error;
  }
  if (instance->resultFlag == 1) {
    resultSample(instance, 0);
    // noSetPrior is the host's promise not to return to a time before this point, so the buffered
    // results are final and can be flushed.
    if (noSetPrior) resultFlush(instance);
  }
  if (enterEventMode != nullptr) *enterEventMode = instance->intInfo[kIntInfoStepEvent] != 0;
  if (terminateSimulation != nullptr) *terminateSimulation = instance->terminatedByModel;
  fmiLog(instance, fmi2OK, "%s", kName);
  return fmi2OK;
}
