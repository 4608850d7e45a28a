// Diode rectifier: sizes, start values, info defaults, work arrays, the
// iteration history and the unit's identity, as the runtime and the layer
// reach them.
#include <string.h>

#include "delay_buffers.h"
#include "lapack_prototypes.h"
#include "raddrin_guid.h"
#include "raddrin_model.h"
#include "model_sizes.h"

namespace raddrin {

int blockFlag;
// Relations are numbered from 1, hence the extra element; entry 0 belongs to no relation.
int relationValue[kRelations + 1];
double relationOffset[kRelations + 1];
double relationSecond[kRelations + 1];
double relationExpression[kRelations + 1];
double relationScale[kRelations + 1];
int relationComputed[kRelations + 1];
int timeEventActive[3];
// Slots 0 to 5 hold the curve parameters of the diode pairs, 6 and 7 the inductor current
// derivatives, 8 and 9 the capacitor voltage derivatives.
double historyCurrent[kHistorySlots];
double historyTimes[2];
int mixedSystemFailure;

namespace {

double sValueStore[10000];

const double kStartParameters[kParameters] = {
    400, 50, 6e-5, 0.001, 0.001, 2.0, 0.015, 500,    // 0-7
    0, 0, 0,                                         // source 1
    -2.0943951023932, 0, 0,                          // source 2
    -4.18879020478639, 0, 0,                         // source 3
    293.15, 293.15, 293.15, 293.15, 293.15, 293.15}; // 17-22

}  // namespace

// Solves for the correction to s.start instead of the full solution, then adds the two. For a
// single equation 2x = 6 with start 2.9, the residual is 0.2, the correction 0.1 and the result 3.
// The answer replaces s.rhs, so callers must fill rhs again before each call.
void SolveCorrection(PairSystem& s, int systemNumber, const char* const names[2], const IntInfoBlock* intinfo) {
  const int n = 2, one = 1, mode = 3;
  const double minusOne = -1.0, plusOne = 1.0;
  // The residual needs the coefficients in s.matrix stored by columns. The trailing 1 is the
  // Fortran length of the string "N".
  dgemv_("N", &n, &n, &minusOne, s.matrix, &n, s.start, &one, &plusOne, s.rhs, &one, 1);
  SolveLinearSystem(&systemNumber, &mode, s.matrix, &n, &n, s.rhs, &modelTime, &eventFlag, &intinfo[kIntInfoFlags],
                    s.realWork, s.intWork, &s.matrixValid, names, &s.error);
  daxpy_(&n, &plusOne, s.start, &one, s.rhs, &one);
}

// True only in initialization. Resetting the computed level there makes the later level tests due
// again.
int ConstantTest(int* computedLevel) {
  blockFlag = initialFlag == 1;
  if (blockFlag) *computedLevel = 0;
  return blockFlag;
}

int InitialEquationTest(int* computedLevel, const IntInfoBlock* intinfo) {
  blockFlag = initialFlag == 1 && intinfo[10] == 0;
  if (blockFlag) *computedLevel = 0;
  return blockFlag;
}

// A level runs once when demanded: with demand 3 and computed level 2, level 3 runs and is
// recorded, and a repeat is skipped. An event, or a demand of 4, runs it regardless of what was
// computed.
int LevelTest(int level, const int* demand, int* computedLevel) {
  blockFlag = (*demand >= level && *computedLevel < level) || eventFlag != 0 || *demand == 4;
  if (blockFlag) *computedLevel = level;
  return blockFlag;
}

}  // namespace raddrin

using namespace raddrin;

static const ModelSizes kSizes = {kStates, 0, kOutputs, kAuxiliaries, kParameters, kRelations, kRelations};

extern "C" {

// The start values; there are no declaration passes in this unit.
void startvalues_(double* states, double* parameters, double*, char**) {
  // Either array may be null and is then left out.
  if (parameters != nullptr)
    for (int i = 0; i < kParameters; ++i) parameters[i] = kStartParameters[i];
  if (states != nullptr)
    for (int i = 0; i < kStates; ++i) states[i] = 0.0;
}

void declare_(double* states, double* parameters, double* inputs, char** strings, int*) {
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

int extrasizes_(void) { return 0; }

void defaultinfo_(RealInfoBlock* realinfo, IntInfoBlock* intinfo) { SetDefaultInfo(realinfo, intinfo); }

// Returns the shared work state to its starting point. The matrices of the diode pairs and
// inductors live in other files and are not cleared here; they are rebuilt when initialFlag is
// set.
void resetworkarrays_(void) {
  memset(sValueStore, 0, sizeof sValueStore);
  memset(relationValue, 0, sizeof relationValue);
  memset(relationOffset, 0, sizeof relationOffset);
  memset(relationSecond, 0, sizeof relationSecond);
  memset(relationExpression, 0, sizeof relationExpression);
  memset(relationScale, 0, sizeof relationScale);
  memset(relationComputed, 0, sizeof relationComputed);
  memset(timeEventActive, 0, sizeof timeEventActive);
  memset(historyCurrent, 0, sizeof historyCurrent);
  // A time far before any simulation marks both entries as not yet recorded.
  historyTimes[0] = historyTimes[1] = -1e33;
  blockFlag = 0;
  mixedSystemFailure = 0;
  DelayFreeAll();
}

// Lists the same variables that resetworkarrays_ resets, with their sizes in bytes. New work data
// shared between calls belongs in both places.
const ModelDataBlock* modeldatablocks_(int* count) {
  static const ModelDataBlock kBlocks[] = {
      {sValueStore, sizeof sValueStore},
      {relationValue, sizeof relationValue},
      {relationOffset, sizeof relationOffset},
      {relationSecond, sizeof relationSecond},
      {relationExpression, sizeof relationExpression},
      {relationScale, sizeof relationScale},
      {relationComputed, sizeof relationComputed},
      {timeEventActive, sizeof timeEventActive},
      {historyCurrent, sizeof historyCurrent},
      {historyTimes, sizeof historyTimes},
      {&blockFlag, sizeof blockFlag},
      {&mixedSystemFailure, sizeof mixedSystemFailure}};
  *count = static_cast<int>(sizeof kBlocks / sizeof kBlocks[0]);
  return kBlocks;
}

void resetsampleflags_(void) {}

// The iteration history: start values of the next solves.
void updateprevalues_(const double* time, const double*, const double* derivatives, const double* auxiliaries,
                      const IntInfoBlock* intinfo, int mode, int a, int e, int f) {
  // Initialization always stores. With mode nonzero, events store as well, and so do ordinary
  // calls unless the Jacobian or co-simulation entry is set, so perturbed Jacobian values do not
  // become start values.
  const bool due = f != 0 || a != 0 || (e != 0 && mode != 0) ||
                   (intinfo[kIntInfoCosimCleared] == 0 && intinfo[kIntInfoJacobian] == 0 && mode != 0);
  if (!due) return;
  historyTimes[0] = *time;
  // Slots 0 to 5 must match historyA and historyB in kPairs: diode 4 before diode 1, then 5 and 2,
  // then 6 and 3.
  historyCurrent[0] = auxiliaries[DiodeBlock(4) + kS];
  historyCurrent[1] = auxiliaries[DiodeBlock(1) + kS];
  historyCurrent[2] = auxiliaries[DiodeBlock(5) + kS];
  historyCurrent[3] = auxiliaries[DiodeBlock(2) + kS];
  historyCurrent[4] = auxiliaries[DiodeBlock(6) + kS];
  historyCurrent[5] = auxiliaries[DiodeBlock(3) + kS];
  historyCurrent[6] = derivatives[0];
  historyCurrent[7] = derivatives[1];
  // Slots 8 and 9 are crossed on purpose: section 8 reads slot 8 for derivatives[3] and slot 9 for
  // derivatives[2].
  historyCurrent[8] = derivatives[3];
  historyCurrent[9] = derivatives[2];
}

ModelWorkArrays* modelworkarrays_(void) {
  // Filled once, on the first call. Its pointers lead to the live arrays, so later changes show
  // through without refreshing it.
  static ModelWorkArrays arrays = [] {
    ModelWorkArrays a = {};
    a.relationActive = relationComputed;
    a.historyTimes = historyTimes;
    a.historyTimeCount = 2;
    return a;
  }();
  return &arrays;
}

const char* modelguid_(void) { return RADDRIN_GUID; }

}  // extern "C"
