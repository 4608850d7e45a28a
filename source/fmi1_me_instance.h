// The older FMI 1.0 Model Exchange layer: its instance record, the result
// logger kept in it, and the operations behind the prefixed exports.
#ifndef SOURCE_FMI1_ME_INSTANCE_H
#define SOURCE_FMI1_ME_INSTANCE_H

#include <stdint.h>

#include "amat_writer.h"
#include "dsblock5.h"
#include "fmi1_me_types.h"

namespace fmi1_me {

enum { kInstanceNameLength = 1024, kPendingSize = 256, kLogTextLimit = 4094 };

// What differs between the generations of units that carry this layer.
struct Generation {
  int32_t defaultInfoFirst;  // defaultinfo_ before the initial model call (else just before "initialized")
  int32_t processLocale;     // the runtime formats numbers in the process locale
  int32_t homotopy;          // the driver carries the initialization homotopy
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

struct ModelInstance {
  char* instanceName;
  fmiBoolean loggingOn;
  uint32_t nx;
  uint32_t ni;
  double* states;
  double* parameters;
  double* derivatives;
  double* inputs;
  double* outputs;
  double* auxiliaries;
  double* crossings;
  double* nominals;
  fmiCallbackLogger logger;
  fmiCallbackAllocateMemory allocateMemory;
  fmiCallbackFreeMemory freeMemory;
  fmiStepFinished stepFinished;
  double time;
  int32_t computedLevel;
  char pending[kPendingSize];
  char* pendingEnd;
  int32_t initialized;
  fmiBoolean resultsOn;
  ResultLogger results;
  double lastResultTime;
  RealInfoBlock* realinfo;
  IntInfoBlock* intinfo;
  // Sizes of the remaining arrays, for the checks of value references.
  uint32_t np, nu, ny, nw;
  const Generation* generation;
};

// The one instance of the process, null when there is none.
extern ModelInstance* currentInstance;

struct Callbacks {
  fmiCallbackLogger logger;
  fmiCallbackAllocateMemory allocateMemory;
  fmiCallbackFreeMemory freeMemory;
  fmiStepFinished stepFinished;
};

// Host logging (status below 3 only with loggingOn) and pending text.
void fmiLogPrint(ModelInstance* instance, const char* instanceName, fmiStatus status, const char* category,
                 const char* format, ...) __attribute__((format(printf, 5, 6)));
void fmiLogAppend(ModelInstance* instance, const char* instanceName, fmiStatus status, const char* category,
                  const char* format, ...) __attribute__((format(printf, 5, 6)));
char* fmiCopyInstanceName(ModelInstance* instance, const char* name);

ModelInstance* fmiInstantiateModel(const char* instanceName, const char* GUID, const Callbacks& functions,
                                   fmiBoolean loggingOn, const Generation& generation);
void fmiFreeModelInstance(ModelInstance* instance);
fmiStatus fmiSetDebugLogging(ModelInstance* instance, fmiBoolean loggingOn);
fmiStatus fmiSetTime(ModelInstance* instance, fmiReal time);
fmiStatus fmiSetContinuousStates(ModelInstance* instance, const fmiReal x[], size_t nx);
fmiStatus fmiGetContinuousStates(ModelInstance* instance, fmiReal x[], size_t nx);
fmiStatus fmiGetNominalContinuousStates(ModelInstance* instance, fmiReal x[], size_t nx);
fmiStatus fmiGetStateValueReferences(ModelInstance* instance, fmiValueReference vrx[], size_t nx);
fmiStatus fmiSetReal(ModelInstance* instance, const fmiValueReference vr[], size_t nvr, const fmiReal value[]);
fmiStatus fmiSetInteger(ModelInstance* instance, const fmiValueReference vr[], size_t nvr, const fmiInteger value[]);
fmiStatus fmiSetBoolean(ModelInstance* instance, const fmiValueReference vr[], size_t nvr, const fmiBoolean value[]);
fmiStatus fmiGetReal(ModelInstance* instance, const fmiValueReference vr[], size_t nvr, fmiReal value[]);
fmiStatus fmiGetInteger(ModelInstance* instance, const fmiValueReference vr[], size_t nvr, fmiInteger value[]);
fmiStatus fmiGetBoolean(ModelInstance* instance, const fmiValueReference vr[], size_t nvr, fmiBoolean value[]);
fmiStatus fmiInitialize(ModelInstance* instance, fmiBoolean toleranceControlled, fmiReal relativeTolerance,
                        fmiEventInfo* eventInfo);
fmiStatus fmiGetDerivatives(ModelInstance* instance, fmiReal derivatives[], size_t nx);
fmiStatus fmiGetEventIndicators(ModelInstance* instance, fmiReal indicators[], size_t ni);
fmiStatus fmiCompletedIntegratorStep(ModelInstance* instance, fmiBoolean* callEventUpdate);
fmiStatus fmiEventUpdate(ModelInstance* instance, fmiBoolean intermediateResults, fmiEventInfo* eventInfo);
fmiStatus fmiTerminate(ModelInstance* instance);

// Result logger; every call works on the instance's own record.
void fmiEnableResultLogging(ModelInstance* instance);
bool resultDeclare(ModelInstance* instance);
bool resultStart(ModelInstance* instance, double t, double tEnd);
void resultRow(ModelInstance* instance, double t);
void resultClose(ModelInstance* instance);

// One model call; returns QiErr.
int fmiCallModel(ModelInstance* instance, int demand);

}  // namespace fmi1_me

#endif
