// Wrapped linear MIMO system: sizes, start values, info defaults, work arrays and the
// unit's identity, as the runtime and the layer reach them.
#include <string.h>

#include "delay_buffers.h"
#include "linevo_guid.h"
#include "linevo_model.h"

namespace linevo {

int blockFlag;
double historyTimes[2];
SteadyStateSystem steadyState;

namespace {
double sValueStore[10000];
}  // namespace

}  // namespace linevo

using namespace linevo;

extern "C" {

void startvalues_(double* states, double* parameters, double*, char**) {
  DeclareVariables(kVariables, kRecords, states, parameters);
}

void declare_(double* states, double* parameters, double* inputs, char** strings, int*) {
  startvalues_(states, parameters, inputs, strings);
}

void basicsizes_(int* nx, int* unused2, int* nu, int* ny, int* nw, int* np, int* nRelations, int* unused8,
                 int* unused9) {
  *nx = kStates;
  *unused2 = 0;
  *nu = kInputs;
  *ny = kOutputs;
  *nw = kAuxiliaries;
  *np = kParameters;
  *nRelations = 0;
  *unused8 = 0;
  *unused9 = 0;
}

void modelsizes_(int* nx, int* unused2, int* nu, int* ny, int* nw, int* np, int* nStrings, int* nHistory,
                 int* nRelations, int* unused10, int* unused11) {
  *nx = kStates;
  *unused2 = 0;
  *nu = kInputs;
  *ny = kOutputs;
  *nw = kAuxiliaries;
  *np = kParameters;
  *nStrings = 0;
  *nHistory = 0;
  *nRelations = 0;
  *unused10 = 0;
  *unused11 = 0;
}

int extrasizes_(void) { return 0; }

void defaultinfo_(RealInfoBlock* realinfo, IntInfoBlock* intinfo) {
  realinfo[0] = 0.0;
  realinfo[1] = 1.0;
  realinfo[3] = 0.0;
  intinfo[kIntInfoInline] = 0;
}

void resetworkarrays_(void) {
  memset(sValueStore, 0, sizeof sValueStore);
  memset(&steadyState, 0, sizeof steadyState);
  blockFlag = 0;
  historyTimes[0] = historyTimes[1] = -1e33;
  DelayFreeAll();
}

void resetsampleflags_(void) {}
void homotopyhook_(double*, double*, double*, double*) {}
void updateprevalues_(int) {}

ModelWorkArrays* modelworkarrays_(void) {
  static ModelWorkArrays arrays = [] {
    ModelWorkArrays a = {};
    a.historyTimes = historyTimes;
    a.historyTimeCount = 2;
    return a;
  }();
  return &arrays;
}

const char* modelguid_(void) { return LINEVO_GUID; }

}  // extern "C"
