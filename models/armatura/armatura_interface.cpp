// Robot model: sizes, info defaults, work arrays and the unit's identity, as
// the runtime and the FMI 1.0 layer reach them.
#include <string.h>

#include "armatura_guid.h"
#include "armatura_model.h"
#include "model_sizes.h"
#include "delay_buffers.h"

namespace armatura {

// Owns the work arrays that the equation code reads and writes, and exposes them with the sizes
// and identity through C functions. The runtime can query sizes, set start values, clear the
// arrays, or obtain pointers to them as raw blocks or as a table of work arrays. Those pointers
// refer to the live storage, so the state belongs to the one model in the process, not to an
// instance.
int blockActive = 1;
double valueStore[kValueStoreSize];
double preValues[kPreValueCount];
double preValueCompanion[kPreValueCount];
double iterationStartValues[kIterationStartCount];
int whenArmed;
int whenArmedPre;
double temporaries[kTemporaryCount];
// Relations are numbered from 1. This array and indicatorComputed are indexed by the number
// itself, while the expression, nominal and offset arrays use the number minus one.
int relationValue[kRelations + 1];
int indicatorComputed[kRelations + 1];
int relationFlags[kRelations + 1];
double relationExpression[kRelations + 1];
double relationNominal[kRelations + 1];
double indicatorOffset[kRelations + 1];
double offsetCandidate[kRelations + 1];
double relationSpare[kRelations + 1];
double crossingHistory[5][kIndicators + 1];
int timeEventFlags[kTimeEvents];
FunctionStackEntry CallSiteEntry;

namespace {

// The list ends at a null pointer, so this one is empty.
const char* const kLibraries[] = {nullptr};

}  // namespace
}  // namespace armatura

using namespace armatura;

// One record feeds both size queries, so the counts they share cannot drift apart.
static const ModelSizes kSizes = {kStates,     kInputs,    kOutputs,         kAuxiliaries,
                                  kParameters, kRelations, kHistoryRelations};

extern "C" {

// Only sets the start values; the error code is left untouched.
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

void extrasizes_(int* relations, int* timeEvents, int* a, int* b, int* c, int* temporaryCount, int* preValueCount,
                 int* d, int* companion, int* iterationStart) {
  // The entries are positional and must follow the order of the output parameters: relations, time
  // events, a, b, c, temporaries, pre values, d, companion, iteration start values. The companion
  // uses the same count as the pre values.
  static const int kExtraSizes[10] = {kRelations, 6, 2, 0, 1,
                                      kTemporaryCount, kPreValueCount, 0, kPreValueCount, kIterationStartCount};
  ReportExtraSizes(kExtraSizes, relations, timeEvents, a, b, c,
                   temporaryCount, preValueCount, d, companion, iterationStart);
}

int statedelta_(int* /*n*/, double* /*a*/, double* /*b*/) { return 0; }

void defaultinfo_(RealInfoBlock* realinfo, IntInfoBlock* intinfo) { SetDefaultInfo(realinfo, intinfo); }

// Clears the same variables that modeldatablocks_ lists, and frees the delay buffers as well. A
// new work array that carries state between calls belongs in both places.
void resetworkarrays_(void) {
  memset(valueStore, 0, sizeof valueStore);
  memset(preValues, 0, sizeof preValues);
  memset(preValueCompanion, 0, sizeof preValueCompanion);
  memset(iterationStartValues, 0, sizeof iterationStartValues);
  whenArmedPre = 0;
  whenArmed = 0;
  memset(temporaries, 0, sizeof temporaries);
  memset(crossingHistory, 0, sizeof crossingHistory);
  memset(relationExpression, 0, sizeof relationExpression);
  memset(relationNominal, 0, sizeof relationNominal);
  memset(indicatorOffset, 0, sizeof indicatorOffset);
  memset(offsetCandidate, 0, sizeof offsetCandidate);
  memset(relationSpare, 0, sizeof relationSpare);
  memset(relationValue, 0, sizeof relationValue);
  // With these marks at zero, RecordedStart yields 0 for a relation until it is evaluated again,
  // and a start value of 0 never counts as a crossing.
  memset(indicatorComputed, 0, sizeof indicatorComputed);
  memset(timeEventFlags, 0, sizeof timeEventFlags);
  DelayFreeAll();
}

// Each entry pairs an address with a size in bytes, so the caller can treat the state as plain
// memory. The sizes come from sizeof on the arrays themselves, and the count follows the table
// when an entry is added.
const ModelDataBlock* modeldatablocks_(int* count) {
  static const ModelDataBlock kBlocks[] = {
      {valueStore, sizeof valueStore},
      {preValues, sizeof preValues},
      {preValueCompanion, sizeof preValueCompanion},
      {iterationStartValues, sizeof iterationStartValues},
      {&whenArmedPre, sizeof whenArmedPre},
      {&whenArmed, sizeof whenArmed},
      {temporaries, sizeof temporaries},
      {crossingHistory, sizeof crossingHistory},
      {relationExpression, sizeof relationExpression},
      {relationNominal, sizeof relationNominal},
      {indicatorOffset, sizeof indicatorOffset},
      {offsetCandidate, sizeof offsetCandidate},
      {relationSpare, sizeof relationSpare},
      {relationValue, sizeof relationValue},
      {indicatorComputed, sizeof indicatorComputed},
      {timeEventFlags, sizeof timeEventFlags}};
  *count = static_cast<int>(sizeof kBlocks / sizeof kBlocks[0]);
  return kBlocks;
}

// The model has no sample() calls.
void resetsampleflags_(void) {}

// Part of the interface only; nothing is done here.
void homotopyhook_(double* /*time*/, double* /*states*/, double* /*unused*/, double* /*inputs*/) {}

ModelWorkArrays* modelworkarrays_(void) {
  // Filled once, on the first call. Later calls return the same record, and its pointers show the
  // current contents of the arrays.
  static ModelWorkArrays arrays = [] {
    // Members not assigned below stay zero or null.
    ModelWorkArrays a = {};
    // Row 0 of the history is the one handed out as tracked crossings.
    a.trackedCrossings = crossingHistory[0];
    a.relationActive = indicatorComputed;
    a.relationFlags = relationFlags;
    a.realTables[0] = preValues;
    a.realTableSizes[0] = kPreValueCount;
    a.realTables[1] = preValueCompanion;
    a.realTableSizes[1] = kPreValueCount;
    return a;
  }();
  return &arrays;
}

// No Jacobian colouring: the runtime forms the full difference Jacobian.
const int* modelcolouring_(void) { return nullptr; }
// Null like modelcolouring_, since there are no rows to describe without a colouring.
const int* modelcolouringrows_(void) { return nullptr; }
const char* modelguid_(void) { return ARMATURA_GUID; }
const char* modelidentifier_(void) { return ARMATURA_MODEL_IDENTIFIER; }
const char* const* modellibraries_(void) { return kLibraries; }

// Gives the checked division C linkage; the texts name the operands for an error message.
double checkeddivide_(double a, const char* aText, double b, const char* bText) {
  return Divide(a, aText, b, bText);
}

// If the error routine returns after a negative or NaN argument, the result is 0.
double checkedsqrt_(double x, const char* text) { return GuardedSqrt(x, text); }

}  // extern "C"
