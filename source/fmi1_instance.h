// The FMI 1.0 layer: its instance (the runtime's common instance core plus
// what FMI 1.0 keeps of its own) and the operations behind the prefixed
// exports. A slave is the core with fmuType co-simulation.
#ifndef SOURCE_FMI1_INSTANCE_H
#define SOURCE_FMI1_INSTANCE_H

#include "fmi1_functions.h"
#include "runtime_layer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Fmi1Instance {
  ModelInstance core;  // first: a pointer to the instance is one to its core
  fmiCallbackFunctions callbacks;       // the host's record, copied
  fmi2CallbackFunctions memory;         // its allocator, as the core uses it
  int32_t eventIterationInProgress;     // a step-wise event iteration has begun
} Fmi1Instance;

extern const FmiLayer fmi1Layer;

// The live FMI 1.0 instance a handle stands for, or null.
Fmi1Instance *fmi1Live(fmiComponent c);

// Instance (instance and exports).
const char *fmi1GetVersion(void);
const char *fmi1GetTypesPlatform(void);
fmiStatus fmi1SetDebugLogging(Fmi1Instance *instance, fmiBoolean loggingOn);
Fmi1Instance *fmi1InstantiateModel(fmiString instanceName, fmiString guid, fmiCallbackFunctions functions,
                                   fmiBoolean loggingOn);
void fmi1FreeModelInstance(Fmi1Instance *instance);
// declare_ under a trap (QiErr 1 after a model error) into the given arrays.
int fmi1RunDeclare(double *states, double *parameters);

// Value access.
fmiStatus fmi1SetReal(Fmi1Instance *instance, const fmiValueReference vr[], size_t nvr, const fmiReal value[]);
fmiStatus fmi1SetInteger(Fmi1Instance *instance, const fmiValueReference vr[], size_t nvr, const fmiInteger value[]);
fmiStatus fmi1SetBoolean(Fmi1Instance *instance, const fmiValueReference vr[], size_t nvr, const fmiBoolean value[]);
fmiStatus fmi1GetReal(Fmi1Instance *instance, const fmiValueReference vr[], size_t nvr, fmiReal value[]);
fmiStatus fmi1GetInteger(Fmi1Instance *instance, const fmiValueReference vr[], size_t nvr, fmiInteger value[]);
fmiStatus fmi1GetBoolean(Fmi1Instance *instance, const fmiValueReference vr[], size_t nvr, fmiBoolean value[]);
fmiStatus fmi1SetString(Fmi1Instance *instance);
fmiStatus fmi1GetString(Fmi1Instance *instance);
fmiStatus fmi1SetTime(Fmi1Instance *instance, fmiReal time);
fmiStatus fmi1SetContinuousStates(Fmi1Instance *instance, const fmiReal x[], size_t nx);
// Integer and Boolean reads of a stored real: truncated toward zero and
// saturated at the int32 range; NaN reads as 0.
fmiInteger fmi1RealToInteger(double value);

// Model calls and model exchange.
int fmi1CallDsblock(Fmi1Instance *instance, int demand, const char *name);
fmiStatus fmi1ErrorTerminate(Fmi1Instance *instance);
fmiStatus fmi1InitializeModel(Fmi1Instance *instance, fmiBoolean toleranceControlled, fmiReal relativeTolerance,
                              fmiEventInfo *eventInfo);
fmiStatus fmi1EventUpdate(Fmi1Instance *instance, fmiBoolean intermediateResults, fmiEventInfo *eventInfo);
fmiStatus fmi1EventIteration(Fmi1Instance *instance, fmiBoolean intermediateResults, fmiEventInfo *eventInfo);
fmiStatus fmi1CompletedIntegratorStep(Fmi1Instance *instance, fmiBoolean *callEventUpdate);
fmiStatus fmi1TerminateModel(Fmi1Instance *instance);
fmiStatus fmi1GetDerivatives(Fmi1Instance *instance, fmiReal derivatives[], size_t nx);
fmiStatus fmi1GetEventIndicators(Fmi1Instance *instance, fmiReal indicators[], size_t ni);
fmiStatus fmi1GetContinuousStates(Fmi1Instance *instance, fmiReal states[], size_t nx);
fmiStatus fmi1GetNominalContinuousStates(Fmi1Instance *instance, fmiReal nominals[], size_t nx);
fmiStatus fmi1GetStateValueReferences(Fmi1Instance *instance, fmiValueReference vrx[], size_t nx);

// Co-simulation.
Fmi1Instance *fmi1InstantiateSlave(fmiString instanceName, fmiString guid, fmiReal timeout, fmiBoolean interactive,
                                   fmiCoSimCallbackFunctions functions, fmiBoolean loggingOn);
void fmi1FreeSlaveInstance(Fmi1Instance *instance);
fmiStatus fmi1InitializeSlave(Fmi1Instance *instance, fmiReal tStart, fmiBoolean stopTimeDefined, fmiReal tStop);
fmiStatus fmi1TerminateSlave(Fmi1Instance *instance);
fmiStatus fmi1ResetSlave(Fmi1Instance *instance);
fmiStatus fmi1DoStep(Fmi1Instance *instance, fmiReal point, fmiReal stepSize, fmiBoolean newStep);
fmiStatus fmi1SetRealInputDerivatives(Fmi1Instance *instance, const fmiValueReference vr[], size_t nvr,
                                      const fmiInteger order[], const fmiReal value[]);
fmiStatus fmi1GetRealOutputDerivatives(Fmi1Instance *instance, const fmiValueReference vr[], size_t nvr,
                                       const fmiInteger order[], fmiReal value[]);
fmiStatus fmi1GetBooleanStatus(Fmi1Instance *instance, fmiStatusKind kind, fmiBoolean *value);

// Logs "<name>: invalid NULL pointer argument" and returns fmiError.
fmiStatus fmi1NullArgument(Fmi1Instance *instance, const char *name);

#ifdef __cplusplus
}

// Core statuses and FMI 1.0 statuses share their numbers.
inline fmiStatus fmi1Status(fmi2Status status) { return static_cast<fmiStatus>(status); }
inline fmi2Status fmi1CoreStatus(fmiStatus status) { return static_cast<fmi2Status>(status); }
#endif

// Logs through the instance's core with its own name.
#define fmi1Log(instance, status, ...) fmiLog(&(instance)->core, (status), __VA_ARGS__)

#endif
