// The FMI 2.0 instance record, its states and the FMI layer's internal
// operations that the rest of the runtime calls.
#ifndef SOURCE_MODEL_INSTANCE_H
#define SOURCE_MODEL_INSTANCE_H

#include <stddef.h>
#include <stdint.h>
#include "fmi2_functions.h"
#include "dsblock5.h"

#ifdef __cplusplus
extern "C" {
#endif

// States of the runtime core, numbered as FMI 2.0 reports them; other
// layers map their own states onto these (runtime_layer.h).
enum InstanceStateValue {
  kStateInstantiated = 0,
  kStateInitialization = 1,
  kStateEventMode = 2,
  kStateEventModeNeedStates = 3,
  kStateEventModeSettled = 4,
  kStateContinuousTime = 5,
  kStateTerminated = 6
};
typedef int32_t InstanceState;

enum { kStringSlotLength = 500, kInstanceNameLength = 1024, kPendingMessageSize = 256 };

// Value reference: bits 0-23 index, 24-27 kind, 28-31 level.
enum VariableKind {
  kKindParameter = 1,
  kKindState = 2,
  kKindDerivative = 3,
  kKindOutput = 4,
  kKindInput = 5,
  kKindAuxiliary = 6,
  kKindString = 8
};
#define VR_INDEX(vr) ((vr) & 0xFFFFFFu)
#define VR_KIND(vr) (((vr) >> 24) & 0xFu)
#define VR_LEVEL(vr) (((vr) >> 28) & 0xFu)

struct CosimIntegrator;
struct ResultBuffer;
typedef void *LibraryHandle;

typedef struct ModelInstance {
  double startTime;
  int32_t stopTimeDefined;
  double stopTime;
  int32_t toleranceDefined;
  double tolerance;
  int32_t fmuType;
  char *instanceName;
  int32_t loggingOn;
  size_t nx, nu, ny, nw, np;
  size_t nStrings;
  size_t nIndicators;
  double *states;
  double *parameters;
  double *derivatives;
  double *inputs;
  double *outputs;
  double *auxiliaries;
  double *eventIndicators;
  double *nominals;
  char **stringSlots;
  char **resetStrings;
  double *previousStates;
  const fmi2CallbackFunctions *functions;
  double time;
  int32_t computedLevel;
  char pendingMessage[kPendingMessageSize];
  char *pendingEnd;
  InstanceState state;
  int32_t terminatedByModel;
  int32_t resultFlag;
  struct ResultBuffer *resultBuffer;
  RealInfoBlock *realInfo;
  IntInfoBlock *intInfo;
  RealInfoBlock *modelRealInfo;
  IntInfoBlock *modelIntInfo;
  struct CosimIntegrator *cosim;
  int32_t snapshotReady;
  int32_t inputsChanged;
  size_t ddKnownCapacity, ddUnknownCapacity;
  double *ddKnown;
  double *ddUnknownBase;
  double *ddUnknownPerturbed;
  LibraryHandle *libraryHandles;
  // The FMI layer that made the instance: how the core reaches the host and
  // maps states and statuses (runtime_layer.h).
  const struct FmiLayer *layer;
  // Live FMU-state snapshots of the instance, newest first; a snapshot
  // record links to the next one.
  struct ModelInstance *snapshots;
  struct ModelInstance *nextSnapshot;
  // A snapshot's copy of the model's static data blocks, one after another.
  unsigned char *modelData;
} ModelInstance;

// The FMI 2.0 layer's side of the runtime seam.
extern const struct FmiLayer fmi2Layer;

// The one instance of the process (null when none exists).
extern ModelInstance *currentInstance;
// The process's one instance slot: claimed first by every instantiation
// (1), or refused: 0 with `text` sent, fmi2Fatal, to the host of the
// instance that lives, -1 when that instance is still being made or already
// being released (the caller tells its own host). Released when the
// claiming instance is freed.
int fmiClaimInstanceSlot(const char *newName, const char *text);
void fmiReleaseInstanceSlot(void);
// Sets the current instance, or clears it when it is `instance`.
void fmiSetCurrentInstance(ModelInstance *instance);
void fmiLeaveCurrentInstance(ModelInstance *instance);
// The instance a host handle stands for: the current instance when the
// handle is it, else null (a null, freed or foreign handle).
ModelInstance *fmiLiveInstance(const void *component);

// Host logging: status-0 texts are sent only with loggingOn.
void fmiLogPrint(ModelInstance *instance, const char *instanceName, fmi2Status status, const char *category,
                 const char *format, ...) __attribute__((format(printf, 5, 6)));
void fmiLogAppend(ModelInstance *instance, const char *instanceName, fmi2Status status, const char *category,
                  const char *format, ...) __attribute__((format(printf, 5, 6)));
// Logs through the instance with its own name and the empty category.
#define fmiLog(instance, status, ...)                                                                   \
  fmiLogPrint((instance), (instance)->instanceName != NULL ? (instance)->instanceName : "", (status), "", \
              __VA_ARGS__)

char *fmiCopyInstanceName(const fmi2CallbackFunctions *functions, const char *name);
// declare_ under a trap (QiErr 1 after a model error), and the copy of the
// start texts it returned into the instance's slots (allocate: new blocks).
int fmiCallDeclare(double *states, double *parameters, double *inputs, char **strings);
// defaultinfo_ and resetworkarrays_ under a trap: 1 after a model error, else 0.
int fmiCallDefaultInfo(RealInfoBlock *realinfo, IntInfoBlock *intinfo);
int fmiCallResetWorkArrays(void);
int fmiCopyStartStrings(ModelInstance *instance, char **startTexts, int allocate);
// The zeroed info blocks, installed as the runtime's records, and the zeroed
// value arrays for the sizes set (n + 1 elements each, nominals 1.0) from
// the instance's allocator; 0 when everything was obtained. What was
// obtained stays in the instance for its release.
int fmiAllocateInfoBlocks(ModelInstance *instance);
int fmiAllocateValueArrays(ModelInstance *instance);
// The value a reference addresses: the array of its kind (parameter to
// auxiliary) at its index; null for another kind or an index outside the array.
double *fmiValueSlot(ModelInstance *instance, uint32_t vr);
// A stored value read as an integer: truncated toward zero, saturated at
// the 32-bit range, NaN as 0.
int32_t fmiTruncateToInt(double value);
// Zeroes derivatives, outputs, auxiliaries and event indicators (at a reset).
void fmiClearComputedValues(ModelInstance *instance);

// Model calls.
int fmiCallDsblock(ModelInstance *instance, int demand, const char *caller, int *finished);
fmi2Status fmiEventIteration(ModelInstance *instance, int *terminated);
fmi2Status fmiInitialize(ModelInstance *instance);
fmi2Status fmiExitInitialization(ModelInstance *instance, const char *name, InstanceState next);
fmi2Status fmiErrorTerminate(ModelInstance *instance);
fmi2Status fmiTerminateModel(ModelInstance *instance);
fmi2Status fmiTerminateSlave(ModelInstance *instance);
void fmiFreeModelInstance(ModelInstance *instance);
fmi2Status fmiSetTime(ModelInstance *instance, double t);
fmi2Status fmiSetupExperiment(ModelInstance *instance, int toleranceDefined, double tolerance, double startTime,
                              int stopTimeDefined, double stopTime);
fmi2Status fmiEnterModelInitializationMode(ModelInstance *instance);
fmi2Status fmiEnterSlaveInitializationMode(ModelInstance *instance);
fmi2Status fmiReset(ModelInstance *instance);
ModelInstance *fmiInstantiateModel(const char *instanceName, const char *guid,
                                   const fmi2CallbackFunctions *functions, int loggingOn);
ModelInstance *fmiInstantiateSlave(const char *instanceName, const char *guid,
                                   const fmi2CallbackFunctions *functions, int loggingOn);

// Value access (also used by co-simulation and snapshots).
fmi2Status fmiGetReal(ModelInstance *instance, const fmi2ValueReference vr[], size_t nvr, fmi2Real value[]);
fmi2Status fmiSetReal(ModelInstance *instance, const fmi2ValueReference vr[], size_t nvr, const fmi2Real value[]);
fmi2Status fmiGetInteger(ModelInstance *instance, const fmi2ValueReference vr[], size_t nvr, fmi2Integer value[]);
fmi2Status fmiGetBoolean(ModelInstance *instance, const fmi2ValueReference vr[], size_t nvr, fmi2Boolean value[]);
fmi2Status fmiGetString(ModelInstance *instance, const fmi2ValueReference vr[], size_t nvr, fmi2String value[]);
fmi2Status fmiSetInteger(ModelInstance *instance, const fmi2ValueReference vr[], size_t nvr,
                         const fmi2Integer value[]);
fmi2Status fmiSetBoolean(ModelInstance *instance, const fmi2ValueReference vr[], size_t nvr,
                         const fmi2Boolean value[]);
fmi2Status fmiSetString(ModelInstance *instance, const fmi2ValueReference vr[], size_t nvr, const fmi2String value[]);
fmi2Status fmiGetDirectionalDerivative(ModelInstance *instance, const fmi2ValueReference unknown[], size_t nUnknown,
                                       const fmi2ValueReference known[], size_t nKnown, const fmi2Real seed[],
                                       fmi2Real result[]);

// Co-simulation integrator and result generation: every unit carries them
// (a unit without them does not link).
int cosimSetup(ModelInstance *instance, double tolerance);
void cosimStatistics(ModelInstance *instance);
void cosimFree(ModelInstance *instance);
void cosimStoreInput(ModelInstance *instance, size_t index);
int resultSetup(ModelInstance *instance);
void resultSample(ModelInstance *instance, int force);
void resultFlush(ModelInstance *instance);
void resultFinish(ModelInstance *instance);
// Releases every FMU-state snapshot the instance still has.
void fmiFreeSnapshots(ModelInstance *instance);

// Model-exchange operations behind the exports.
fmi2Status fmi2SetContinuousStatesImpl(ModelInstance *instance, const fmi2Real x[], size_t n);
fmi2Status fmi2GetContinuousStatesImpl(ModelInstance *instance, fmi2Real x[], size_t n);
fmi2Status fmi2GetNominalsImpl(ModelInstance *instance, fmi2Real x[], size_t n);
fmi2Status fmi2GetDerivativesImpl(ModelInstance *instance, fmi2Real derivatives[], size_t n);
fmi2Status fmi2GetEventIndicatorsImpl(ModelInstance *instance, fmi2Real indicators[], size_t n);
fmi2Status fmi2EnterEventModeImpl(ModelInstance *instance);
fmi2Status fmi2NewDiscreteStatesImpl(ModelInstance *instance, fmi2EventInfo *eventInfo);
fmi2Status fmi2EnterContinuousTimeModeImpl(ModelInstance *instance);
fmi2Status fmi2CompletedIntegratorStepImpl(ModelInstance *instance, int noSetPrior, int *enterEventMode,
                                           int *terminateSimulation);

// The co-simulation exports (fmi2DoStep, input and output derivatives, FMU
// states, fmi2CancelStep and the status functions) live with the integrator.

// External libraries named by the model, loaded at instantiation.
int fmiLoadLibraries(ModelInstance *instance);
void fmiFreeLibraries(ModelInstance *instance);

#ifdef __cplusplus
}
#endif

#endif
