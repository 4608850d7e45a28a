// A generated model without variables or equations, for tests of runtime
// services that only need the model routines to exist.
#include <initializer_list>

#include "dsblock5.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

extern "C" {

// Answers the model routines with zero sizes, an error code of 0 and null or placeholder data, so
// that calling code finds a model with nothing to compute. No routine depends on another or on an
// earlier call; the only lasting data are function-local statics.
void modelequations_(ModelCallArguments, int /*trailing*/) {}

void declare_(double*, double*, double*, char**, int* QiErr) {
  if (QiErr != nullptr) *QiErr = 0;
}

void modelsizes_(int* nx, int* unused2, int* nu, int* ny, int* nw, int* np, int* nStrings, int* nHistory,
                 int* nRelations, int* unused10, int* unused11) {
  // Each pointer is tested, so a caller may pass null for a size it does not want.
  for (int* p : {nx, unused2, nu, ny, nw, np, nStrings, nHistory, nRelations, unused10, unused11})
    if (p != nullptr) *p = 0;
}

void basicsizes_(int* nx, int* unused2, int* nu, int* ny, int* nw, int* np, int* nRelations, int* unused8,
                 int* unused9) {
  for (int* p : {nx, unused2, nu, ny, nw, np, nRelations, unused8, unused9})
    if (p != nullptr) *p = 0;
}

void defaultinfo_(RealInfoBlock* realinfo, IntInfoBlock* intinfo) {
  // Element 2 is not written and keeps the caller's value.
  realinfo[0] = 0.0;
  realinfo[1] = 1.0;
  realinfo[3] = 0.0;
  intinfo[kIntInfoInline] = 0;
}

void resetworkarrays_(void) {}
const ModelDataBlock* modeldatablocks_(int* count) {
  *count = 0;
  return nullptr;
}
void resetsampleflags_(void) {}
void homotopyhook_(double*, double*, double*, double*) {}

ModelWorkArrays* modelworkarrays_(void) {
  // One zeroed record serves the whole process, so all callers share it.
  static ModelWorkArrays arrays = {};
  return &arrays;
}

const int* modelcolouring_(void) {
  // A C++ array needs at least one element, hence the single 0.
  static const int groups[] = {0};
  return groups;
}

const int* modelcolouringrows_(void) {
  static const int rows[] = {0};
  return rows;
}

const char* modelguid_(void) { return "{00000000-0000-0000-0000-000000000000}"; }
const char* modelidentifier_(void) { return "empty"; }

const char* const* modellibraries_(void) {
  // The lone null ends the list at once.
  static const char* const libraries[] = {nullptr};
  return libraries;
}

}  // extern "C"
