// Friction model: sizes, start values, info defaults, work arrays and the
// unit's identity, as the runtime reaches them.
#include <string.h>

#include "attrico_guid.h"
#include "attrico_model.h"
#include "model_sizes.h"
#include "delay_buffers.h"

namespace attrico {

// Holds the model's static work arrays and answers the runtime's questions about the model through
// C functions. The equation sections write these arrays directly, while the functions here hand
// out sizes, start values, pointers to the arrays and the identity strings. There is one set of
// arrays per loaded unit, so simulations running side by side in it would share them. Without a
// call to resetworkarrays_, relation values, pre values and history keep what the last run left.
int BlockFlag;
int RelationValue[kRelations + 1];
int RelationComputed[kRelations + 1];
double RelationExpression[kRelations + 1];
double RelationScale[kRelations + 1];
double RelationOffset[kRelations + 1];
double RelationSecond[kRelations + 1];
double RelationReserve[kRelations + 1];
int TimeEventActive[kTimeEvents];
double PreValues[kPreValueCount];
int PreValueMarks[kPreValueCount];
double HistoryCurrent[kHistoryCount];
double HistoryPrevious[kHistoryCount];
double HistoryTimes[2];
double ValueStore[kValueStoreSize];
double IntermediateValues[kIntermediateCount];
double CrossingArrays[kCrossingArrays][kCrossingArraySize];
int MixedSystemFailure;

namespace {

// Only state 1 starts away from zero. The initial equations in modelequations_ later overwrite
// states 2 to 5, for example x[3] = 90 - 100 = -10.
const double kStartStates[kStates] = {0.0, 100.0, 0.0, 0.0, 0.0, 0.0};

// The sections address these by position, so an inserted value would shift all later ones. For
// example p[6] * p[19] = 160 * 1 gives w[21], from which the clutch's friction torque follows.
const double kStartParameters[kParameters] = {
    0.5,    1.0,  0.0,  0.5,  1.0,  1.0, 160.0, 1e10, 0.05, 160.0,                 // 0-9
    1.0,    0.0,  1.0,  0.0,  0.5,  1.0, 1.0,   1600.0, 1e10, 1.0,               // 10-19
    1.0,    0.0,  -1.0, 1.0,  200.0, 15.915494309189533, 0.0, 0.0, 0.0, 0.0};  // 20-29

const char* const kLibraries[] = {nullptr};

}  // namespace
}  // namespace attrico

using namespace attrico;

static const ModelSizes kSizes = {kStates, 0, kOutputs, kAuxiliaries, kParameters, kRelations, kRelations};

extern "C" {

// A null x0 or p skips that array, so a caller can fetch one without the other. The arrays passed
// must hold 6 and 30 doubles; inputs and strings are left untouched.
void startvalues_(double* x0, double* p, double* /*u*/, char** /*s*/) {
  if (x0 != nullptr) {
    for (int i = 0; i < kStates; ++i) x0[i] = kStartStates[i];
  }
  if (p != nullptr) {
    for (int i = 0; i < kParameters; ++i) p[i] = kStartParameters[i];
  }
}

// Fills states and parameters from the same tables as startvalues_ and leaves QiErr as it was.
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

void extrasizes_(int* relations, int* timeEvents, int* a, int* b, int* c, int* temporaries, int* valueStore,
                 int* d, int* preValues, int* history) {
  // The table gives three time events, one per timer in use, although TimeEventActive has four
  // entries. In the valueStore position stands 6, the number of discrete values saved there, not
  // the array's length of 10006.
  static const int kExtraSizes[10] = {kRelations, 3, 0, 0, 0,
                                      kIntermediateCount, kPreValueCount, 0, kPreValueCount, kHistoryCount};
  ReportExtraSizes(kExtraSizes, relations, timeEvents, a, b, c,
                   temporaries, valueStore, d, preValues, history);
}

void defaultinfo_(RealInfoBlock* realinfo, IntInfoBlock* intinfo) { SetDefaultInfo(realinfo, intinfo); }

// Zero bytes mean 0.0 for the doubles, and false and not yet computed for the relations. sizeof
// gives the full size because these names are true arrays; for pointers it would cover just a few
// bytes. BlockFlag is left out, as the block tests store it afresh.
void resetworkarrays_(void) {
  memset(ValueStore, 0, sizeof ValueStore);
  memset(PreValues, 0, sizeof PreValues);
  memset(PreValueMarks, 0, sizeof PreValueMarks);
  memset(HistoryCurrent, 0, sizeof HistoryCurrent);
  memset(HistoryPrevious, 0, sizeof HistoryPrevious);
  memset(IntermediateValues, 0, sizeof IntermediateValues);
  memset(CrossingArrays, 0, sizeof CrossingArrays);
  memset(RelationExpression, 0, sizeof RelationExpression);
  memset(RelationScale, 0, sizeof RelationScale);
  memset(RelationOffset, 0, sizeof RelationOffset);
  memset(RelationSecond, 0, sizeof RelationSecond);
  memset(RelationReserve, 0, sizeof RelationReserve);
  memset(RelationComputed, 0, sizeof RelationComputed);
  memset(RelationValue, 0, sizeof RelationValue);
  memset(TimeEventActive, 0, sizeof TimeEventActive);
  // Far before any simulation time, so the test HistoryTimes[0] < *time in updateprevalues_ holds
  // at the first update. With 0 it would fail for a run that starts at time 0.
  HistoryTimes[0] = HistoryTimes[1] = -1e33;
  DelayFreeAll();
}

// Lists the address and byte size of the arrays that resetworkarrays_ clears, plus HistoryTimes. A
// new array that carries state between calls belongs in both places.
const ModelDataBlock* modeldatablocks_(int* count) {
  static const ModelDataBlock kBlocks[] = {
      {ValueStore, sizeof ValueStore},
      {PreValues, sizeof PreValues},
      {PreValueMarks, sizeof PreValueMarks},
      {HistoryCurrent, sizeof HistoryCurrent},
      {HistoryPrevious, sizeof HistoryPrevious},
      {IntermediateValues, sizeof IntermediateValues},
      {CrossingArrays, sizeof CrossingArrays},
      {RelationExpression, sizeof RelationExpression},
      {RelationScale, sizeof RelationScale},
      {RelationOffset, sizeof RelationOffset},
      {RelationSecond, sizeof RelationSecond},
      {RelationReserve, sizeof RelationReserve},
      {RelationComputed, sizeof RelationComputed},
      {RelationValue, sizeof RelationValue},
      {TimeEventActive, sizeof TimeEventActive},
      {HistoryTimes, sizeof HistoryTimes}};
  *count = static_cast<int>(sizeof kBlocks / sizeof kBlocks[0]);
  // The table has static storage, so it stays valid after the return and must not be freed.
  return kBlocks;
}

// The model has no sample() calls.
void resetsampleflags_(void) {}

// No equation uses the homotopy operator.
void homotopyhook_(double* /*time*/, double* /*states*/, double* /*unused*/, double* /*inputs*/) {}

int statedelta_(int* /*flag*/, double* /*a*/, double* /*b*/) { return 0; }

// The struct is built on the first call and shared by later ones, so whatever a caller writes into
// it is still there next time. relationActive is indexed by relation number: entry 0 is unused and
// entry 17 is the last.
ModelWorkArrays* modelworkarrays_(void) {
  static ModelWorkArrays arrays = [] {
    ModelWorkArrays a = {};
    a.trackedCrossings = CrossingArrays[0];
    a.relationActive = RelationComputed;
    a.historyTimes = HistoryTimes;
    a.historyTimeCount = 2;
    return a;
  }();
  return &arrays;
}

// No colouring: the integrator's Jacobian takes every column on its own.
const int* modelcolouring_(void) { return nullptr; }
const int* modelcolouringrows_(void) { return nullptr; }
const char* modelguid_(void) { return ATTRICO_GUID; }
const char* modelidentifier_(void) { return ATTRICO_IDENTIFIER; }
const char* const* modellibraries_(void) { return kLibraries; }

}  // extern "C"
