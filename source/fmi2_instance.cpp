// Life of the one FMI 2.0 instance: instantiation, GUID check, start values
// and release.
#include <string.h>
#include "runtime_layer.h"


namespace {

// Has the void* shape that RunTrapped calls. context must point to at least 11 ints, because
// modelsizes_ receives the address of each one and reports its counts through them.
void sSizes(void* context) {
  int* s = static_cast<int*>(context);
  modelsizes_(&s[0], &s[1], &s[2], &s[3], &s[4], &s[5], &s[6], &s[7], &s[8], &s[9], &s[10]);
}

// The host's allocator may return null, and nothing is checked here, so every caller tests the
// result. The block is not cleared here either; callers memset what they rely on being zero.
void* sAllocate(ModelInstance* instance, size_t count, size_t size) {
  return instance->functions->allocateMemory(count, size);
}

// Null is skipped, so the release code can pass fields that were not yet allocated when
// instantiation stopped.
void sFree(ModelInstance* instance, void* memory) {
  if (memory != nullptr) instance->functions->freeMemory(memory);
}

}  // namespace

// Claims the process-wide slot, takes the record from the host's allocator, checks the GUID, sizes
// the arrays from modelsizes_ and lets declare_ fill the start values. Once the record exists,
// each failure jumps to the failed label, where fmiFreeModelInstance undoes whatever was done so
// far. The functions pointer is stored, not copied, so the host's callback struct must outlive the
// instance.
extern "C" ModelInstance* fmiInstantiateModel(const char* instanceName, const char* guid,
                                              const fmi2CallbackFunctions* functions, int loggingOn) {
  static const char* kName = "fmiInstantiateModel";
  static const char* kMultiple = "fmiInstantiateModel: multiple instances within same process not supported";
  const int claimed = fmiClaimInstanceSlot(instanceName, kMultiple);
  if (claimed != 1) {
    // No instance exists yet, so the host's logger is called directly instead of through fmiLog.
    // Only a negative claim is reported; other results than 1 return null silently.
    if (claimed < 0 && functions != nullptr && functions->logger != nullptr)
      functions->logger(functions->componentEnvironment, instanceName != nullptr ? instanceName : "", fmi2Fatal, "",
                        "%s", kMultiple);
    return nullptr;
  }
  ModelInstance* instance = nullptr;
  // freeMemory is required as well, because the release path calls it without a test.
  if (functions != nullptr && functions->allocateMemory != nullptr && functions->freeMemory != nullptr)
    instance = static_cast<ModelInstance*>(functions->allocateMemory(1, sizeof(ModelInstance)));
  if (instance == nullptr) {
    // No record exists whose release would give the slot back, so it is returned here.
    fmiReleaseInstanceSlot();
    return nullptr;
  }
  // The release path tells allocated fields from others by null, so the record must be zero before
  // the first jump to failed.
  memset(instance, 0, sizeof *instance);
  ResetHomotopy();
  instance->functions = functions;
  instance->layer = &fmi2Layer;
  // Both pointers equal means no pending text. fmiLogPrint subtracts them to get the pending
  // length, so this has to be set before the first message.
  instance->pendingEnd = instance->pendingMessage;
  instance->loggingOn = loggingOn;
  // The locals are declared ahead of the first goto, since C++ does not allow a jump past an
  // initialised variable.
  int sizes[11] = {0};
  const char* expected = modelguid_();
  char** startTexts = nullptr;
  int QiErr = 0;

  // Fails only when the handle array cannot be allocated; a library that cannot be opened does not
  // stop the instantiation.
  if (fmiLoadLibraries(instance) != 0) goto failed;
  instance->instanceName = fmiCopyInstanceName(functions, instanceName);
  if (instance->instanceName == nullptr) goto failed;
  // A null guid counts as a mismatch and must be caught before strcmp, which may not be given
  // null.
  if (guid == nullptr || strcmp(guid, expected) != 0) {
    fmiLog(instance, fmi2Error, "Invalid GUID: %s, expected %s", guid != nullptr ? guid : "<NULL>", expected);
    goto failed;
  }
  if (fmiAllocateInfoBlocks(instance) != 0) goto failed;

  if (RunTrapped(sSizes, sizes)) goto failed;
  // Negative counts become 0 before the cast, as -1 converted to size_t would turn into a huge
  // array length.
  instance->nx = static_cast<size_t>(sizes[0] > 0 ? sizes[0] : 0);
  instance->nu = static_cast<size_t>(sizes[2] > 0 ? sizes[2] : 0);
  instance->ny = static_cast<size_t>(sizes[3] > 0 ? sizes[3] : 0);
  instance->nw = static_cast<size_t>(sizes[4] > 0 ? sizes[4] : 0);
  instance->np = static_cast<size_t>(sizes[5] > 0 ? sizes[5] : 0);
  instance->nStrings = static_cast<size_t>(sizes[6] > 0 ? sizes[6] : 0);
  // Two indicators belong to each unit counted in sizes[8]: a count of 3 gives 6 event indicators.
  instance->nIndicators = 2 * static_cast<size_t>(sizes[8] > 0 ? sizes[8] : 0);
  if (fmiAllocateValueArrays(instance) != 0) goto failed;
  // The extra element keeps the request above zero bytes when the model has no strings or states,
  // so a null result means that the allocation failed.
  instance->stringSlots = static_cast<char**>(sAllocate(instance, instance->nStrings + 1, sizeof(char*)));
  instance->previousStates = static_cast<double*>(sAllocate(instance, instance->nx + 1, sizeof(double)));
  if (!instance->stringSlots || !instance->previousStates) goto failed;
  // Cleared at once, because the release passes each slot to sFree even when the copying of the
  // start texts stopped halfway.
  memset(instance->stringSlots, 0, (instance->nStrings + 1) * sizeof(char*));
  memset(instance->previousStates, 0, (instance->nx + 1) * sizeof(double));

  // declare_ points the slots at the model's start texts; they are copied into
  // owned blocks. The instance is current meanwhile so model messages reach the host.
  startTexts = static_cast<char**>(sAllocate(instance, instance->nStrings + 1, sizeof(char*)));
  if (startTexts == nullptr) goto failed;
  memset(startTexts, 0, (instance->nStrings + 1) * sizeof(char*));
  fmiSetCurrentInstance(instance);
  QiErr = fmiCallDeclare(instance->states, instance->parameters, instance->inputs, startTexts);
  fmiLeaveCurrentInstance(instance);
  if (fmiCopyStartStrings(instance, startTexts, 1) != 0) goto failed;
  sFree(instance, startTexts);
  // Set to null because a declare_ failure falls through to the failed label, which frees
  // startTexts again.
  startTexts = nullptr;
  if (QiErr == 0) {
    // After success the instance stays the current one, so later model messages find it;
    // fmiFreeModelInstance ends that.
    fmiSetCurrentInstance(instance);
    fmiLog(instance, fmi2OK, "%s completed", kName);
    return instance;
  }
  fmiLog(instance, fmi2Error, "%s: declare_ failed, QiErr = %d", kName, QiErr);

failed:
  // The order matters: startTexts and the message both need the record, which fmiFreeModelInstance
  // then frees together with the slot. The message uses the caller's name because the instance's
  // own copy may not exist yet.
  sFree(instance, startTexts);
  fmiLogPrint(instance, instanceName != nullptr ? instanceName : "", fmi2Fatal, "", "Instantiation failed");
  fmiFreeModelInstance(instance);
  return nullptr;
}

extern "C" ModelInstance* fmiInstantiateSlave(const char* instanceName, const char* guid,
                                              const fmi2CallbackFunctions* functions, int loggingOn) {
  ModelInstance* instance = fmiInstantiateModel(instanceName, guid, functions, loggingOn);
  if (instance == nullptr) return nullptr;
  // functions needs no null test here: fmiInstantiateModel returns an instance only when it was
  // given callbacks.
  if (functions->stepFinished != nullptr)
    fmiLog(instance, fmi2Warning,
           "fmiInstantiateSlave: Callback function stepFinished != NULL but asynchronous fmiDoStep is not "
           "supported");
  fmiLog(instance, fmi2OK, "%s", "fmiInstantiateSlave");
  return instance;
}

// Serves both the host and the failed path of fmiInstantiateModel, so fields may still be null.
// Work that needs the arrays comes first, then the arrays, the libraries, the record and at last
// the slot.
extern "C" void fmiFreeModelInstance(ModelInstance* instance) {
  if (instance == nullptr) return;
  fmiLog(instance, fmi2OK, "fmiFreeModelInstance");
  // Release what terminate would, also when no terminate ran (a failed
  // initial call ends the instance without one). Clearing the work arrays
  // twice is harmless.
  fmiFreeSnapshots(instance);
  if (instance->cosim != nullptr) cosimFree(instance);
  if (instance->resultBuffer != nullptr) resultFinish(instance);
  fmiCallResetWorkArrays();
  // No refusal reaches the host through the record from here on.
  fmiLeaveCurrentInstance(instance);
  sFree(instance, instance->instanceName);
  sFree(instance, instance->realInfo);
  sFree(instance, instance->intInfo);
  // The runtime keeps pointers to the info blocks. They are cleared when they belong to this
  // instance, and records set for something else stay.
  if (RuntimeEventInfo() == instance->realInfo) SetRuntimeRecords(nullptr, nullptr);
  sFree(instance, instance->states);
  sFree(instance, instance->parameters);
  sFree(instance, instance->derivatives);
  sFree(instance, instance->inputs);
  sFree(instance, instance->outputs);
  sFree(instance, instance->auxiliaries);
  sFree(instance, instance->eventIndicators);
  if (instance->stringSlots != nullptr) {
    // The texts go before the table that holds them. The loop counts down without wrapping:
    // nStrings 2 visits 1 and 0, and nStrings 0 visits nothing.
    for (size_t i = instance->nStrings; i-- > 0;) sFree(instance, instance->stringSlots[i]);
    sFree(instance, instance->stringSlots);
  }
  sFree(instance, instance->nominals);
  sFree(instance, instance->previousStates);
  sFree(instance, instance->resetStrings);
  sFree(instance, instance->ddKnown);
  sFree(instance, instance->ddUnknownBase);
  sFree(instance, instance->ddUnknownPerturbed);
  fmiFreeLibraries(instance);
  const fmi2CallbackFunctions* functions = instance->functions;
  functions->freeMemory(instance);
  // Comes last, so that no new instance can claim the slot while this one is still being taken
  // apart.
  fmiReleaseInstanceSlot();
}
