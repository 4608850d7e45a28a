// Coupled-clutches model: sizes, start values, info defaults, work arrays and
// the unit's identity, as the runtime reaches them.
#include <string.h>

#include "delay_buffers.h"
#include "gemello_guid.h"
#include "gemello_model.h"
#include "model_sizes.h"

namespace gemello {

// Holds the model's static work data and answers the runtime's questions about sizes, start
// values, data blocks and identity. The gates, relations and equation sections read and write
// these arrays directly through the shared header, so their contents carry over from one model
// call to the next. The reset routine clears most of them, the block table lists each with its
// byte size, and the work array record hands out pointers to a few. A change to an array's length
// has to agree with the sizes reported further down.
int BlockActive;
// The extra element lets relation numbers 1 to 27 serve as indexes, with element 0 left over. In
// the arrays indexed by k - 1 it is the last element that is left over.
int RelationState[kRelations + 1];
double RelationValue[kRelations + 1];
double RelationOffset[kRelations + 1];
double RelationEpsilon[kRelations + 1];
double RelationScale[kRelations + 1];
int RelationEvaluated[kRelations + 1];
int RelationFlags[kRelations + 1];
double SavedCrossings[2 * kRelations + 1];
int TimeEventReached[kTimeEvents + 1];
double SectionTemporaries[16];
double ValueStore[10000 + kPreValueCount];
double PreValues[kPreValueCount];
double IterationStart[7];
int MixedSystemFailed;

namespace {

// The index is the parameter number the equations use. For example, p[2] = 0.9 is the time of step
// input A, which goes from p[37] = 0.0 to 0.0 + p[36] = 1.0. Clutch 3 then gets the normal force
// p[29] * 1.0 = 20 and the torques 0.5 * 1.0 * 20 = 10 and 1.1 * 10 = 11.
const double kStartParameters[kParameters] = {
    0.2, 0.4, 0.9, 1.0, 0.0, 0.5, 1.1, 1.0, 20.0, 1.0e10,   // 0-9
    10.0, 5.0, 0.0, 0.0, 0.0, 1.0, 0.0, 1.0, 0.0, 0.5,      // 10-19
    1.1, 1.0, 20.0, 1.0e10, 1.0, 0.0, 0.5, 1.1, 1.0, 20.0,  // 20-29
    1.0e10, 1.0, 1.0, 1.57, 0.0, 0.0, 1.0, 0.0, 0.0};       // 30-38

// Jacobian colouring: one group of all eight columns; rows 0, 2, 4 and 6 are
// derivatives of positions and depend on the speed state after them.
const int kColouring[] = {1, 8, 1, 2, 3, 4, 5, 6, 7, 8};
// Nonzero entries are state numbers counted from one: entry 0 holds 2, meaning states[1], the
// value that PositionDerivatives copies to derivatives[0].
const int kColouringRows[] = {2, 0, 4, 0, 6, 0, 8, 0};

const char* const kLibraries[] = {nullptr};

}  // namespace
}  // namespace gemello

using namespace gemello;

static const ModelSizes kSizes = {kStates, 0, 0, kAuxiliaries, kParameters, kRelations, kRelations};

extern "C" {

// A null pointer skips its part, so states and parameters can be filled separately. All states
// start at zero except states[1], the speed whose value becomes derivatives[0].
void startvalues_(double* x0, double* p, double* /*u*/, char** /*s*/) {
  if (x0 != nullptr) {
    for (int i = 0; i < kStates; ++i) x0[i] = 0.0;
    x0[1] = 10.0;
  }
  if (p != nullptr) {
    for (int i = 0; i < kParameters; ++i) p[i] = kStartParameters[i];
  }
}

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
                 int* d, int* preValues, int* iterationStart) {
  // The entries follow the order of the output arguments. The literals 16 and 7 repeat the
  // declared lengths of SectionTemporaries and IterationStart and must change with them. The value
  // store counts only its nine saved discrete values.
  static const int kExtraSizes[10] = {kRelations, kTimeEvents, 0, 0, 0,
                                      16, kPreValueCount, 0, kPreValueCount, 7};
  ReportExtraSizes(kExtraSizes, relations, timeEvents, a, b, c,
                   temporaries, valueStore, d, preValues, iterationStart);
}

void defaultinfo_(RealInfoBlock* realinfo, IntInfoBlock* intinfo) { SetDefaultInfo(realinfo, intinfo); }

// Clears the work data to zero but leaves BlockActive, RelationFlags and MixedSystemFailed as they
// are. Zeroed pre values are not the modes' start value of 3.0; updateprevalues_ writes that
// during initialization.
void resetworkarrays_(void) {
  memset(ValueStore, 0, sizeof ValueStore);
  memset(PreValues, 0, sizeof PreValues);
  memset(IterationStart, 0, sizeof IterationStart);
  memset(SectionTemporaries, 0, sizeof SectionTemporaries);
  memset(SavedCrossings, 0, sizeof SavedCrossings);
  memset(RelationScale, 0, sizeof RelationScale);
  memset(RelationOffset, 0, sizeof RelationOffset);
  memset(RelationEpsilon, 0, sizeof RelationEpsilon);
  memset(RelationValue, 0, sizeof RelationValue);
  memset(RelationEvaluated, 0, sizeof RelationEvaluated);
  memset(RelationState, 0, sizeof RelationState);
  memset(TimeEventReached, 0, sizeof TimeEventReached);
  DelayFreeAll();
}

// Lists the address and byte size of each of the model's static variables. The table is static, so
// the returned pointer stays valid after the call. The count comes from the table itself, but a
// new work array is reported only if a row is added for it.
const ModelDataBlock* modeldatablocks_(int* count) {
  static const ModelDataBlock kBlocks[] = {
      {&BlockActive, sizeof BlockActive},
      {RelationState, sizeof RelationState},
      {RelationValue, sizeof RelationValue},
      {RelationOffset, sizeof RelationOffset},
      {RelationEpsilon, sizeof RelationEpsilon},
      {RelationScale, sizeof RelationScale},
      {RelationEvaluated, sizeof RelationEvaluated},
      {RelationFlags, sizeof RelationFlags},
      {SavedCrossings, sizeof SavedCrossings},
      {TimeEventReached, sizeof TimeEventReached},
      {SectionTemporaries, sizeof SectionTemporaries},
      {ValueStore, sizeof ValueStore},
      {PreValues, sizeof PreValues},
      {IterationStart, sizeof IterationStart},
      {&MixedSystemFailed, sizeof MixedSystemFailed}};
  *count = static_cast<int>(sizeof kBlocks / sizeof kBlocks[0]);
  return kBlocks;
}

// The model has no sample() calls.
void resetsampleflags_(void) {}

// No homotopy operator in this model.
void homotopyhook_(double* /*time*/, double* /*states*/, double* /*unused*/, double* /*inputs*/) {}

int statedelta_(int* /*n*/, double* /*a*/, double* /*b*/) { return 0; }

// The record is built once, on the first call, and every later call returns the same one. Members
// not assigned here stay null or zero. It holds pointers to the arrays, so a reader sees their
// current contents without asking again.
ModelWorkArrays* modelworkarrays_(void) {
  static ModelWorkArrays arrays = [] {
    ModelWorkArrays a = {};
    a.trackedCrossings = SavedCrossings;
    a.relationActive = RelationEvaluated;
    a.relationFlags = RelationFlags;
    a.realTables[0] = PreValues;
    a.realTableSizes[0] = kPreValueCount;
    return a;
  }();
  return &arrays;
}

const int* modelcolouring_(void) { return kColouring; }
const int* modelcolouringrows_(void) { return kColouringRows; }
const char* modelguid_(void) { return GEMELLO_GUID; }
const char* modelidentifier_(void) { return "gemello"; }
const char* const* modellibraries_(void) { return kLibraries; }

}  // extern "C"
