// Sizes and info defaults a unit reports through basicsizes_, modelsizes_ and defaultinfo_.
#ifndef SOURCE_MODEL_SIZES_H
#define SOURCE_MODEL_SIZES_H

#include "dsblock5.h"

struct ModelSizes {
  int states;
  int inputs;
  int outputs;
  int auxiliaries;
  int parameters;
  int relations;
  int historyRelations;
};

void ReportBasicSizes(const ModelSizes& sizes, int* nx, int* unused2, int* nu, int* ny, int* nw, int* np,
                      int* nRelations, int* unused8, int* unused9);
void ReportModelSizes(const ModelSizes& sizes, int* nx, int* unused2, int* nu, int* ny, int* nw, int* np,
                      int* nStrings, int* nHistory, int* nRelations, int* unused10, int* unused11);
// The ten counts of extrasizes_, in the order of its arguments.
void ReportExtraSizes(const int (&sizes)[10], int* relations, int* timeEvents, int* a, int* b, int* c,
                      int* temporaries, int* valueStore, int* d, int* preValues, int* history);
// Start time 0, stop time 1, no fixed step; equations are not inlined.
void SetDefaultInfo(RealInfoBlock* realinfo, IntInfoBlock* intinfo);

#endif
