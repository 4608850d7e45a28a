// Linear MIMO system at the top level: sizes, auxiliary layout, the static
// work data and the routines shared by the top function and its sections.
#ifndef MODELS_SISTOLA_SISTOLA_MODEL_H
#define MODELS_SISTOLA_SISTOLA_MODEL_H

#include "linear_solver.h"
#include "model_call_names.h"
#include "model_variable_table.h"

namespace sistola {

using model_call::eventCounter;
using model_call::eventFlag;
using model_call::initialFlag;
using model_call::modelTime;
using model_call::parametersChanged;
using model_call::restartPending;
using model_call::terminationCode;

enum {
  kStates = 3,
  kInputs = 2,
  kOutputs = 3,
  kAuxiliaries = 44,
  kParameters = 28,
  kRecords = 88,
  // Auxiliaries.
  kStateSpaceA = 0,  // 9, row by row
  kStateSpaceB = 9,  // 6
  kStateSpaceC = 15, // 9
  kStateSpaceD = 24, // 6
  kInitType = 30,
  kNin = 31,
  kNout = 32,
  kNx = 33,
  kNy = 34,
  kTopA = 35,        // 9
  // Parameters.
  kParameterP = 0,
  kStateStart = 1,
  kParameterB = 7,   // B, C, D: 21 values in a row
};

extern const VariableRecord kVariables[kRecords];
extern int blockFlag;
extern double historyTimes[2];

// Linear system 1: the steady state of rows 2 and 3 after row 1.
struct SteadyStateSystem {
  double matrix[4];
  double rhs[2];
  double start[2];
  double realWork[LINSYS_REAL_WORK(2)];
  int intWork[LINSYS_INT_WORK(2)];
  int matrixValid;
};
extern SteadyStateSystem steadyState;

// Tests of the block structure; each stores its result in blockFlag.
int InitialTest(int* computedLevel);
int InitialEquationTest(int* computedLevel, const IntInfoBlock* intinfo);
int LevelTest(int level, const int* demand, int* computedLevel);

inline bool SectionEntry(const int* QiErr) { return restartPending == 0 && *QiErr == 0; }
inline void HandOverTermination(int* QiErr) {
  if (terminationCode != 0) *QiErr = terminationCode;
}

}  // namespace sistola

extern "C" {
void startvalues_(double* states, double* parameters, double* inputs, char** strings);
void updateprevalues_(int mode);
void section1_(ModelCallArguments);
void section2_(ModelCallArguments);
int extrasizes_(void);
}

#endif
