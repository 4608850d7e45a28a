// The older FMI 1.0 Model Exchange layer: its instance record, the result
// logger kept in it, and the operations behind the prefixed exports.
#ifndef SOURCE_FMI1_ME_INSTANCE_H
#define SOURCE_FMI1_ME_INSTANCE_H

#include <stdint.h>

#include "amat_writer.h"
#include "dsblock5.h"
#include "fmi1_functions.h"
#include "runtime_layer.h"

namespace fmi1_me {

// What differs between the generations of units that carry this layer.
struct Generation {
  int32_t defaultInfoFirst;  // defaultinfo_ before the initial model call (else just before "initialized")
  int32_t processLocale;     // the runtime formats numbers in the process locale
  int32_t homotopy;          // the driver carries the initialization homotopy
  int32_t printMessages;     // model messages go to standard output, not to the host
};
extern const Generation kGeneration2011;
extern const Generation kGeneration2012;

// State of the result logger ("dsres.mat").
struct ResultLogger {
  TrajectoryObject trajectory;
  AmatFile file;
  const char** names;
  const char** descriptions;
  int32_t* dataInfo;
  float* data1;
  float* row;
  int32_t nNames;
  int32_t* slots[6];
  int32_t slotCounts[6];
  int32_t fileOpen;
  int32_t headerAllocated;
};

// The instance: the runtime's shared record (names, value arrays, time,
// computed level, pending text, info blocks, layer) and what only this
// layer keeps. The host's component is the instance itself.
struct Instance : ::ModelInstance {
  fmi2CallbackFunctions memory;  // the host's allocator as the runtime uses it (functions points here)
  fmiCallbackLogger logger;
  fmiCallbackAllocateMemory allocateMemory;
  fmiCallbackFreeMemory freeMemory;
  fmiStepFinished stepFinished;
  int32_t initialized;  // 1 between a successful fmiInitialize and fmiTerminate
  fmiBoolean resultsOn;
  ResultLogger results;
  double lastResultTime;
  const Generation* generation;
};

// This layer's side of the runtime seam.
extern const FmiLayer kLayer;

// The instance of the process, or null when there is none or it was made by
// another layer.
Instance* CurrentInstance();

// The host's callbacks from either record (stepFinished null in the three-member one).
struct Callbacks {
  fmiCallbackLogger logger;
  fmiCallbackAllocateMemory allocateMemory;
  fmiCallbackFreeMemory freeMemory;
  fmiStepFinished stepFinished;
};

// Logs through the instance with its own name and the empty category (the
// runtime's host logging: statuses below 3 only with loggingOn).
#define fmi1Log(instance, status, ...) \
  ::fmiLogPrint((instance), (instance)->instanceName, static_cast<fmi2Status>(status), "", __VA_ARGS__)

Instance* fmiInstantiateModel(const char* instanceName, const char* GUID, const Callbacks& functions,
                                   fmiBoolean loggingOn, const Generation& generation);
void fmiFreeModelInstance(Instance* instance);
fmiStatus fmiSetDebugLogging(Instance* instance, fmiBoolean loggingOn);
fmiStatus fmiSetTime(Instance* instance, fmiReal time);
fmiStatus fmiSetContinuousStates(Instance* instance, const fmiReal x[], size_t nx);
fmiStatus fmiGetContinuousStates(Instance* instance, fmiReal x[], size_t nx);
fmiStatus fmiGetNominalContinuousStates(Instance* instance, fmiReal x[], size_t nx);
fmiStatus fmiGetStateValueReferences(Instance* instance, fmiValueReference vrx[], size_t nx);
fmiStatus fmiSetReal(Instance* instance, const fmiValueReference vr[], size_t nvr, const fmiReal value[]);
fmiStatus fmiSetInteger(Instance* instance, const fmiValueReference vr[], size_t nvr, const fmiInteger value[]);
fmiStatus fmiSetBoolean(Instance* instance, const fmiValueReference vr[], size_t nvr, const fmiBoolean value[]);
fmiStatus fmiGetReal(Instance* instance, const fmiValueReference vr[], size_t nvr, fmiReal value[]);
fmiStatus fmiGetInteger(Instance* instance, const fmiValueReference vr[], size_t nvr, fmiInteger value[]);
fmiStatus fmiGetBoolean(Instance* instance, const fmiValueReference vr[], size_t nvr, fmiBoolean value[]);
fmiStatus fmiInitialize(Instance* instance, fmiBoolean toleranceControlled, fmiReal relativeTolerance,
                        fmiEventInfo* eventInfo);
fmiStatus fmiGetDerivatives(Instance* instance, fmiReal derivatives[], size_t nx);
fmiStatus fmiGetEventIndicators(Instance* instance, fmiReal indicators[], size_t ni);
fmiStatus fmiCompletedIntegratorStep(Instance* instance, fmiBoolean* callEventUpdate);
fmiStatus fmiEventUpdate(Instance* instance, fmiBoolean intermediateResults, fmiEventInfo* eventInfo);
fmiStatus fmiTerminate(Instance* instance);

// Result logger; every call works on the instance's own record.
void fmiEnableResultLogging(Instance* instance);
bool resultDeclare(Instance* instance);
bool resultStart(Instance* instance, double t, double tEnd);
void resultRow(Instance* instance, double t);
void resultClose(Instance* instance);

// Count check of the state- and indicator-sized copies: warns when given
// differs from expected and gives the smaller count.
size_t checkCount(Instance* instance, const char* function, const char* what, size_t given, size_t expected,
                  fmiStatus* status);

// One model call; returns QiErr.
int fmiCallModel(Instance* instance, int demand);

}  // namespace fmi1_me

#endif
