// The FMI 1.0 instance: creation and release of the one instance of the
// process, version queries, debug logging, and the layer's side of the
// runtime seam (logger with the component, its states 0, 2 and 3).
#include <string.h>

#include "cosim_integrator.h"
#include "fmi1_instance.h"
#include "fmi2_checks.h"
#include "runtime_utilities.h"

namespace {

// Creates and releases the FMI 1.0 instance and supplies the functions through which the common
// core calls back into this layer. fmi1InstantiateModel claims the process-wide slot, obtains the
// record from the host's allocator, checks the GUID, sizes the arrays and runs declare_. Once the
// record exists, each failure goes through fmi1FreeModelInstance, which copes with a half-built
// record and gives the slot back. The functions in the unnamed namespace are reached through
// fmi1Layer, whose address also marks an instance as belonging to this layer. Their casts from
// core to instance hold because core is the first member of Fmi1Instance.
void sDeliver(ModelInstance* core, const char* instanceName, fmi2Status status, const char* category,
              const char* text) {
  Fmi1Instance* instance = reinterpret_cast<Fmi1Instance*>(core);
  // The text travels as an argument of "%s", so percent signs inside it are not taken as
  // conversions.
  if (instance->callbacks.logger != nullptr)
    instance->callbacks.logger(instance, instanceName, fmi1Status(status), category, "%s", text);
}

int sCallModel(ModelInstance* core, int demand, const char* caller, int* finished) {
  const int QiErr = fmi1CallDsblock(reinterpret_cast<Fmi1Instance*>(core), demand, caller);
  // Set to 1 even when QiErr is non-zero, so the caller must judge success by the return value.
  if (finished != nullptr) *finished = 1;
  return QiErr;
}

fmi2Status sEventIteration(ModelInstance* core, int* terminated) {
  fmiEventInfo info;
  // Zeroed first, so that *terminated becomes 0 if the iteration returns without filling the
  // record.
  memset(&info, 0, sizeof info);
  const fmiStatus status = fmi1EventIteration(reinterpret_cast<Fmi1Instance*>(core), fmiFalse, &info);
  *terminated = info.terminateSimulation != 0;
  return fmi1CoreStatus(status);
}

fmi2Status sErrorTerminate(ModelInstance* core) {
  return fmi1CoreStatus(fmi1ErrorTerminate(reinterpret_cast<Fmi1Instance*>(core)));
}

// FMI 1.0 knows 0 instantiated, 2 initialized and 3 terminated.
int sStateNumber(InstanceState state) {
  if (state == kStateInstantiated) return 0;
  // Every core state other than instantiated and terminated is reported as 2.
  return state == kStateTerminated ? 3 : 2;
}

// Has the void* signature RunTrapped calls; context must point to nine ints, filled in the
// argument order of basicsizes_.
void sSizes(void* context) {
  int* s = static_cast<int*>(context);
  basicsizes_(&s[0], &s[1], &s[2], &s[3], &s[4], &s[5], &s[6], &s[7], &s[8]);
}

// Skipping null lets the release run on an instance whose allocation stopped halfway.
void sFree(Fmi1Instance* instance, void* memory) {
  if (memory != nullptr) instance->memory.freeMemory(memory);
}

}  // namespace

extern "C" {

// Filled by position, so the entries must keep the order of the members of FmiLayer.
const FmiLayer fmi1Layer = {1, {fmi2OK, fmi2Warning}, fmi2Warning, sDeliver, sCallModel, sEventIteration,
                            sErrorTerminate, sStateNumber};

Fmi1Instance* fmi1Live(fmiComponent c) {
  ModelInstance* core = fmiLiveInstance(c);
  // The layer is compared before the cast because a record made by another layer has a different
  // layout behind its core.
  return core != nullptr && core->layer == &fmi1Layer ? reinterpret_cast<Fmi1Instance*>(core) : nullptr;
}

const char* fmi1GetVersion(void) { return "1.0"; }

const char* fmi1GetTypesPlatform(void) { return "standard32"; }

fmiStatus fmi1SetDebugLogging(Fmi1Instance* instance, fmiBoolean loggingOn) {
  instance->core.loggingOn = loggingOn;
  return fmiOK;
}

fmiStatus fmi1NullArgument(Fmi1Instance* instance, const char* name) {
  return fmi1Status(fmiNullArgument(&instance->core, name));
}

int fmi1RunDeclare(double* states, double* parameters) { return fmiCallDeclare(states, parameters, nullptr, nullptr); }

Fmi1Instance* fmi1InstantiateModel(fmiString instanceName, fmiString guid, fmiCallbackFunctions functions,
                                   fmiBoolean loggingOn) {
  static const char* kName = "fmiInstantiateModel";
  static const char* kMultiple = "fmiInstantiateModel: multiple instances within same process not supported";
  const int claimed = fmiClaimInstanceSlot(instanceName, kMultiple);
  // Only 1 means the slot is ours. A negative result is reported straight to the host's logger
  // with a null component, as there is no instance to log through yet.
  if (claimed != 1) {
    if (claimed < 0 && functions.logger != nullptr)
      functions.logger(nullptr, instanceName != nullptr ? instanceName : "", fmiFatal, "", "%s", kMultiple);
    return nullptr;
  }
  Fmi1Instance* instance = nullptr;
  // Both callbacks are required up front: memory that could not be given back is never requested.
  if (functions.allocateMemory != nullptr && functions.freeMemory != nullptr)
    instance = static_cast<Fmi1Instance*>(functions.allocateMemory(1, sizeof(Fmi1Instance)));
  if (instance == nullptr) {
    // Without this the slot would stay claimed although no instance exists.
    fmiReleaseInstanceSlot();
    return nullptr;
  }
  // Null pointers and zero counts are what the failure path relies on to skip blocks that were
  // never allocated.
  memset(instance, 0, sizeof *instance);
  ModelInstance* core = &instance->core;
  ResetHomotopy();
  instance->callbacks = functions;
  instance->memory.allocateMemory = functions.allocateMemory;
  instance->memory.freeMemory = functions.freeMemory;
  // Points into the record itself, so the instance must not be copied or moved in memory.
  core->functions = &instance->memory;
  core->layer = &fmi1Layer;
  core->pendingEnd = core->pendingMessage;
  core->fmuType = fmi2ModelExchange;
  // Declared ahead of the first goto, because C++ does not allow a jump past an initialized
  // variable into its scope.
  int sizes[9] = {0};
  const char* expected = modelguid_();
  int QiErr = 0;

  core->instanceName = fmiCopyInstanceName(core->functions, instanceName);
  if (core->instanceName == nullptr) goto failed;
  core->loggingOn = loggingOn;
  if (guid == nullptr || strcmp(guid, expected) != 0) {
    fmi1Log(instance, fmi2Error, "Invalid GUID: %s, expected %s", guid != nullptr ? guid : "<NULL>", expected);
    goto failed;
  }
  if (fmiAllocateInfoBlocks(core) != 0) goto failed;

  if (RunTrapped(sSizes, sizes)) goto failed;
  // A negative size counts as 0; cast directly, -1 would become a huge size_t.
  core->nx = static_cast<size_t>(sizes[0] > 0 ? sizes[0] : 0);
  core->nu = static_cast<size_t>(sizes[2] > 0 ? sizes[2] : 0);
  core->ny = static_cast<size_t>(sizes[3] > 0 ? sizes[3] : 0);
  core->nw = static_cast<size_t>(sizes[4] > 0 ? sizes[4] : 0);
  core->np = static_cast<size_t>(sizes[5] > 0 ? sizes[5] : 0);
  // Two indicators for each unit of sizes[6]: a value of 3 gives 6.
  core->nIndicators = 2 * static_cast<size_t>(sizes[6] > 0 ? sizes[6] : 0);
  if (fmiAllocateValueArrays(core) != 0) goto failed;
  core->state = kStateInstantiated;

  // Current meanwhile, so that model messages of declare_ reach the host.
  fmiSetCurrentInstance(core);
  QiErr = fmi1RunDeclare(core->states, core->parameters);
  fmiLeaveCurrentInstance(core);
  if (QiErr == 0) {
    // Made current again after success, and left so on return; a failed declare_ goes to the
    // release without this.
    fmiSetCurrentInstance(core);
    fmi1Log(instance, fmi2OK, "%s completed", kName);
    return instance;
  }
  fmi1Log(instance, fmi2Error, "%s: declare_ failed, QiErr = %d", kName, QiErr);

failed:
  // Uses the caller's string, since the copy in core may be the very allocation that failed.
  fmiLogPrint(core, instanceName != nullptr ? instanceName : "", fmi2Fatal, "", "Instantiation failed");
  fmi1FreeModelInstance(instance);
  return nullptr;
}

void fmi1FreeModelInstance(Fmi1Instance* instance) {
  if (instance == nullptr) return;
  ModelInstance* core = &instance->core;
  // Logged first, while the instance name still exists.
  fmi1Log(instance, fmi2OK, "fmiFreeModelInstance");
  // A slave that was never terminated still holds its integrator.
  if (core->cosim != nullptr) cosimFree(core);
  if (core->resultBuffer != nullptr) resultFinish(core);
  // No refusal reaches the host through the record from here on.
  fmiLeaveCurrentInstance(core);
  sFree(instance, core->instanceName);
  sFree(instance, core->realInfo);
  sFree(instance, core->intInfo);
  // Clears the runtime's record pointers only if they refer to this instance's blocks, so that
  // they do not outlive them.
  if (RuntimeEventInfo() == core->realInfo) SetRuntimeRecords(nullptr, nullptr);
  sFree(instance, core->states);
  sFree(instance, core->derivatives);
  sFree(instance, core->parameters);
  sFree(instance, core->inputs);
  sFree(instance, core->outputs);
  sFree(instance, core->auxiliaries);
  sFree(instance, core->eventIndicators);
  sFree(instance, core->nominals);
  // Read out beforehand, because the callback pointer lives in the block being released.
  fmiCallbackFreeMemory freeMemory = instance->callbacks.freeMemory;
  freeMemory(instance);
  // Comes last, so the slot opens only after everything has been returned to the host.
  fmiReleaseInstanceSlot();
}

}  // extern "C"
