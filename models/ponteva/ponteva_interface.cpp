// Twelve-pulse rectifier: start values, sizes, info defaults, work arrays,
// the correction-form solve and the unit's identity, as the runtime and the
// FMI layer reach them.
#include <string.h>

#include "delay_buffers.h"
#include "lapack_prototypes.h"
#include "ponteva_guid.h"
#include "ponteva_model.h"
#include "model_sizes.h"

namespace ponteva {

// Carries a decision from one section to the next: section1_ stores parametersChanged here, and
// the terminal sections compute only while it is nonzero.
int blockFlag;
double valueStore[kValueStoreSize];
double historyCurrent[kHistorySlots];
double historyPrevious[kHistorySlots];
double historyTimes[2];
// Passed to the sections as h. The parameter block uses slots 0 to 11 and the initial leakage
// currents slots 12 to 17.
double intermediateValues[kIntermediateValues];
// Each of the five rows has 2 * 12 + 1 = 25 entries; modelworkarrays_ hands out row 0.
double crossingHistory[5][kIndicators + 1];
double relationScale[kRelations + 1];
double relationOffset[kRelations + 1];
double relationSecond[kRelations + 1];
double relationFourth[kRelations + 1];
double relationExpression[kRelations + 1];
int relationComputed[kRelations + 1];
int relationValue[kRelations + 1];
// SourcePhase rewrites an entry only during initialization or at an event. Between events it reads
// the stored value, so a phase cannot switch in the middle of a step.
int timeEventActive[kTimeEvents + 1];
int mixedSystemFailure;

namespace {

// Parameters in blocks between which startvalues_ writes the states.
const double kParametersToLoad[36] = {
    81.6496580927726, 50.0, 0.2, 0.005, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0,  // 0-9: source, load, capacitors
    1e-05, 1e-05, 1e-05, 1e-05, 1e-05, 1e-05, 0.0, 0.0, 0.0,           // 10-18: diode1
    293.15, 293.15, 293.15,                                             // 19-21
    1e-05, 1e-05, 1e-05, 1e-05, 1e-05, 1e-05, 0.0, 0.0, 0.0,           // 22-30: diode2
    293.15, 293.15, 293.15,                                             // 31-33
    300.15, 0.0};                                                       // 34-35: load temperature
// In order: frequency, both voltages, nominal power, v_sc and P_sc, then reference temperature and
// alpha20 of each side and the two operating temperatures. Both alpha20 are 0, so by default the
// winding resistances do not depend on temperature.
const double kTransformer1Parameters[12] = {50.0,   100.0, 100.0,  30000.0, 0.05, 300.0,
                                            293.15, 0.0,   293.15, 0.0,     293.15, 293.15};  // 36-47
// For transformer2 the temperatures come first, at 72 to 77, and its data set follows at 78, the
// reverse of transformer1.
const double kBridge2Parameters[30] = {
    1e-05, 1e-05, 1e-05, 1e-05, 1e-05, 1e-05, 0.0, 0.0, 0.0, 293.15, 293.15, 293.15,  // 48-59: diode3
    1e-05, 1e-05, 1e-05, 1e-05, 1e-05, 1e-05, 0.0, 0.0, 0.0, 293.15, 293.15, 293.15,  // 60-71: diode4
    293.15, 0.0, 293.15, 0.0, 293.15, 293.15};                                        // 72-77: transformer2
const double kTransformerData2[6] = {50.0, 100.0, 100.0, 30000.0, 0.05, 300.0};      // 78-83

const char* const kLibraries[] = {nullptr};

}  // namespace

// Works on the residual: with matrix 2, right side 6 and start value 2, the residual is 6 - 2 * 2
// = 2, the correction 1 and the solution 3. A start value that already solves the system gives a
// zero correction. On return rhs holds the correction, so the caller must fill it again before the
// next solve.
void SolveCorrection(int system, int n, double* matrix, double* rhs, double* solution, double* realWork,
                     int* intWork, int* matrixValid, const char* const* names, int* error,
                     const IntInfoBlock* intinfo) {
  const int one = 1, mode = 3;
  const double minusOne = -1.0, plusOne = 1.0;
  // Has to run before SolveLinearSystem, because it needs the right side that the solve replaces.
  // The final 1 is the length of the string "N", which Fortran expects as a hidden argument.
  dgemv_("N", &n, &n, &minusOne, matrix, &n, solution, &one, &plusOne, rhs, &one, 1);
  SolveLinearSystem(&system, &mode, matrix, &n, &n, rhs, &modelTime, &eventFlag, &intinfo[kIntInfoFlags], realWork,
                    intWork, matrixValid, names, error);
  daxpy_(&n, &plusOne, rhs, &one, solution, &one);
}


// One table serves basicsizes_ and modelsizes_, so the two cannot report different counts.
static const ModelSizes kSizes = {kStates, 0, 0, kAuxiliaries, kParameters, kRelations, kRelations};

extern "C" {

// The four tables fill p without a gap: 36 + 12 + 30 + 6 = 84 = kParameters. Each offset is the
// sum of the table lengths before it, so a change in one length moves all later offsets and the
// indices used in section 1. Either pointer may be null, and that half is then skipped. The zero
// states are provisional; section2_ replaces them when the initial equations are active.
void startvalues_(double* states, double* parameters, double* /*inputs*/, char** /*strings*/) {
  double* p = parameters;
  double* x = states;
  if (p != nullptr) memcpy(p, kParametersToLoad, sizeof kParametersToLoad);
  if (x != nullptr) x[0] = x[1] = 0.0;
  if (p != nullptr) memcpy(p + 36, kTransformer1Parameters, sizeof kTransformer1Parameters);
  if (x != nullptr) x[2] = x[3] = 0.0;
  if (p != nullptr) memcpy(p + 48, kBridge2Parameters, sizeof kBridge2Parameters);
  if (x != nullptr) x[4] = x[5] = x[6] = 0.0;
  if (p != nullptr) memcpy(p + 78, kTransformerData2, sizeof kTransformerData2);
}

// Forwards to startvalues_ and leaves QiErr untouched.
void declare_(double* states, double* parameters, double* inputs, char** strings, int* /*QiErr*/) {
  startvalues_(states, parameters, inputs, strings);
}

void basicsizes_(int* nx, int* unused2, int* nu, int* ny, int* nw, int* np, int* nRelations, int* unused8,
                 int* unused9) {
  ReportBasicSizes(kSizes, nx, unused2, nu, ny, nw, np, nRelations, unused8, unused9);
}

void modelsizes_(int* nx, int* unused2, int* nu, int* ny, int* nw, int* np, int* nStrings, int* nHistory,
                 int* nRelations, int* unused10, int* unused11) {
  ReportModelSizes(kSizes, nx, unused2, nu, ny, nw, np, nStrings, nHistory, nRelations, unused10, unused11);
}

void extrasizes_(int* relations, int* timeEvents, int* a, int* b, int* c, int* intermediate, int* d, int* e,
                 int* f, int* history) {
  // The positions must match the argument order of ReportExtraSizes: 12 relations, 3 time events,
  // 81 intermediate values and 27 history slots.
  static const int kExtraSizes[10] = {kRelations, kTimeEvents, 0, 0, 0,
                                      kIntermediateValues, 0, 0, 0, kHistorySlots};
  ReportExtraSizes(kExtraSizes, relations, timeEvents, a, b, c,
                   intermediate, d, e, f, history);
}

// The loop over the states is switched off.
int statedelta_(int* /*n*/, double* /*a*/, double* /*b*/) { return 0; }

void defaultinfo_(RealInfoBlock* realinfo, IntInfoBlock* intinfo) { SetDefaultInfo(realinfo, intinfo); }

void resetworkarrays_(void) {
  // sizeof gives the full byte count because these are arrays and not pointers; for
  // crossingHistory it covers all five rows.
  memset(valueStore, 0, sizeof valueStore);
  memset(historyCurrent, 0, sizeof historyCurrent);
  memset(historyPrevious, 0, sizeof historyPrevious);
  memset(intermediateValues, 0, sizeof intermediateValues);
  memset(crossingHistory, 0, sizeof crossingHistory);
  memset(relationScale, 0, sizeof relationScale);
  memset(relationOffset, 0, sizeof relationOffset);
  memset(relationSecond, 0, sizeof relationSecond);
  memset(relationFourth, 0, sizeof relationFourth);
  memset(relationExpression, 0, sizeof relationExpression);
  memset(relationComputed, 0, sizeof relationComputed);
  memset(relationValue, 0, sizeof relationValue);
  memset(timeEventActive, 0, sizeof timeEventActive);
  // Zero would be a possible model time, while -1e33 lies far before any time a run would use.
  historyTimes[0] = historyTimes[1] = -1e33;
  DelayFreeAll();
}

// Lists the same fourteen arrays that resetworkarrays_ sets, so a new work array has to be entered
// in both. The rows hold addresses, not copies: whoever writes through them changes the live model
// data. The count follows from the table itself.
const ModelDataBlock* modeldatablocks_(int* count) {
  static const ModelDataBlock kBlocks[] = {
      {valueStore, sizeof valueStore},
      {historyCurrent, sizeof historyCurrent},
      {historyPrevious, sizeof historyPrevious},
      {intermediateValues, sizeof intermediateValues},
      {crossingHistory, sizeof crossingHistory},
      {relationScale, sizeof relationScale},
      {relationOffset, sizeof relationOffset},
      {relationSecond, sizeof relationSecond},
      {relationFourth, sizeof relationFourth},
      {relationExpression, sizeof relationExpression},
      {relationComputed, sizeof relationComputed},
      {relationValue, sizeof relationValue},
      {timeEventActive, sizeof timeEventActive},
      {historyTimes, sizeof historyTimes}};
  *count = static_cast<int>(sizeof kBlocks / sizeof kBlocks[0]);
  return kBlocks;
}

// The model has no sample flags.
void resetsampleflags_(void) {}

// No equation uses the homotopy operator.
void homotopyhook_(double* /*time*/, double* /*states*/, double* /*unused*/, double* /*inputs*/) {}

ModelWorkArrays* modelworkarrays_(void) {
  // Built once, at the first call. Members not named in the lambda stay zero or null, and later
  // calls return the same object with any changes a caller has made to it.
  static ModelWorkArrays arrays = [] {
    ModelWorkArrays a = {};
    a.trackedCrossings = crossingHistory[0];
    a.relationActive = relationComputed;
    a.historyTimes = historyTimes;
    a.historyTimeCount = 2;
    return a;
  }();
  return &arrays;
}

// No colouring: the integrator's Jacobian takes every column on its own.
const int* modelcolouring_(void) { return nullptr; }
const int* modelcolouringrows_(void) { return nullptr; }
const char* modelguid_(void) { return PONTEVA_GUID; }
const char* modelidentifier_(void) { return PONTEVA_IDENTIFIER; }
const char* const* modellibraries_(void) { return kLibraries; }

}  // extern "C"

}  // namespace ponteva
