// Heating-resistor model: sizes, start values, info defaults, work arrays,
// the iteration history and the unit's identity, as the runtime reaches them.
#include <string.h>

#include "caldoro_guid.h"
#include "caldoro_model.h"
#include "delay_buffers.h"

namespace caldoro {

// Holds the model's static work data and answers the runtime's questions about sizes, defaults and
// identity. The block tests leave their result in the shared blockFlag, which the calling
// equations read next, so a later test overwrites an earlier one. updateprevalues_ writes the
// two-point history from which the nonlinear section takes its start values, and resetworkarrays_
// puts that history back to an unusable state. modeldatablocks_ and modelworkarrays_ hand out
// pointers to the same live arrays, not copies.
int blockFlag;
double valueStore[10000];
double historyCurrent[kUnknowns];
double historyPrevious[kUnknowns];
double historyTimes[2];
int timeEventActive[2];
double relationReals[5][kRelations + 2];
double relationPairs[5][2 * kRelations];
int relationComputed[kRelations + 1];
int relationFlags[kRelations + 1];
ResistorSystem resistorSystem;
int nonlinearCounters[2 * kNonlinearSystems];
const char* const kUnknownNames[kUnknowns] = {"heatingResistor.i", "heatingResistor.heatPort.T"};
const double kUnknownNominals[kUnknowns] = {1.0, 300.0};

namespace {

// The order is the parameter index used in the equations. Entry 1 is used directly as the start
// temperature, 293.15, while entry 9 gets 273.15 added in modelequations_, so 20 there also gives
// 293.15.
const double kStartParameters[kParameters] = {100, 293.15, 0.001, 220, 0, 1, 0, 0, 50, 20};
const int kNoColouring[] = {0};
const char* const kLibraries[] = {nullptr};

}  // namespace

int InitialTest(int* computedLevel) {
  // restartFlag is raised for the whole of initialization, even in call phases where the test
  // itself returns 0.
  if (initialFlag == 1) restartFlag = 1;
  blockFlag = initialFlag == 1 && (CallPhase < 3 || CallPhase == 5);
  if (blockFlag) *computedLevel = 0;
  return blockFlag;
}

// Stricter than InitialTest on intinfo[10], but independent of CallPhase; here restartFlag changes
// only if the test succeeds.
int InitialEquationTest(int* computedLevel, const IntInfoBlock* intinfo) {
  blockFlag = initialFlag == 1 && intinfo[10] == 0;
  if (blockFlag) {
    restartFlag = 1;
    *computedLevel = 0;
  }
  return blockFlag;
}

extern "C" {

void startvalues_(double* /*states*/, double* parameters, double* /*inputs*/, char** /*strings*/) {
  // A null parameter array is accepted and skipped; the other arguments are not touched, as the
  // model has no states, inputs or strings to start.
  if (parameters != nullptr)
    for (int i = 0; i < kParameters; ++i) parameters[i] = kStartParameters[i];
}

void declare_(double* states, double* parameters, double* inputs, char** strings, int* /*QiErr*/) {
  startvalues_(states, parameters, inputs, strings);
}

void basicsizes_(int* nx, int* unused2, int* nu, int* ny, int* nw, int* np, int* nRelations, int* unused8,
                 int* unused9) {
  *nx = 0;
  *unused2 = 2;
  *nu = 0;
  *ny = 0;
  *nw = kAuxiliaries;
  *np = kParameters;
  *nRelations = kRelations;
  *unused8 = 0;
  *unused9 = 0;
}

void modelsizes_(int* nx, int* unused2, int* nu, int* ny, int* nw, int* np, int* nStrings, int* nHistory,
                 int* nRelations, int* unused10, int* unused11) {
  *nx = 0;
  *unused2 = 2;
  *nu = 0;
  *ny = 0;
  *nw = kAuxiliaries;
  *np = kParameters;
  *nStrings = 0;
  *nHistory = kRelations;
  *nRelations = kRelations;
  *unused10 = 0;
  *unused11 = 0;
}

void extrasizes_(int* a, int* b, int* c, int* d, int* e, int* f, int* g, int* h, int* i, int* j) {
  *a = 1;
  *b = 1;
  *c = *d = *e = *f = *g = 0;
  *h = 1;
  *i = 0;
  *j = 2;
}

// Disabled in this model.
int statedelta_(int* /*n*/, double* /*a*/, double* /*b*/) { return 0; }

// Sets only the entries it names; realinfo[2] and the rest keep what the caller put there.
void defaultinfo_(RealInfoBlock* realinfo, IntInfoBlock* intinfo) {
  intinfo[kIntInfoInline] = 0;
  realinfo[0] = 0.0;
  realinfo[1] = 1.0;
  realinfo[3] = 0.0;
}

// Clears exactly the blocks that modeldatablocks_ lists, plus the delay buffers. resistorSystem is
// not among them: section1_ clears its iterate, residuals and solver work when
// initializationCounter changes.
void resetworkarrays_(void) {
  memset(valueStore, 0, sizeof valueStore);
  memset(historyPrevious, 0, sizeof historyPrevious);
  memset(historyCurrent, 0, sizeof historyCurrent);
  memset(relationReals, 0, sizeof relationReals);
  memset(relationPairs, 0, sizeof relationPairs);
  memset(relationComputed, 0, sizeof relationComputed);
  memset(relationFlags, 0, sizeof relationFlags);
  memset(timeEventActive, 0, sizeof timeEventActive);
  // These marks lie below the -1e30 limit in StartValue, so no extrapolation happens until a shift
  // has moved a real time into the previous entry. Zero would pass that limit and look like a
  // valid time.
  historyTimePrevious = -1e33;
  historyTimeCurrent = -1e33;
  DelayFreeAll();
}

const ModelDataBlock* modeldatablocks_(int* count) {
  // Pairs of address and size in bytes. Work state added to resetworkarrays_ belongs here too if
  // both are to keep covering the same data.
  static const ModelDataBlock kBlocks[] = {
      {valueStore, sizeof valueStore},
      {historyPrevious, sizeof historyPrevious},
      {historyCurrent, sizeof historyCurrent},
      {relationReals, sizeof relationReals},
      {relationPairs, sizeof relationPairs},
      {relationComputed, sizeof relationComputed},
      {relationFlags, sizeof relationFlags},
      {timeEventActive, sizeof timeEventActive},
      {&historyTimePrevious, sizeof historyTimePrevious},
      {&historyTimeCurrent, sizeof historyTimeCurrent}};
  *count = static_cast<int>(sizeof kBlocks / sizeof kBlocks[0]);
  return kBlocks;
}

void resetsampleflags_(void) {}

// The model has no homotopy operator.
void homotopyhook_(double* /*time*/, double* /*states*/, double* /*unused*/, double* /*inputs*/) {}

// The two-point history of the iteration variables: start values of the
// next solve.
void updateprevalues_(double* auxiliaries, const IntInfoBlock* intinfo, int mode, int a, int b, int c) {
  const bool extrapolating = intinfo[kIntInfoCosimCleared] != 0;
  // With mode 0 only a or c lets the call store anything, so the call ahead of the solve leaves
  // the history alone outside initialization. In other modes an event stores, as does an ordinary
  // call that neither extrapolates nor evaluates a Jacobian.
  if (!(c || a || (b && mode != 0) || (mode != 0 && !extrapolating && intinfo[kIntInfoJacobian] == 0))) return;
  // The current entry moves to previous only if time has advanced. With a current time of 2.0 and
  // modelTime 2.5, the times become 2.0 and 2.5; a second call at 2.5 just overwrites the current
  // values, so the two times stay distinct.
  if ((c || (b && extrapolating)) && historyTimeCurrent < modelTime) {
    historyTimePrevious = historyTimeCurrent;
    historyPrevious[0] = historyCurrent[0];
    historyPrevious[1] = historyCurrent[1];
  }
  historyTimeCurrent = modelTime;
  // Mode 2 closes initialization: the start temperature replaces whatever temperature the
  // auxiliaries held, and the next line stores it as history.
  if (mode == 2) auxiliaries[kTemperature] = auxiliaries[kTemperatureStart];
  historyCurrent[1] = auxiliaries[kTemperature];
  historyCurrent[0] = auxiliaries[kCurrent];
}

ModelWorkArrays* modelworkarrays_(void) {
  // Built once, on the first call; later calls return the same record. The empty braces leave
  // members not assigned here at null or zero.
  static ModelWorkArrays arrays = [] {
    ModelWorkArrays a = {};
    a.trackedCrossings = relationPairs[0];
    a.relationActive = relationComputed;
    a.relationFlags = relationFlags;
    a.historyTimes = historyTimes;
    a.historyTimeCount = 2;
    a.nonlinearCounters = nonlinearCounters;
    a.nonlinearCounterCount = 2 * kNonlinearSystems;
    return a;
  }();
  return &arrays;
}

const int* modelcolouring_(void) { return kNoColouring; }
const int* modelcolouringrows_(void) { return kNoColouring; }
const char* modelguid_(void) { return CALDORO_GUID; }
const char* modelidentifier_(void) { return CALDORO_IDENTIFIER; }
const char* const* modellibraries_(void) { return kLibraries; }

}  // extern "C"

}  // namespace caldoro
