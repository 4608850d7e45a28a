// The FMI-side co-simulation and snapshot functions behind the exports
// (the FMI 1.0 layers call them as well).
#ifndef SOURCE_COSIM_FUNCTIONS_H
#define SOURCE_COSIM_FUNCTIONS_H

#include "model_instance.h"

#ifdef __cplusplus
extern "C" {
#endif

fmi2Status fmiDoStep(ModelInstance *instance, double point, double stepSize, int noSetPrior);
fmi2Status fmiSetRealInputDerivatives(ModelInstance *instance, const fmi2ValueReference vr[], size_t nvr,
                                      const fmi2Integer order[], const fmi2Real value[]);
fmi2Status fmiGetRealOutputDerivatives(ModelInstance *instance, const fmi2ValueReference vr[], size_t nvr,
                                       const fmi2Integer order[], fmi2Real value[]);
fmi2Status fmiCancelStep(ModelInstance *instance);
fmi2Status fmiGetStatus(ModelInstance *instance, int kind, fmi2Status *value);
fmi2Status fmiGetRealStatus(ModelInstance *instance, int kind, fmi2Real *value);
fmi2Status fmiGetIntegerStatus(ModelInstance *instance, int kind, fmi2Integer *value);
fmi2Status fmiGetBooleanStatus(ModelInstance *instance, int kind, fmi2Boolean *value);
fmi2Status fmiGetStringStatus(ModelInstance *instance, int kind, fmi2String *value);

// Snapshots: a snapshot is a second ModelInstance record holding copies.
fmi2Status fmiGetFMUstate(ModelInstance *instance, ModelInstance **snapshot);
fmi2Status fmiSetFMUstate(ModelInstance *instance, ModelInstance *snapshot);
fmi2Status fmiFreeFMUstate(ModelInstance *instance, ModelInstance **snapshot);
// Copies the integrator data of the instance into the snapshot (0 ok, 1 failure).
int cosimGetState(ModelInstance *instance, ModelInstance *snapshot);

#ifdef __cplusplus
}
#endif

#endif
