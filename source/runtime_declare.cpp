// Services of the instance core that every FMI layer uses: declare_,
// defaultinfo_ and resetworkarrays_ under a trap, the clearing of computed values at a
// reset, the copy of start texts into owned slots and the bounded copy of
// the instance name.
#include <string.h>
#include "model_instance.h"

namespace {

struct DeclareCall {
  double* states;
  double* parameters;
  double* inputs;
  char** strings;
  int* QiErr;
};

void sDeclare(void* context) {
  DeclareCall* c = static_cast<DeclareCall*>(context);
  declare_(c->states, c->parameters, c->inputs, c->strings, c->QiErr);
}

struct DefaultInfoCall {
  RealInfoBlock* realinfo;
  IntInfoBlock* intinfo;
};

void sDefaultInfo(void* context) {
  DefaultInfoCall* c = static_cast<DefaultInfoCall*>(context);
  defaultinfo_(c->realinfo, c->intinfo);
}

void sResetWorkArrays(void*) { resetworkarrays_(); }

}  // namespace

// Runs declare_ under a trap; a model error gives QiErr 1.
extern "C" int fmiCallDeclare(double* states, double* parameters, double* inputs, char** strings) {
  int QiErr = 0;
  DeclareCall call = {states, parameters, inputs, strings, &QiErr};
  if (RunTrapped(sDeclare, &call)) QiErr = 1;
  return QiErr;
}

// The values a run computed go back to what they were after instantiation:
// the model starts its iterations from auxiliaries and derivatives it finds,
// so a rerun after a reset must not find the old run's.
// Only the n used elements: a co-simulation instance of a model without
// states counts one state in arrays that hold just the spare element.
extern "C" void fmiClearComputedValues(ModelInstance* instance) {
  if (instance->derivatives != nullptr) memset(instance->derivatives, 0, instance->nx * sizeof(double));
  if (instance->outputs != nullptr) memset(instance->outputs, 0, instance->ny * sizeof(double));
  if (instance->auxiliaries != nullptr) memset(instance->auxiliaries, 0, instance->nw * sizeof(double));
  if (instance->eventIndicators != nullptr)
    memset(instance->eventIndicators, 0, instance->nIndicators * sizeof(double));
}

extern "C" int fmiCallDefaultInfo(RealInfoBlock* realinfo, IntInfoBlock* intinfo) {
  DefaultInfoCall call = {realinfo, intinfo};
  return RunTrapped(sDefaultInfo, &call) ? 1 : 0;
}

extern "C" int fmiCallResetWorkArrays(void) { return RunTrapped(sResetWorkArrays, nullptr) ? 1 : 0; }

// Copies each start text that declare_ pointed at into the instance's own
// slot. Slots past a failed allocation are cleared, so that only owned
// blocks are ever freed.
extern "C" int fmiCopyStartStrings(ModelInstance* instance, char** startTexts, int allocate) {
  for (size_t i = 0; i < instance->nStrings; ++i) {
    const char* text = startTexts[i] != nullptr ? startTexts[i] : "";
    char* slot = instance->stringSlots[i];
    if (allocate) {
      slot = static_cast<char*>(instance->functions->allocateMemory(kStringSlotLength + 1, 1));
      if (slot == nullptr) {
        for (size_t k = i; k < instance->nStrings; ++k) instance->stringSlots[k] = nullptr;
        return 1;
      }
    }
    strncpy(slot, text, kStringSlotLength);
    slot[kStringSlotLength] = '\0';
    instance->stringSlots[i] = slot;
  }
  return 0;
}

extern "C" char* fmiCopyInstanceName(const fmi2CallbackFunctions* functions, const char* name) {
  if (name == nullptr) name = "<NULL>";
  size_t length = strlen(name);
  if (length > kInstanceNameLength) length = kInstanceNameLength;
  char* copy = static_cast<char*>(functions->allocateMemory(length + 1, 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, name, length);
  copy[length] = '\0';
  return copy;
}

