/*
 * Copies a unit's fixed counts into the output arguments of its size queries and sets default run
 * settings. The report functions write through each pointer they get, so callers must pass all of
 * them. They keep no state and can be called in any order.
 */
#include "model_sizes.h"

void ReportBasicSizes(const ModelSizes& sizes, int* nx, int* unused2, int* nu, int* ny, int* nw, int* np,
                      int* nRelations, int* unused8, int* unused9) {
  *nx = sizes.states;
  *unused2 = 0;
  *nu = sizes.inputs;
  *ny = sizes.outputs;
  *nw = sizes.auxiliaries;
  *np = sizes.parameters;
  *nRelations = sizes.relations;
  *unused8 = 0;
  *unused9 = 0;
}

void ReportModelSizes(const ModelSizes& sizes, int* nx, int* unused2, int* nu, int* ny, int* nw, int* np,
                      int* nStrings, int* nHistory, int* nRelations, int* unused10, int* unused11) {
  *nx = sizes.states;
  *unused2 = 0;
  *nu = sizes.inputs;
  *ny = sizes.outputs;
  *nw = sizes.auxiliaries;
  *np = sizes.parameters;
  *nStrings = 0;
  *nHistory = sizes.historyRelations;
  *nRelations = sizes.relations;
  *unused10 = 0;
  *unused11 = 0;
}

void ReportExtraSizes(const int (&sizes)[10], int* relations, int* timeEvents, int* a, int* b, int* c,
                      int* temporaries, int* valueStore, int* d, int* preValues, int* history) {
  int* const out[10] = {relations, timeEvents, a, b, c, temporaries, valueStore, d, preValues, history};
  // Pairs by position: sizes[5] lands in temporaries, so both orders must change together.
  for (int i = 0; i < 10; ++i) *out[i] = sizes[i];
}

// Writes just these entries; realinfo[2], for one, keeps the caller's value.
void SetDefaultInfo(RealInfoBlock* realinfo, IntInfoBlock* intinfo) {
  realinfo[0] = 0.0;
  realinfo[1] = 1.0;
  realinfo[3] = 0.0;
  intinfo[kIntInfoInline] = 0;
}
