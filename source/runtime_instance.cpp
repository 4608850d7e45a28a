// Core operations on an instance, dispatched to the FMI layer that made it.
#include "fmi2_checks.h"
#include "runtime_layer.h"

extern "C" {

// Changed under the slot lock by fmiSetCurrentInstance and fmiLeaveCurrentInstance; null while no
// instance is registered.
ModelInstance *currentInstance = nullptr;

int runtimeCallModel(ModelInstance *instance, int demand, const char *caller, int *finished) {
  return instance->layer->callModel(instance, demand, caller, finished);
}

fmi2Status runtimeEventIteration(ModelInstance *instance, int *terminated) {
  return instance->layer->eventIteration(instance, terminated);
}

fmi2Status runtimeErrorTerminate(ModelInstance *instance) { return instance->layer->errorTerminate(instance); }

// The layer gets the core state alone, so the number cannot depend on anything else in the
// instance.
int runtimeStateNumber(const ModelInstance *instance) { return instance->layer->stateNumber(instance->state); }

void runtimeSetTime(ModelInstance *instance, double t) {
  instance->time = t;
  // Whatever was computed so far belongs to the old time, so no level may still count as computed.
  instance->computedLevel = 0;
  fmiLog(instance, fmi2OK, "%s to %g", "fmiSetTime", t);
}

int runtimeMayStep(const ModelInstance *instance) { return instance->state == kStateContinuousTime; }

}  // extern "C"

extern "C" ModelInstance *fmiLiveInstance(const void *component) {
  // The host's handle is compared, not dereferenced, so a stale or foreign pointer gives null
  // instead of a read through it.
  return component != nullptr && component == currentInstance ? currentInstance : nullptr;
}

extern "C" fmi2Status fmiNullArgument(ModelInstance *instance, const char *name) {
  fmiLog(instance, fmi2Error, "%s: invalid NULL pointer argument", name);
  return fmi2Error;
}
