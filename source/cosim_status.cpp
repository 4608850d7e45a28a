// Status queries and step cancelling of a co-simulation instance; fmi2DoStep
// runs synchronously, so there is never a pending step.
#include "cosim_functions.h"

extern "C" {

// Answers the status calls for an instance whose steps finish before they return. The last
// successful time and the termination flag are read straight from the instance; the other requests
// are logged and refused with fmi2Discard, leaving the caller's output value untouched.
fmi2Status fmiCancelStep(ModelInstance *instance) {
  fmiLog(instance, fmi2Discard, "fmiCancelStep: asynchronous execution of fmiDoStep is not supported");
  return fmi2Discard;
}

fmi2Status fmiGetStatus(ModelInstance *instance, int, fmi2Status *) {
  fmiLog(instance, fmi2Discard, "fmiGetStatus: not supported since asynchronous execution of fmiDoStep is not supported");
  return fmi2Discard;
}

// instance->time also follows the parts of a step that ended early, so it can lie between two
// communication points.
fmi2Status fmiGetRealStatus(ModelInstance *instance, int kind, fmi2Real *value) {
  if (kind == fmi2LastSuccessfulTime) {
    *value = instance->time;
    return fmi2OK;
  }
  fmiLog(instance, fmi2Discard, "fmiGetRealStatus: fmiStatusKind %d unknown", kind);
  return fmi2Discard;
}

fmi2Status fmiGetIntegerStatus(ModelInstance *instance, int kind, fmi2Integer *) {
  fmiLog(instance, fmi2Discard, "fmiGetIntegerStatus: fmiStatusKind %d unknown", kind);
  return fmi2Discard;
}

// The flag is the one fmiDoStep tests to refuse further steps; cosimStepTo sets it when the
// integration reports that the model has terminated.
fmi2Status fmiGetBooleanStatus(ModelInstance *instance, int kind, fmi2Boolean *value) {
  if (kind == fmi2Terminated) {
    *value = instance->terminatedByModel;
    return fmi2OK;
  }
  fmiLog(instance, fmi2Discard, "fmiGetBooleanStatus: fmiStatusKind %d unknown", kind);
  return fmi2Discard;
}

fmi2Status fmiGetStringStatus(ModelInstance *instance, int, fmi2String *) {
  fmiLog(instance, fmi2Discard,
         "fmiGetStringStatus: not supported since asynchronous execution of fmiDoStep is not supported");
  return fmi2Discard;
}

}  // extern "C"
