// FMU state snapshots: copies of an instance's values, strings, time, state
// and info blocks that the host can return to later.
#include "runtime_layer.h"
#include "cosim_functions.h"
#include "fmi2_checks.h"
#include "cosim_integrator.h"

#include <string.h>

#include "dsblock5.h"

namespace {

const size_t kSlotBytes = kStringSlotLength + 1;

// The value arrays of a record in a fixed order, with their element counts.
struct ValueArrays {
  double **arrays[8];
  size_t counts[8];
};

ValueArrays sValueArrays(ModelInstance *aRecord) {
  return ValueArrays{{&aRecord->states, &aRecord->derivatives, &aRecord->parameters, &aRecord->inputs,
                      &aRecord->outputs, &aRecord->auxiliaries, &aRecord->eventIndicators, &aRecord->nominals},
                     {aRecord->nx, aRecord->nx, aRecord->np, aRecord->nu, aRecord->ny, aRecord->nw,
                      aRecord->nIndicators, aRecord->nx}};
}

// Bytes of the model's static data a snapshot holds.
size_t sModelDataBytes() {
  int count = 0;
  const ModelDataBlock *blocks = modeldatablocks_(&count);
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += blocks[i].bytes;
  return total;
}

// Copies the model's static data into a snapshot's copy (aSave) or back.
void sCopyModelData(unsigned char *aCopy, bool aSave) {
  int count = 0;
  const ModelDataBlock *blocks = modeldatablocks_(&count);
  for (int i = 0; i < count; ++i) {
    if (aSave)
      memcpy(aCopy, blocks[i].address, blocks[i].bytes);
    else
      memcpy(blocks[i].address, aCopy, blocks[i].bytes);
    aCopy += blocks[i].bytes;
  }
}

void sFree(const fmi2CallbackFunctions *aFunctions, void *aMemory) {
  if (aMemory != nullptr) aFunctions->freeMemory(aMemory);
}

// Releases everything a snapshot owns, then the record itself.
void sReleaseSnapshot(const fmi2CallbackFunctions *aFunctions, ModelInstance *aSnapshot) {
  ValueArrays values = sValueArrays(aSnapshot);
  for (double **array : values.arrays) {
    sFree(aFunctions, *array);
    *array = nullptr;
  }
  if (aSnapshot->stringSlots != nullptr) {
    for (size_t i = aSnapshot->nStrings; i-- > 0;) sFree(aFunctions, aSnapshot->stringSlots[i]);
    sFree(aFunctions, aSnapshot->stringSlots);
  }
  sFree(aFunctions, aSnapshot->realInfo);
  sFree(aFunctions, aSnapshot->intInfo);
  sFree(aFunctions, aSnapshot->modelData);
  cosimRelease(&aSnapshot->cosim, aFunctions);
  aFunctions->freeMemory(aSnapshot);
}

// Allocates the arrays and info blocks of a snapshot sized like the instance.
bool sAllocateSnapshot(const fmi2CallbackFunctions *aFunctions, const ModelInstance *aInstance,
                       ModelInstance *aSnapshot) {
  aSnapshot->nx = aInstance->nx;
  aSnapshot->np = aInstance->np;
  aSnapshot->nu = aInstance->nu;
  aSnapshot->ny = aInstance->ny;
  aSnapshot->nw = aInstance->nw;
  aSnapshot->nIndicators = aInstance->nIndicators;
  aSnapshot->nStrings = aInstance->nStrings;
  ValueArrays values = sValueArrays(aSnapshot);
  for (int k = 0; k < 8; ++k) {
    *values.arrays[k] = static_cast<double *>(aFunctions->allocateMemory(values.counts[k] + 1, sizeof(double)));
    if (*values.arrays[k] == nullptr) return false;
  }
  aSnapshot->stringSlots = static_cast<char **>(aFunctions->allocateMemory(aSnapshot->nStrings + 1, sizeof(char *)));
  if (aSnapshot->stringSlots == nullptr) return false;
  memset(aSnapshot->stringSlots, 0, (aSnapshot->nStrings + 1) * sizeof(char *));
  for (size_t i = 0; i < aSnapshot->nStrings; ++i) {
    aSnapshot->stringSlots[i] = static_cast<char *>(aFunctions->allocateMemory(kSlotBytes, 1));
    if (aSnapshot->stringSlots[i] == nullptr) return false;
  }
  aSnapshot->realInfo = static_cast<RealInfoBlock *>(aFunctions->allocateMemory(kRealInfoSize, sizeof(RealInfoBlock)));
  aSnapshot->intInfo = static_cast<IntInfoBlock *>(aFunctions->allocateMemory(kIntInfoSize, sizeof(IntInfoBlock)));
  aSnapshot->modelData = static_cast<unsigned char *>(aFunctions->allocateMemory(sModelDataBytes() + 1, 1));
  return aSnapshot->realInfo != nullptr && aSnapshot->intInfo != nullptr && aSnapshot->modelData != nullptr;
}

// Copies values, strings, time, level, state and info blocks from one record to another.
void sCopyRecord(ModelInstance *aTo, ModelInstance *aFrom) {
  ValueArrays from = sValueArrays(aFrom);
  ValueArrays to = sValueArrays(aTo);
  for (int k = 0; k < 8; ++k) memcpy(*to.arrays[k], *from.arrays[k], from.counts[k] * sizeof(double));
  for (size_t i = 0; i < aFrom->nStrings; ++i) {
    memcpy(aTo->stringSlots[i], aFrom->stringSlots[i], kSlotBytes);
    aTo->stringSlots[i][kStringSlotLength] = '\0';
  }
  aTo->time = aFrom->time;
  aTo->computedLevel = aFrom->computedLevel;
  aTo->state = aFrom->state;
  memcpy(aTo->realInfo, aFrom->realInfo, kRealInfoSize * sizeof(RealInfoBlock));
  memcpy(aTo->intInfo, aFrom->intInfo, kIntInfoSize * sizeof(IntInfoBlock));
}

// Snapshots are recognised by the registry of the instance before any use:
// a handle that is not one of them is never dereferenced.
bool sIsSnapshotOf(const ModelInstance *aInstance, const ModelInstance *aCandidate) {
  for (const ModelInstance *s = aInstance->snapshots; s != nullptr; s = s->nextSnapshot)
    if (s == aCandidate) return true;
  return false;
}

void sUnregister(ModelInstance *aInstance, ModelInstance *aSnapshot) {
  for (ModelInstance **link = &aInstance->snapshots; *link != nullptr; link = &(*link)->nextSnapshot) {
    if (*link == aSnapshot) {
      *link = aSnapshot->nextSnapshot;
      aSnapshot->nextSnapshot = nullptr;
      return;
    }
  }
}

fmi2Status sUnknown(ModelInstance *aInstance, const char *aName) {
  fmiLog(aInstance, fmi2Error, "%s: FMUstate is not a state of this instance", aName);
  return fmi2Error;
}

bool sIntegratorInUse(const ModelInstance *aInstance) {
  return aInstance->fmuType == fmi2CoSimulation && aInstance->intInfo[kIntInfoInline] == 0;
}

// Initialization, event and continuous-time modes: a slave in them has an integrator.
bool sSteps(const ModelInstance *aInstance) {
  return aInstance->state >= kStateInitialization && aInstance->state <= kStateContinuousTime;
}

}  // namespace

extern "C" {

fmi2Status fmiGetFMUstate(ModelInstance *instance, ModelInstance **state) {
  const fmi2CallbackFunctions *functions = instance->functions;
  fmiLog(instance, fmi2OK, "fmiGetFMUstate");
  ModelInstance *snapshot = *state;
  if (snapshot != nullptr && !sIsSnapshotOf(instance, snapshot)) return sUnknown(instance, "fmiGetFMUstate");
  const bool fresh = snapshot == nullptr;
  if (fresh) {
    snapshot = static_cast<ModelInstance *>(functions->allocateMemory(1, sizeof(ModelInstance)));
    if (snapshot == nullptr) {
      fmiLog(instance, fmi2Error, "memory allocation failed");
      runtimeErrorTerminate(instance);
      return fmi2Error;
    }
    memset(snapshot, 0, sizeof(ModelInstance));
    snapshot->nextSnapshot = instance->snapshots;
    instance->snapshots = snapshot;
  }
  if (!snapshot->snapshotReady && !sAllocateSnapshot(functions, instance, snapshot)) {
    fmiLog(instance, fmi2Error, "memory allocation failed");
    sUnregister(instance, snapshot);
    sReleaseSnapshot(functions, snapshot);
    *state = nullptr;
    runtimeErrorTerminate(instance);
    return fmi2Error;
  }
  *state = snapshot;
  sCopyRecord(snapshot, instance);
  sCopyModelData(snapshot->modelData, true);
  if (!sIntegratorInUse(instance)) {
    snapshot->snapshotReady = 1;
    fmiLog(instance, fmi2OK, "%s", "fmiGetFMUstate");
    return fmi2OK;
  }
  // The arrays exist and are filled: a later get into this snapshot reuses
  // them even when the integrator copy fails now.
  snapshot->snapshotReady = 1;
  if (cosimGetState(instance, snapshot) != 0) {  // it has ended the instance
    fmiLog(instance, fmi2Error, "fmiGetFMUstate failed");
    return fmi2Error;
  }
  return fmi2OK;
}

fmi2Status fmiSetFMUstate(ModelInstance *instance, ModelInstance *snapshot) {
  static const char *const name = "fmiSetFMUstate";
  if (snapshot == nullptr) {
    fmiLog(instance, fmi2Warning, "fmiSetFMUstate: FMUstate == NULL");
    return fmi2Warning;
  }
  if (!sIsSnapshotOf(instance, snapshot)) return sUnknown(instance, name);
  const double now = instance->time;
  if (snapshot->time > now)
    fmiLog(instance, fmi2Warning, "%s: Time in FMU state later than current. The behaviour for this is not well tested.",
           name);
  sCopyRecord(instance, snapshot);
  // Terminate and reset clear the model's data; the parameters' derived
  // values among them come back with the rest.
  sCopyModelData(snapshot->modelData, false);
  int terminated = 0;
  fmi2Status status = runtimeEventIteration(instance, &terminated);
  if (status != fmi2OK) {
    fmiLog(instance, status, "%s: failed with event iteration", name);
    return status;
  }
  if (terminated) {
    fmiLog(instance, fmi2OK, "%s: simulation terminated by model", name);
    instance->terminatedByModel = 1;
    return fmi2OK;
  }
  // Terminate, reset and a failed call release the integrator: a restored
  // state that steps gets a new one at its time and states.
  if (sIntegratorInUse(instance) && sSteps(instance)) {
    const int failed = instance->cosim != nullptr ? cosimReinit(instance) : cosimSetup(instance, instance->tolerance);
    if (failed) return runtimeErrorTerminate(instance);
  }
  fmiLog(instance, fmi2OK, "%s", name);
  return fmi2OK;
}

fmi2Status fmiFreeFMUstate(ModelInstance *instance, ModelInstance **state) {
  if (state == nullptr || *state == nullptr) return fmi2OK;
  if (!sIsSnapshotOf(instance, *state)) return sUnknown(instance, "fmiFreeFMUstate");
  sUnregister(instance, *state);
  sReleaseSnapshot(instance->functions, *state);
  *state = nullptr;
  fmiLog(instance, fmi2OK, "%s", "fmiFreeFMUstate");
  return fmi2OK;
}

int fmiIsSnapshot(const ModelInstance *instance, const void *snapshot) {
  return snapshot != nullptr && sIsSnapshotOf(instance, static_cast<const ModelInstance *>(snapshot));
}

void fmiFreeSnapshots(ModelInstance *instance) {
  while (instance->snapshots != nullptr) {
    ModelInstance *snapshot = instance->snapshots;
    instance->snapshots = snapshot->nextSnapshot;
    sReleaseSnapshot(instance->functions, snapshot);
  }
}

}  // extern "C"
