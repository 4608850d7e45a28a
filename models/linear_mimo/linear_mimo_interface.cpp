// Linear MIMO units: sizes, start values, info defaults, work arrays and the unit's
// identity, as the runtime and the layer reach them. Each unit supplies kUnit.
#include <string.h>

#include "delay_buffers.h"
#include "linear_mimo_model.h"

namespace linear_mimo {

// Gives the runtime its view of a linear unit, taking sizes, start values and identity from the
// kUnit that the unit supplies. The code is therefore the same for every such unit. The work data
// defined here keeps its contents between calls until resetworkarrays_ puts it back to its
// starting state.
int blockFlag;
double historyTimes[2];
SteadyStateSystem steadyState;

namespace {
double sValueStore[10000];
}  // namespace

}  // namespace linear_mimo

using linear_mimo::kUnit;

extern "C" {

// The start values come from the unit's variable table, so a change there needs no change here.
void startvalues_(double* states, double* parameters, double*, char**) {
  DeclareVariables(kUnit.variables, kUnit.records, states, parameters);
}

void declare_(double* states, double* parameters, double* inputs, char** strings, int*) {
  startvalues_(states, parameters, inputs, strings);
}

void basicsizes_(int* nx, int* unused2, int* nu, int* ny, int* nw, int* np, int* nRelations, int* unused8,
                 int* unused9) {
  *nx = kUnit.states;
  *unused2 = 0;
  *nu = kUnit.inputs;
  *ny = kUnit.outputs;
  *nw = kUnit.auxiliaries;
  *np = kUnit.parameters;
  *nRelations = 0;
  *unused8 = 0;
  *unused9 = 0;
}

void modelsizes_(int* nx, int* unused2, int* nu, int* ny, int* nw, int* np, int* nStrings, int* nHistory,
                 int* nRelations, int* unused10, int* unused11) {
  *nx = kUnit.states;
  *unused2 = 0;
  *nu = kUnit.inputs;
  *ny = kUnit.outputs;
  *nw = kUnit.auxiliaries;
  *np = kUnit.parameters;
  *nStrings = 0;
  *nHistory = 0;
  *nRelations = 0;
  *unused10 = 0;
  *unused11 = 0;
}

int extrasizes_(void) { return 0; }

// Element 2 of realinfo is not written and keeps the caller's value.
void defaultinfo_(RealInfoBlock* realinfo, IntInfoBlock* intinfo) {
  realinfo[0] = 0.0;
  realinfo[1] = 1.0;
  realinfo[3] = 0.0;
  intinfo[kIntInfoInline] = 0;
}

void resetworkarrays_(void) {
  using namespace linear_mimo;
  memset(sValueStore, 0, sizeof sValueStore);
  // Clearing the whole structure also sets matrixValid to 0 and drops the start values of the last
  // solve.
  memset(&steadyState, 0, sizeof steadyState);
  blockFlag = 0;
  // The history times get a value far below any ordinary simulation time, since zero could be a
  // real time point.
  historyTimes[0] = historyTimes[1] = -1e33;
  DelayFreeAll();
}

// The steady-state system is listed as one block, so its matrix, work arrays and matrixValid stay
// together. The static table outlives the call.
const ModelDataBlock* modeldatablocks_(int* count) {
  using namespace linear_mimo;
  static const ModelDataBlock kBlocks[] = {
      {sValueStore, sizeof sValueStore},
      {&steadyState, sizeof steadyState},
      {&blockFlag, sizeof blockFlag},
      {historyTimes, sizeof historyTimes}};
  *count = static_cast<int>(sizeof kBlocks / sizeof kBlocks[0]);
  return kBlocks;
}

void resetsampleflags_(void) {}
void homotopyhook_(double*, double*, double*, double*) {}
void updateprevalues_(int) {}

ModelWorkArrays* modelworkarrays_(void) {
  // Built on the first call only; members not set here remain null or zero. The count of 2 must
  // match the length of historyTimes.
  static ModelWorkArrays arrays = [] {
    ModelWorkArrays a = {};
    a.historyTimes = linear_mimo::historyTimes;
    a.historyTimeCount = 2;
    return a;
  }();
  return &arrays;
}

const char* modelguid_(void) { return kUnit.guid; }

}  // extern "C"
