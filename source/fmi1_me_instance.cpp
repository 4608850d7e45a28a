// Instantiation and release of the one instance of the older FMI 1.0 Model
// Exchange layer, and the layer's side of the runtime seam.
#include <string.h>

#include "fmi1_me_instance.h"
#include "model_variable_table.h"
#include "runtime_generation.h"

namespace fmi1_me {

// Creates, evaluates and releases the instance of this layer. fmiInstantiateModel claims the
// process-wide slot, takes memory from the host, checks the GUID, copies the generation's settings
// into the global RuntimeGeneration, and then allocates the arrays and runs the declaration.
// Failures after the GUID check end in fmiFreeModelInstance, which also returns the slot. The core
// reaches the layer through kLayer, whose address also identifies instances made here. Model
// evaluations go through fmiCallModel, which together with fmiSetTime keeps computedLevel from
// vouching for outdated values.
const Generation kGeneration2011 = {0, 0, 0, 1};
// Values follow the member order of Generation: default info first, process locale and homotopy
// on, messages not printed to standard output.
const Generation kGeneration2012 = {1, 1, 1, 0};

namespace {

// Messages with a status below 3 reach here only while logging is on.
void sDeliver(::ModelInstance* core, const char* instanceName, fmi2Status status, const char* category,
              const char* text) {
  // The downcast is valid because kLayer is installed only in records allocated as Instance.
  Instance* instance = static_cast<Instance*>(core);
  // Null names and categories become empty strings, and the text is an argument of "%s", so
  // percent signs in it stay literal.
  if (instance->logger != nullptr)
    instance->logger(instance, instanceName != nullptr ? instanceName : "", static_cast<fmiStatus>(status),
                     category != nullptr ? category : "", "%s", text);
}

int sCallModel(::ModelInstance* core, int demand, const char* caller, int* finished) {
  Instance* instance = static_cast<Instance*>(core);
  const int QiErr = fmiCallModel(instance, demand);
  // Reported as finished even after an error; the returned QiErr tells the outcome.
  if (finished != nullptr) *finished = 1;
  // Any non-zero QiErr is logged, kQiErrTerminated included; a null caller suppresses the message.
  if (QiErr != 0 && caller != nullptr) fmi1Log(instance, fmiError, "%s: dsblock_ failed, QiErr = %d", caller, QiErr);
  return QiErr;
}

// The layer has no co-simulation: the core never iterates or ends its instance.
fmi2Status sEventIteration(::ModelInstance*, int* terminated) {
  if (terminated != nullptr) *terminated = 0;
  return fmi2Error;
}

fmi2Status sErrorTerminate(::ModelInstance*) { return fmi2Error; }

// Instantiated 0, initialized 1.
int sStateNumber(InstanceState state) { return state == kStateInstantiated ? 0 : 1; }

// Accepts null, so a partly allocated instance can be released with the same sequence as a
// complete one.
void sRelease(Instance* instance, void* block) {
  if (block != nullptr) instance->freeMemory(block);
}

// Records, arrays, nominals and start values; false on a failure.
bool sAllocateModel(Instance* instance) {
  if (fmiAllocateInfoBlocks(instance) != 0) return false;
  // basicsizes_ fills nine values through pointers, so the ones not needed here still require a
  // place to go.
  int nx = 0, unused2 = 0, nu = 0, ny = 0, nw = 0, np = 0, relations = 0, unused8 = 0, unused9 = 0;
  basicsizes_(&nx, &unused2, &nu, &ny, &nw, &np, &relations, &unused8, &unused9);
  instance->nx = static_cast<size_t>(nx);
  instance->nu = static_cast<size_t>(nu);
  instance->ny = static_cast<size_t>(ny);
  instance->nw = static_cast<size_t>(nw);
  instance->np = static_cast<size_t>(np);
  // Two indicators per relation: 3 relations give 6. The counts must be set before
  // fmiAllocateValueArrays, which receives only the instance.
  instance->nIndicators = 2 * static_cast<size_t>(relations);
  if (fmiAllocateValueArrays(instance) != 0) return false;
  instance->initialized = 0;
  instance->resultsOn = 0;
  return true;
}

}  // namespace

extern const FmiLayer kLayer = {1, {fmi2OK, fmi2OK}, fmi2Error, sDeliver, sCallModel, sEventIteration,
                                sErrorTerminate, sStateNumber};

Instance* CurrentInstance() {
  // The layer is checked before the downcast, since the current instance may belong to another
  // layer whose record lacks the members added here.
  return currentInstance != nullptr && currentInstance->layer == &kLayer ? static_cast<Instance*>(currentInstance)
                                                                          : nullptr;
}

Instance* fmiInstantiateModel(const char* instanceName, const char* GUID, const Callbacks& functions,
                              fmiBoolean loggingOn, const Generation& generation) {
  static const char* kMultiple = "fmiInstantiateModel: multiple instances not supported";
  const int claimed = ::fmiClaimInstanceSlot(instanceName, kMultiple);
  if (claimed != 1) {
    // Only a negative claim is reported here, directly through the host's logger and with a null
    // component, as no instance exists.
    if (claimed < 0 && functions.logger != nullptr)
      functions.logger(nullptr, instanceName != nullptr ? instanceName : "", fmiFatal, "", "%s", kMultiple);
    return nullptr;
  }
  // Without these callbacks nothing can be allocated, released or reported.
  Instance* instance = nullptr;
  if (functions.logger != nullptr && functions.allocateMemory != nullptr && functions.freeMemory != nullptr)
    instance = static_cast<Instance*>(functions.allocateMemory(1, sizeof(Instance)));
  if (instance == nullptr) {
    ::fmiReleaseInstanceSlot();
    // The slot has just been given back; otherwise a later attempt would find it taken.
    return nullptr;
  }
  // Leaves each block pointer null, which fmiFreeModelInstance depends on after an early failure.
  memset(static_cast<void*>(instance), 0, sizeof *instance);
  instance->layer = &kLayer;
  instance->memory.allocateMemory = functions.allocateMemory;
  instance->memory.freeMemory = functions.freeMemory;
  // Refers to a member of the same record, so the instance must stay at the address the host's
  // allocator gave it.
  instance->functions = &instance->memory;
  instance->logger = functions.logger;
  instance->allocateMemory = functions.allocateMemory;
  instance->freeMemory = functions.freeMemory;
  instance->stepFinished = functions.stepFinished;
  // Keeps the address of the caller's object, so it must outlive the instance; kGeneration2011 and
  // kGeneration2012 do, being static.
  instance->generation = &generation;
  instance->pendingEnd = instance->pendingMessage;
  instance->state = kStateInstantiated;
  instance->instanceName = ::fmiCopyInstanceName(instance->functions, instanceName);
  instance->loggingOn = loggingOn;
  // The caller's string is used for logging during creation, because the copy may have failed and
  // be null.
  const char* logName = instanceName != nullptr ? instanceName : "";
  // A failed name copy skips to the common failure path below.
  if (instance->instanceName != nullptr) {
    const char* expected = modelguid_();
    // The match is exact, and a null GUID is refused before strcmp could read it.
    if (GUID == nullptr || strcmp(GUID, expected) != 0) {
      fmiLogPrint(instance, logName, fmi2Error, "", "Invalid GUID: %s, expected %s", GUID != nullptr ? GUID : "<NULL>",
                  expected);
      // Only the name and the record exist at this point, so they are released by hand. This path
      // returns without the "Instantiation failed" message and leaves RuntimeGeneration untouched.
      sRelease(instance, instance->instanceName);
      functions.freeMemory(instance);
      ::fmiReleaseInstanceSlot();
      return nullptr;
    }
    // These settings are global to the process and are written before the model's declaration
    // runs, so that it already runs under them.
    RuntimeGeneration.processLocale = generation.processLocale;
    RuntimeGeneration.homotopy = generation.homotopy;
    RuntimeGeneration.doubleHashes = 0;
    RuntimeGeneration.printMessages = generation.printMessages;
    if (sAllocateModel(instance)) {
      // Also global; it has to be set before the declare call below.
      DeclarationMode = kDeclareStartValues;
      // Hands over the state and parameter arrays, which sAllocateModel must have allocated by
      // now.
      const int QiErr = fmiCallDeclare(instance->states, instance->parameters, nullptr, nullptr);
      if (QiErr == 0) {
        ::fmiSetCurrentInstance(instance);
        fmiLogPrint(instance, logName, fmi2OK, "", "Instantiation succeeded");
        return instance;
      }
      // Control falls through to the common failure path, so the host receives this error followed
      // by the fatal message.
      fmiLogPrint(instance, logName, fmi2Error, "", "fmiInstantiateModel: declare_ failed, QiErr = %d", QiErr);
    }
  }
  fmiLogPrint(instance, logName, fmi2Fatal, "", "Instantiation failed");
  // Also returns the slot, so it must not be released a second time here.
  fmiFreeModelInstance(instance);
  return nullptr;
}

void fmiFreeModelInstance(Instance* instance) {
  if (instance == nullptr) return;
  // Logged before anything is released, since the macro reads the instance's own name.
  fmi1Log(instance, fmiOK, "Freeing instance");
  // An open result file is finished as at termination; a header is released.
  resultClose(instance);
  // The null test matters: with no block allocated and no record registered, two null pointers
  // would compare equal. The runtime's pointers are cleared before the blocks go.
  if (instance->realInfo != nullptr && RuntimeEventInfo() == instance->realInfo) SetRuntimeRecords(nullptr, nullptr);
  // No refusal reaches the host through the record from here on.
  ::fmiLeaveCurrentInstance(instance);
  sRelease(instance, instance->instanceName);
  sRelease(instance, instance->realInfo);
  sRelease(instance, instance->intInfo);
  sRelease(instance, instance->states);
  sRelease(instance, instance->derivatives);
  sRelease(instance, instance->parameters);
  sRelease(instance, instance->inputs);
  sRelease(instance, instance->outputs);
  sRelease(instance, instance->auxiliaries);
  sRelease(instance, instance->eventIndicators);
  sRelease(instance, instance->nominals);
  // Taken out of the record first, because the record itself is what the call releases.
  fmiCallbackFreeMemory freeMemory = instance->freeMemory;
  freeMemory(instance);
  ::fmiReleaseInstanceSlot();
}

fmiStatus fmiSetDebugLogging(Instance* instance, fmiBoolean loggingOn) {
  instance->loggingOn = loggingOn;
  return fmiOK;
}

fmiStatus fmiSetTime(Instance* instance, fmiReal time) {
  instance->time = time;
  // Values computed for the previous time no longer count, so the next request evaluates the model
  // again.
  instance->computedLevel = 0;
  return fmiOK;
}

int fmiCallModel(Instance* instance, int demand) {
  int QiErr = 0;
  // dsblock_ takes its arguments by address; the local copy gives it one for the demand.
  int d = demand;
  // computedLevel is passed by address, so the model can see what is already computed and update
  // it. The arrays are the instance's own, and results land there directly.
  dsblock_(&d, &instance->computedLevel, &instance->time, instance->states, nullptr, instance->inputs,
           instance->parameters, nullptr, nullptr, instance->derivatives, instance->outputs, instance->auxiliaries,
           instance->eventIndicators, instance->realInfo, instance->intInfo, nullptr, &QiErr);
  // Values of a failed evaluation are never handed out as computed: the
  // next request evaluates again.
  if (QiErr != 0 && QiErr != kQiErrTerminated) instance->computedLevel = 0;
  return QiErr;
}

}  // namespace fmi1_me
