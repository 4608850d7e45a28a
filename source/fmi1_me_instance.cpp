// Instantiation and release of the one instance of the older FMI 1.0 Model
// Exchange layer.
#include <string.h>

#include "fmi1_me_instance.h"
#include "model_variable_table.h"
#include "runtime_generation.h"

namespace fmi1_me {

ModelInstance* currentInstance = nullptr;

const Generation kGeneration2011 = {0, 0, 0};
const Generation kGeneration2012 = {1, 1, 1};

namespace {

double* sArray(ModelInstance* instance, uint32_t n) {
  return static_cast<double*>(instance->allocateMemory(static_cast<size_t>(n) + 1, sizeof(double)));
}

void sRelease(ModelInstance* instance, void* block) {
  if (block != nullptr) instance->freeMemory(block);
}

// Steps 5 to 7: records, arrays, nominals and start values; false on a failure.
bool sAllocateModel(ModelInstance* instance) {
  instance->realinfo = static_cast<RealInfoBlock*>(instance->allocateMemory(1, kRealInfoSize * sizeof(double)));
  instance->intinfo = static_cast<IntInfoBlock*>(instance->allocateMemory(1, kIntInfoSize * sizeof(int32_t)));
  if (instance->realinfo == nullptr || instance->intinfo == nullptr) return false;
  SetRuntimeRecords(instance->realinfo, instance->intinfo);
  int nx = 0, unused2 = 0, nu = 0, ny = 0, nw = 0, np = 0, relations = 0, unused8 = 0, unused9 = 0;
  basicsizes_(&nx, &unused2, &nu, &ny, &nw, &np, &relations, &unused8, &unused9);
  instance->nx = static_cast<uint32_t>(nx);
  instance->nu = static_cast<uint32_t>(nu);
  instance->ny = static_cast<uint32_t>(ny);
  instance->nw = static_cast<uint32_t>(nw);
  instance->np = static_cast<uint32_t>(np);
  instance->ni = 2 * static_cast<uint32_t>(relations);
  if ((instance->states = sArray(instance, instance->nx)) == nullptr) return false;
  if ((instance->derivatives = sArray(instance, instance->nx)) == nullptr) return false;
  if ((instance->parameters = sArray(instance, instance->np)) == nullptr) return false;
  if ((instance->inputs = sArray(instance, instance->nu)) == nullptr) return false;
  if ((instance->outputs = sArray(instance, instance->ny)) == nullptr) return false;
  if ((instance->auxiliaries = sArray(instance, instance->nw)) == nullptr) return false;
  if ((instance->crossings = sArray(instance, instance->ni)) == nullptr) return false;
  if ((instance->nominals = sArray(instance, instance->nx)) == nullptr) return false;
  for (uint32_t i = 0; i < instance->nx; ++i) instance->nominals[i] = 1.0;
  instance->initialized = 0;
  instance->resultsOn = 0;
  return true;
}

}  // namespace

char* fmiCopyInstanceName(ModelInstance* instance, const char* name) {
  const char* text = name != nullptr ? name : "<NULL>";
  size_t length = strlen(text);
  if (length > kInstanceNameLength) length = kInstanceNameLength;
  char* copy = static_cast<char*>(instance->allocateMemory(length + 1, 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

ModelInstance* fmiInstantiateModel(const char* instanceName, const char* GUID, const Callbacks& functions,
                                   fmiBoolean loggingOn, const Generation& generation) {
  if (currentInstance != nullptr) {
    ModelInstance* existing = currentInstance;
    fmiLogPrint(existing, instanceName != nullptr ? instanceName : existing->instanceName, fmiFatal, "",
                "fmiInstantiateModel: multiple instances not supported");
    return nullptr;
  }
  // Without these callbacks nothing can be allocated, released or reported.
  if (functions.logger == nullptr || functions.allocateMemory == nullptr || functions.freeMemory == nullptr)
    return nullptr;
  ModelInstance* instance = static_cast<ModelInstance*>(functions.allocateMemory(1, sizeof(ModelInstance)));
  if (instance == nullptr) return nullptr;
  memset(instance, 0, sizeof *instance);
  instance->logger = functions.logger;
  instance->allocateMemory = functions.allocateMemory;
  instance->freeMemory = functions.freeMemory;
  instance->stepFinished = functions.stepFinished;
  instance->generation = &generation;
  instance->pendingEnd = instance->pending;
  instance->instanceName = fmiCopyInstanceName(instance, instanceName);
  instance->loggingOn = loggingOn;
  const char* logName = instanceName != nullptr ? instanceName : "";
  if (instance->instanceName != nullptr) {
    const char* expected = modelguid_();
    if (GUID == nullptr || strcmp(GUID, expected) != 0) {
      fmiLogPrint(instance, logName, fmiError, "", "Invalid GUID: %s, expected %s",
                  GUID != nullptr ? GUID : "<NULL>", expected);
      sRelease(instance, instance->instanceName);
      functions.freeMemory(instance);
      return nullptr;
    }
    RuntimeGeneration.processLocale = generation.processLocale;
    RuntimeGeneration.homotopy = generation.homotopy;
    if (sAllocateModel(instance)) {
      int QiErr = 0;
      DeclarationMode = 0;
      declare_(instance->states, instance->parameters, nullptr, nullptr, &QiErr);
      if (QiErr == 0) {
        currentInstance = instance;
        fmiLogPrint(instance, logName, fmiOK, "", "Instantiation succeeded");
        return instance;
      }
      fmiLogPrint(instance, logName, fmiError, "", "fmiInstantiateModel: declare_ failed, QiErr = %d", QiErr);
    }
  }
  fmiLogPrint(instance, logName, fmiFatal, "", "Instantiation failed");
  fmiFreeModelInstance(instance);
  return nullptr;
}

void fmiFreeModelInstance(ModelInstance* instance) {
  if (instance == nullptr) return;
  fmiLogPrint(instance, instance->instanceName, fmiOK, "", "Freeing instance");
  // An open result file is finished as at termination; a header is released.
  resultClose(instance);
  sRelease(instance, instance->instanceName);
  sRelease(instance, instance->realinfo);
  sRelease(instance, instance->intinfo);
  sRelease(instance, instance->states);
  sRelease(instance, instance->derivatives);
  sRelease(instance, instance->parameters);
  sRelease(instance, instance->inputs);
  sRelease(instance, instance->outputs);
  sRelease(instance, instance->auxiliaries);
  sRelease(instance, instance->crossings);
  sRelease(instance, instance->nominals);
  if (currentInstance == instance) {
    currentInstance = nullptr;
    SetRuntimeRecords(nullptr, nullptr);
  }
  instance->freeMemory(instance);
}

fmiStatus fmiSetDebugLogging(ModelInstance* instance, fmiBoolean loggingOn) {
  instance->loggingOn = loggingOn;
  return fmiOK;
}

fmiStatus fmiSetTime(ModelInstance* instance, fmiReal time) {
  instance->time = time;
  instance->computedLevel = 0;
  return fmiOK;
}

int fmiCallModel(ModelInstance* instance, int demand) {
  int QiErr = 0;
  int d = demand;
  dsblock_(&d, &instance->computedLevel, &instance->time, instance->states, nullptr, instance->inputs,
           instance->parameters, nullptr, nullptr, instance->derivatives, instance->outputs, instance->auxiliaries,
           instance->crossings, instance->realinfo, instance->intinfo, nullptr, &QiErr);
  return QiErr;
}

}  // namespace fmi1_me
