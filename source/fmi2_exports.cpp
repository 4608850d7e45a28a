// FMI 2.0 exports of the instance life cycle, model exchange and value access:
// forwarders to the instance operations. Each first checks, through
// fmi2_checks.h, that it was given the live instance and usable pointers.
#include <string.h>

#include "cosim_functions.h"
#include "fmi2_checks.h"

extern "C" {

// "default" tells the host that the basic types have the standard FMI 2.0 widths, as the typedefs
// of fmi2_functions.h give them. A changed typedef there would make this answer untrue.
const char* fmi2GetTypesPlatform(void) { return "default"; }

const char* fmi2GetVersion(void) { return "2.0"; }

// The category count and list are ignored: the single flag loggingOn is set for the instance as a
// whole.
fmi2Status fmi2SetDebugLogging(fmi2Component c, fmi2Boolean loggingOn, size_t, const fmi2String[]) {
  FMI2_INSTANCE(c);
  instance->loggingOn = loggingOn;
  return fmi2OK;
}

// The resource location and the visible flag are ignored. A type that is neither model exchange
// nor co-simulation creates nothing, and the host gets null, just as when the chosen instantiation
// function returns null.
fmi2Component fmi2Instantiate(fmi2String instanceName, fmi2Type fmuType, fmi2String fmuGUID, fmi2String,
                              const fmi2CallbackFunctions* functions, fmi2Boolean, fmi2Boolean loggingOn) {
  ModelInstance* instance = nullptr;
  if (fmuType == fmi2ModelExchange)
    instance = fmiInstantiateModel(instanceName, fmuGUID, functions, loggingOn);
  else if (fmuType == fmi2CoSimulation)
    instance = fmiInstantiateSlave(instanceName, fmuGUID, functions, loggingOn);
  // Later calls such as entering initialization and terminating choose their path by this field,
  // so it must be set before the host receives the handle.
  if (instance != nullptr) instance->fmuType = fmuType;
  return instance;
}

// Returns void, so FMI2_INSTANCE with its fmi2Error return cannot be used. The result of
// fmiLiveInstance goes straight on, and that is null for a handle that is not the live instance.
void fmi2FreeInstance(fmi2Component c) { fmiFreeModelInstance(fmiLiveInstance(c)); }

fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean toleranceDefined, fmi2Real tolerance,
                               fmi2Real startTime, fmi2Boolean stopTimeDefined, fmi2Real stopTime) {
  FMI2_INSTANCE(c);
  return fmiSetupExperiment(instance, toleranceDefined, tolerance, startTime, stopTimeDefined, stopTime);
}

// The kind of FMU stored by fmi2Instantiate picks the path here, and fmi2ExitInitializationMode
// makes the same choice, so both ends of initialization match.
fmi2Status fmi2EnterInitializationMode(fmi2Component c) {
  FMI2_INSTANCE(c);
  return instance->fmuType == fmi2CoSimulation ? fmiEnterSlaveInitializationMode(instance)
                                               : fmiEnterModelInitializationMode(instance);
}

// Both kinds share one exit function and differ in the logged name and the state they end in.
// Co-simulation goes directly to continuous time, ready for steps; model exchange starts in event
// mode, from where the host iterates discrete states first.
fmi2Status fmi2ExitInitializationMode(fmi2Component c) {
  FMI2_INSTANCE(c);
  return instance->fmuType == fmi2CoSimulation
             ? fmiExitInitialization(instance, "fmiExitSlaveInitializationMode", kStateContinuousTime)
             : fmiExitInitialization(instance, "fmiExitModelInitializationMode", kStateEventMode);
}

fmi2Status fmi2Terminate(fmi2Component c) {
  FMI2_INSTANCE(c);
  // An instance that was never initialized has nothing to terminate. It gets a logged error under
  // the name for its kind, and its state is left alone.
  if (instance->state == kStateInstantiated) {
    fmiLog(instance, fmi2Error, "%s: not allowed before initialization",
           instance->fmuType == fmi2CoSimulation ? "fmiTerminateSlave" : "fmiTerminateModel");
    return fmi2Error;
  }
  return instance->fmuType == fmi2CoSimulation ? fmiTerminateSlave(instance) : fmiTerminateModel(instance);
}

fmi2Status fmi2Reset(fmi2Component c) {
  FMI2_INSTANCE(c);
  return fmiReset(instance);
}

// The pattern of the typed getters and setters below: live handle first, then both arrays, then
// the call. With nvr = 0 null arrays pass; with nvr = 1 a null vr or value is logged and gives
// fmi2Error.
fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Real value[]) {
  FMI2_INSTANCE(c);
  FMI2_ARRAYS("fmiGetReal", nvr, vr, value);
  return fmiGetReal(instance, vr, nvr, value);
}

fmi2Status fmi2GetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Integer value[]) {
  FMI2_INSTANCE(c);
  FMI2_ARRAYS("fmiGetInteger", nvr, vr, value);
  return fmiGetInteger(instance, vr, nvr, value);
}

fmi2Status fmi2GetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Boolean value[]) {
  FMI2_INSTANCE(c);
  FMI2_ARRAYS("fmiGetBoolean", nvr, vr, value);
  return fmiGetBoolean(instance, vr, nvr, value);
}

fmi2Status fmi2GetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2String value[]) {
  FMI2_INSTANCE(c);
  FMI2_ARRAYS("fmiGetString", nvr, vr, value);
  return fmiGetString(instance, vr, nvr, value);
}

fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Real value[]) {
  FMI2_INSTANCE(c);
  FMI2_ARRAYS("fmiSetReal", nvr, vr, value);
  return fmiSetReal(instance, vr, nvr, value);
}

fmi2Status fmi2SetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Integer value[]) {
  FMI2_INSTANCE(c);
  FMI2_ARRAYS("fmiSetInteger", nvr, vr, value);
  return fmiSetInteger(instance, vr, nvr, value);
}

fmi2Status fmi2SetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Boolean value[]) {
  FMI2_INSTANCE(c);
  FMI2_ARRAYS("fmiSetBoolean", nvr, vr, value);
  return fmiSetBoolean(instance, vr, nvr, value);
}

fmi2Status fmi2SetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2String value[]) {
  FMI2_INSTANCE(c);
  FMI2_ARRAYS("fmiSetString", nvr, vr, value);
  return fmiSetString(instance, vr, nvr, value);
}

// Each array pair is checked against its own count. With nUnknown = 0 and nKnown = 2, the unknown
// references and results may be null, but the known references and seeds may not.
fmi2Status fmi2GetDirectionalDerivative(fmi2Component c, const fmi2ValueReference vUnknown_ref[], size_t nUnknown,
                                        const fmi2ValueReference vKnown_ref[], size_t nKnown,
                                        const fmi2Real dvKnown[], fmi2Real dvUnknown[]) {
  FMI2_INSTANCE(c);
  FMI2_ARRAYS("fmiGetDirectionalDerivative", nUnknown, vUnknown_ref, dvUnknown);
  FMI2_ARRAYS("fmiGetDirectionalDerivative", nKnown, vKnown_ref, dvKnown);
  return fmiGetDirectionalDerivative(instance, vUnknown_ref, nUnknown, vKnown_ref, nKnown, dvKnown, dvUnknown);
}

// Serialization of snapshots is not supported: the outputs are cleared, so
// that a host reading them sees nothing rather than garbage.
fmi2Status fmi2SerializedFMUstateSize(fmi2Component c, fmi2FMUstate, size_t* size) {
  FMI2_INSTANCE(c);
  // The size pointer is optional here: a null one is skipped, and the call still logs and returns
  // its error.
  if (size != nullptr) *size = 0;
  fmiLog(instance, fmi2Error, "fmiSerializedFMUstateSize: not supported");
  return fmi2Error;
}

fmi2Status fmi2SerializeFMUstate(fmi2Component c, fmi2FMUstate, fmi2Byte serializedState[], size_t size) {
  FMI2_INSTANCE(c);
  // Clears exactly the size bytes the host announced; a null buffer or a size of 0 leaves memory
  // untouched.
  if (serializedState != nullptr && size > 0) memset(serializedState, 0, size);
  fmiLog(instance, fmi2Error, "fmiSerializeFMUstate: not supported");
  return fmi2Error;
}

// The serialized bytes and their length are not looked at. The only effect beyond the log is on
// the host's handle variable.
fmi2Status fmi2DeSerializeFMUstate(fmi2Component c, const fmi2Byte[], size_t, fmi2FMUstate* FMUstate) {
  FMI2_INSTANCE(c);
  // A snapshot of the instance stays for the host to free; anything else is cleared.
  if (FMUstate != nullptr && !fmiIsSnapshot(instance, *FMUstate)) *FMUstate = nullptr;
  fmiLog(instance, fmi2Error, "fmiDeSerializeFMUstate: not supported");
  return fmi2Error;
}

// Once the instance has left kStateInstantiated, the time is forwarded. Before that the start time
// comes through fmi2SetupExperiment, and a time given here is refused without being stored.
fmi2Status fmi2SetTime(fmi2Component c, fmi2Real time) {
  FMI2_INSTANCE(c);
  // The start time is the set-up's; initialization starts from it.
  if (instance->state == kStateInstantiated) {
    fmiLog(instance, fmi2Error, "%s: not allowed before initialization", "fmiSetTime");
    return fmi2Error;
  }
  return fmiSetTime(instance, time);
}

fmi2Status fmi2SetContinuousStates(fmi2Component c, const fmi2Real x[], size_t nx) {
  FMI2_INSTANCE(c);
  // With a single array the condition is written out instead of using FMI2_ARRAYS, but the rule is
  // the same: null is accepted for nx = 0. The calls below that fill state, nominal, derivative
  // and indicator arrays follow it too.
  FMI2_POINTER("fmiSetContinuousStates", x != nullptr || nx == 0);
  return fmi2SetContinuousStatesImpl(instance, x, nx);
}

fmi2Status fmi2GetContinuousStates(fmi2Component c, fmi2Real x[], size_t nx) {
  FMI2_INSTANCE(c);
  FMI2_POINTER("fmiGetContinuousStates", x != nullptr || nx == 0);
  return fmi2GetContinuousStatesImpl(instance, x, nx);
}

fmi2Status fmi2GetNominalsOfContinuousStates(fmi2Component c, fmi2Real x_nominal[], size_t nx) {
  FMI2_INSTANCE(c);
  FMI2_POINTER("fmiGetNominalsOfContinuousStates", x_nominal != nullptr || nx == 0);
  return fmi2GetNominalsImpl(instance, x_nominal, nx);
}

fmi2Status fmi2GetDerivatives(fmi2Component c, fmi2Real derivatives[], size_t nx) {
  FMI2_INSTANCE(c);
  FMI2_POINTER("fmiGetDerivatives", derivatives != nullptr || nx == 0);
  return fmi2GetDerivativesImpl(instance, derivatives, nx);
}

// The length here is the number of event indicators, which is independent of the number of states
// nx used by the calls above.
fmi2Status fmi2GetEventIndicators(fmi2Component c, fmi2Real eventIndicators[], size_t ni) {
  FMI2_INSTANCE(c);
  FMI2_POINTER("fmiGetEventIndicators", eventIndicators != nullptr || ni == 0);
  return fmi2GetEventIndicatorsImpl(instance, eventIndicators, ni);
}

fmi2Status fmi2EnterEventMode(fmi2Component c) {
  FMI2_INSTANCE(c);
  return fmi2EnterEventModeImpl(instance);
}

// There is no count that could excuse a null pointer, so eventInfo is required: it is where the
// host learns whether to iterate again.
fmi2Status fmi2NewDiscreteStates(fmi2Component c, fmi2EventInfo* eventInfo) {
  FMI2_INSTANCE(c);
  FMI2_POINTER("fmiNewDiscreteStates", eventInfo != nullptr);
  return fmi2NewDiscreteStatesImpl(instance, eventInfo);
}

fmi2Status fmi2EnterContinuousTimeMode(fmi2Component c) {
  FMI2_INSTANCE(c);
  return fmi2EnterContinuousTimeModeImpl(instance);
}

// The flag and both result pointers are forwarded unchanged; the answers to the host come from the
// implementation through those pointers.
fmi2Status fmi2CompletedIntegratorStep(fmi2Component c, fmi2Boolean noSetFMUStatePriorToCurrentPoint,
                                       fmi2Boolean* enterEventMode, fmi2Boolean* terminateSimulation) {
  FMI2_INSTANCE(c);
  return fmi2CompletedIntegratorStepImpl(instance, noSetFMUStatePriorToCurrentPoint, enterEventMode,
                                         terminateSimulation);
}

}  // extern "C"
