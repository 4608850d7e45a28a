// FMI 2.0 exports of co-simulation stepping, status queries and FMU state
// snapshots, with the checks of fmi2_checks.h.
#include "cosim_functions.h"
#include "fmi2_checks.h"

extern "C" {

// FMI2_ARRAYS takes two pointers, so the third array, order, needs its own check under the same
// rule: it may be null only when nvr is 0.
fmi2Status fmi2SetRealInputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                       const fmi2Integer order[], const fmi2Real value[]) {
  // Declares the local variable instance that the later macros and the forwarding call use, so it
  // has to come first in the function body.
  FMI2_INSTANCE(c);
  FMI2_ARRAYS("fmiSetRealInputDerivatives", nvr, vr, value);
  FMI2_POINTER("fmiSetRealInputDerivatives", nvr == 0 || order != nullptr);
  return fmiSetRealInputDerivatives(instance, vr, nvr, order, value);
}

fmi2Status fmi2GetRealOutputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                        const fmi2Integer order[], fmi2Real value[]) {
  FMI2_INSTANCE(c);
  FMI2_ARRAYS("fmiGetRealOutputDerivatives", nvr, vr, value);
  FMI2_POINTER("fmiGetRealOutputDerivatives", nvr == 0 || order != nullptr);
  return fmiGetRealOutputDerivatives(instance, vr, nvr, order, value);
}

// There are no pointer arguments besides the handle, so the handle check suffices before the step
// is forwarded.
fmi2Status fmi2DoStep(fmi2Component c, fmi2Real currentCommunicationPoint, fmi2Real communicationStepSize,
                      fmi2Boolean noSetFMUStatePriorToCurrentPoint) {
  FMI2_INSTANCE(c);
  return fmiDoStep(instance, currentCommunicationPoint, communicationStepSize, noSetFMUStatePriorToCurrentPoint);
}

fmi2Status fmi2CancelStep(fmi2Component c) {
  FMI2_INSTANCE(c);
  return fmiCancelStep(instance);
}

fmi2Status fmi2GetStatus(fmi2Component c, const fmi2StatusKind s, fmi2Status *value) {
  FMI2_INSTANCE(c);
  return fmiGetStatus(instance, s, value);
}

fmi2Status fmi2GetRealStatus(fmi2Component c, const fmi2StatusKind s, fmi2Real *value) {
  FMI2_INSTANCE(c);
  // A null value ends the call here with a logged fmi2Error, so fmiGetRealStatus is entered with a
  // place for its answer.
  FMI2_POINTER("fmiGetRealStatus", value != nullptr);
  return fmiGetRealStatus(instance, s, value);
}

fmi2Status fmi2GetIntegerStatus(fmi2Component c, const fmi2StatusKind s, fmi2Integer *value) {
  FMI2_INSTANCE(c);
  return fmiGetIntegerStatus(instance, s, value);
}

fmi2Status fmi2GetBooleanStatus(fmi2Component c, const fmi2StatusKind s, fmi2Boolean *value) {
  FMI2_INSTANCE(c);
  FMI2_POINTER("fmiGetBooleanStatus", value != nullptr);
  return fmiGetBooleanStatus(instance, s, value);
}

fmi2Status fmi2GetStringStatus(fmi2Component c, const fmi2StatusKind s, fmi2String *value) {
  FMI2_INSTANCE(c);
  return fmiGetStringStatus(instance, s, value);
}

// The host sees a snapshot as an opaque void pointer, but it is a ModelInstance like the running
// one. The cast only changes the type under which the host's variable is passed on.
fmi2Status fmi2GetFMUstate(fmi2Component c, fmi2FMUstate *FMUstate) {
  FMI2_INSTANCE(c);
  FMI2_POINTER("fmiGetFMUstate", FMUstate != nullptr);
  return fmiGetFMUstate(instance, reinterpret_cast<ModelInstance **>(FMUstate));
}

// Takes the snapshot handle itself, whereas getting and freeing take the address of the host's
// handle variable.
fmi2Status fmi2SetFMUstate(fmi2Component c, fmi2FMUstate FMUstate) {
  FMI2_INSTANCE(c);
  return fmiSetFMUstate(instance, static_cast<ModelInstance *>(FMUstate));
}

// The address of the handle is forwarded, which gives fmiFreeFMUstate access to the host's
// variable and not just to the snapshot.
fmi2Status fmi2FreeFMUstate(fmi2Component c, fmi2FMUstate *FMUstate) {
  FMI2_INSTANCE(c);
  return fmiFreeFMUstate(instance, reinterpret_cast<ModelInstance **>(FMUstate));
}

}  // extern "C"
