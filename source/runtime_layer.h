// The seam between the runtime core and an FMI layer. The core (model calls
// of co-simulation, snapshots, host logging, model messages) speaks in its
// own terms; each FMI layer fills one FmiLayer that maps them onto its
// interface generation and stores it in every instance it creates.
//
// Core states are the InstanceState values. A layer with fewer states maps
// its own onto them (FMI 1.0: instantiated, initialized = stepping or
// continuous time, terminated) and reports its own numbers through
// stateNumber. Core statuses are the fmi2Status numbers, which FMI 1.0
// shares (OK 0, Warning 1, Discard 2, Error 3, Fatal 4).
#ifndef SOURCE_RUNTIME_LAYER_H
#define SOURCE_RUNTIME_LAYER_H

#include "model_instance.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FmiLayer {
  // Interface generation: 1 for FMI 1.0, 2 for FMI 2.0.
  int generation;
  // Status of model messages of kind 0 and kind 1; other kinds are errors.
  fmi2Status messageStatus[2];
  // While logging is off, messages with a lower status are dropped, and
  // leave the pending text alone.
  fmi2Status quietBelow;
  // Hands a finished text to the host's logger.
  void (*deliver)(ModelInstance *instance, const char *instanceName, fmi2Status status, const char *category,
                  const char *text);
  // One model call at the demand the core asks for; returns QiErr. With a
  // caller name a failure is logged as "<caller>: dsblock_ failed, QiErr = %d".
  int (*callModel)(ModelInstance *instance, int demand, const char *caller, int *finished);
  // The event iteration at the instance time; fmi2OK, or fmi2Error after it
  // has ended the instance. *terminated: the model ended the simulation.
  fmi2Status (*eventIteration)(ModelInstance *instance, int *terminated);
  // Ends the instance after a failed call; returns fmi2Error.
  fmi2Status (*errorTerminate)(ModelInstance *instance);
  // The number the host knows for a core state.
  int (*stateNumber)(InstanceState state);
} FmiLayer;

// Core operations, dispatched to the instance's layer.
int runtimeCallModel(ModelInstance *instance, int demand, const char *caller, int *finished);
fmi2Status runtimeEventIteration(ModelInstance *instance, int *terminated);
fmi2Status runtimeErrorTerminate(ModelInstance *instance);
int runtimeStateNumber(const ModelInstance *instance);
// Moves the instance to time t inside a run (no state check): the computed
// level drops to 0 and the move is traced.
void runtimeSetTime(ModelInstance *instance, double t);
// The instance may integrate (co-simulation stepping).
int runtimeMayStep(const ModelInstance *instance);

#ifdef __cplusplus
}
#endif

#endif
