// FMI 2.0 exports of the instance life cycle, model exchange and value access:
// one-line forwarders to the instance operations.
#include "model_instance.h"

namespace {
ModelInstance* sInstance(fmi2Component c) { return static_cast<ModelInstance*>(c); }
}

extern "C" {

const char* fmi2GetTypesPlatform(void) { return "default"; }

const char* fmi2GetVersion(void) { return "2.0"; }

fmi2Status fmi2SetDebugLogging(fmi2Component c, fmi2Boolean loggingOn, size_t, const fmi2String[]) {
  sInstance(c)->loggingOn = loggingOn;
  return fmi2OK;
}

fmi2Component fmi2Instantiate(fmi2String instanceName, fmi2Type fmuType, fmi2String fmuGUID, fmi2String,
                              const fmi2CallbackFunctions* functions, fmi2Boolean, fmi2Boolean loggingOn) {
  ModelInstance* instance = nullptr;
  if (fmuType == fmi2ModelExchange)
    instance = fmiInstantiateModel(instanceName, fmuGUID, functions, loggingOn);
  else if (fmuType == fmi2CoSimulation)
    instance = fmiInstantiateSlave(instanceName, fmuGUID, functions, loggingOn);
  if (instance != nullptr) instance->fmuType = fmuType;
  return instance;
}

void fmi2FreeInstance(fmi2Component c) { fmiFreeModelInstance(sInstance(c)); }

fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean toleranceDefined, fmi2Real tolerance,
                               fmi2Real startTime, fmi2Boolean stopTimeDefined, fmi2Real stopTime) {
  return fmiSetupExperiment(sInstance(c), toleranceDefined, tolerance, startTime, stopTimeDefined, stopTime);
}

fmi2Status fmi2EnterInitializationMode(fmi2Component c) {
  ModelInstance* instance = sInstance(c);
  return instance->fmuType == fmi2CoSimulation ? fmiEnterSlaveInitializationMode(instance)
                                               : fmiEnterModelInitializationMode(instance);
}

fmi2Status fmi2ExitInitializationMode(fmi2Component c) {
  ModelInstance* instance = sInstance(c);
  return instance->fmuType == fmi2CoSimulation
             ? fmiExitInitialization(instance, "fmiExitSlaveInitializationMode", kStateContinuousTime)
             : fmiExitInitialization(instance, "fmiExitModelInitializationMode", kStateEventMode);
}

fmi2Status fmi2Terminate(fmi2Component c) {
  ModelInstance* instance = sInstance(c);
  return instance->fmuType == fmi2CoSimulation ? fmiTerminateSlave(instance) : fmiTerminateModel(instance);
}

fmi2Status fmi2Reset(fmi2Component c) { return fmiReset(sInstance(c)); }

fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Real value[]) {
  return fmiGetReal(sInstance(c), vr, nvr, value);
}

fmi2Status fmi2GetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Integer value[]) {
  return fmiGetInteger(sInstance(c), vr, nvr, value);
}

fmi2Status fmi2GetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Boolean value[]) {
  return fmiGetBoolean(sInstance(c), vr, nvr, value);
}

fmi2Status fmi2GetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2String value[]) {
  return fmiGetString(sInstance(c), vr, nvr, value);
}

fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Real value[]) {
  return fmiSetReal(sInstance(c), vr, nvr, value);
}

fmi2Status fmi2SetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Integer value[]) {
  return fmiSetInteger(sInstance(c), vr, nvr, value);
}

fmi2Status fmi2SetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Boolean value[]) {
  return fmiSetBoolean(sInstance(c), vr, nvr, value);
}

fmi2Status fmi2SetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2String value[]) {
  return fmiSetString(sInstance(c), vr, nvr, value);
}

fmi2Status fmi2GetDirectionalDerivative(fmi2Component c, const fmi2ValueReference vUnknown_ref[], size_t nUnknown,
                                        const fmi2ValueReference vKnown_ref[], size_t nKnown,
                                        const fmi2Real dvKnown[], fmi2Real dvUnknown[]) {
  return fmiGetDirectionalDerivative(sInstance(c), vUnknown_ref, nUnknown, vKnown_ref, nKnown, dvKnown, dvUnknown);
}

fmi2Status fmi2SerializedFMUstateSize(fmi2Component c, fmi2FMUstate, size_t*) {
  fmiLog(sInstance(c), fmi2Warning, "fmiSerializedFMUstateSize: not supported");
  return fmi2Warning;
}

fmi2Status fmi2SerializeFMUstate(fmi2Component c, fmi2FMUstate, fmi2Byte[], size_t) {
  fmiLog(sInstance(c), fmi2Warning, "fmiSerializeFMUstate: not supported");
  return fmi2Warning;
}

fmi2Status fmi2DeSerializeFMUstate(fmi2Component c, const fmi2Byte[], size_t, fmi2FMUstate*) {
  fmiLog(sInstance(c), fmi2Warning, "fmiDeSerializeFMUstate: not supported");
  return fmi2Warning;
}

fmi2Status fmi2SetTime(fmi2Component c, fmi2Real time) { return fmiSetTime(sInstance(c), time); }

fmi2Status fmi2SetContinuousStates(fmi2Component c, const fmi2Real x[], size_t nx) {
  return fmi2SetContinuousStatesImpl(sInstance(c), x, nx);
}

fmi2Status fmi2GetContinuousStates(fmi2Component c, fmi2Real x[], size_t nx) {
  return fmi2GetContinuousStatesImpl(sInstance(c), x, nx);
}

fmi2Status fmi2GetNominalsOfContinuousStates(fmi2Component c, fmi2Real x_nominal[], size_t nx) {
  return fmi2GetNominalsImpl(sInstance(c), x_nominal, nx);
}

fmi2Status fmi2GetDerivatives(fmi2Component c, fmi2Real derivatives[], size_t nx) {
  return fmi2GetDerivativesImpl(sInstance(c), derivatives, nx);
}

fmi2Status fmi2GetEventIndicators(fmi2Component c, fmi2Real eventIndicators[], size_t ni) {
  return fmi2GetEventIndicatorsImpl(sInstance(c), eventIndicators, ni);
}

fmi2Status fmi2EnterEventMode(fmi2Component c) { return fmi2EnterEventModeImpl(sInstance(c)); }

fmi2Status fmi2NewDiscreteStates(fmi2Component c, fmi2EventInfo* eventInfo) {
  return fmi2NewDiscreteStatesImpl(sInstance(c), eventInfo);
}

fmi2Status fmi2EnterContinuousTimeMode(fmi2Component c) { return fmi2EnterContinuousTimeModeImpl(sInstance(c)); }

fmi2Status fmi2CompletedIntegratorStep(fmi2Component c, fmi2Boolean noSetFMUStatePriorToCurrentPoint,
                                       fmi2Boolean* enterEventMode, fmi2Boolean* terminateSimulation) {
  return fmi2CompletedIntegratorStepImpl(sInstance(c), noSetFMUStatePriorToCurrentPoint, enterEventMode,
                                         terminateSimulation);
}

}  // extern "C"
