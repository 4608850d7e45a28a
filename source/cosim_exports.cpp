// FMI 2.0 exports of co-simulation stepping and FMU state snapshots.
#include "cosim_functions.h"

// Gives the FMI 2.0 entry points C linkage and passes each call to its fmi counterpart, whose
// status is returned unchanged. The opaque component handle is a ModelInstance pointer; the cast
// verifies nothing, so argument and state checks belong in the called functions.
#define INSTANCE(c) static_cast<ModelInstance *>(c)

extern "C" {

fmi2Status fmi2SetRealInputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                       const fmi2Integer order[], const fmi2Real value[]) {
  return fmiSetRealInputDerivatives(INSTANCE(c), vr, nvr, order, value);
}

fmi2Status fmi2GetRealOutputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                        const fmi2Integer order[], fmi2Real value[]) {
  return fmiGetRealOutputDerivatives(INSTANCE(c), vr, nvr, order, value);
}

fmi2Status fmi2DoStep(fmi2Component c, fmi2Real currentCommunicationPoint, fmi2Real communicationStepSize,
                      fmi2Boolean noSetFMUStatePriorToCurrentPoint) {
  return fmiDoStep(INSTANCE(c), currentCommunicationPoint, communicationStepSize, noSetFMUStatePriorToCurrentPoint);
}

fmi2Status fmi2CancelStep(fmi2Component c) { return fmiCancelStep(INSTANCE(c)); }

// The status getters differ only in the type of the result; the kind is handed on as a plain int.
fmi2Status fmi2GetStatus(fmi2Component c, const fmi2StatusKind s, fmi2Status *value) {
  return fmiGetStatus(INSTANCE(c), s, value);
}

fmi2Status fmi2GetRealStatus(fmi2Component c, const fmi2StatusKind s, fmi2Real *value) {
  return fmiGetRealStatus(INSTANCE(c), s, value);
}

fmi2Status fmi2GetIntegerStatus(fmi2Component c, const fmi2StatusKind s, fmi2Integer *value) {
  return fmiGetIntegerStatus(INSTANCE(c), s, value);
}

fmi2Status fmi2GetBooleanStatus(fmi2Component c, const fmi2StatusKind s, fmi2Boolean *value) {
  return fmiGetBooleanStatus(INSTANCE(c), s, value);
}

fmi2Status fmi2GetStringStatus(fmi2Component c, const fmi2StatusKind s, fmi2String *value) {
  return fmiGetStringStatus(INSTANCE(c), s, value);
}

fmi2Status fmi2GetFMUstate(fmi2Component c, fmi2FMUstate *FMUstate) {
  // A state handle is itself a ModelInstance pointer. This call takes the handle's address, so
  // that the callee can store the snapshot in the caller's variable.
  return fmiGetFMUstate(INSTANCE(c), reinterpret_cast<ModelInstance **>(FMUstate));
}

fmi2Status fmi2SetFMUstate(fmi2Component c, fmi2FMUstate FMUstate) {
  // Here the handle is passed by value, so the caller's variable cannot change.
  return fmiSetFMUstate(INSTANCE(c), static_cast<ModelInstance *>(FMUstate));
}

fmi2Status fmi2FreeFMUstate(fmi2Component c, fmi2FMUstate *FMUstate) {
  // Passing the address gives the callee access to the caller's handle as well as to the snapshot.
  return fmiFreeFMUstate(INSTANCE(c), reinterpret_cast<ModelInstance **>(FMUstate));
}

}  // extern "C"
