// What the older-layer linear MIMO units share: the call names, the steady-state system,
// the work data and the description each unit gives of itself.
#ifndef MODELS_LINEAR_MIMO_LINEAR_MIMO_MODEL_H
#define MODELS_LINEAR_MIMO_LINEAR_MIMO_MODEL_H

#include "linear_solver.h"
#include "model_call_names.h"
#include "model_variable_table.h"

namespace linear_mimo {

// Sizes, variable table and identity of the unit built with this code.
struct UnitDescription {
  int states;
  int inputs;
  int outputs;
  int auxiliaries;
  int parameters;
  const VariableRecord* variables;
  int records;
  const char* guid;
};
extern const UnitDescription kUnit;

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

inline bool SectionEntry(const int* QiErr) { return model_call::restartPending == 0 && *QiErr == 0; }
inline void HandOverTermination(int* QiErr) {
  if (model_call::terminationCode != 0) *QiErr = model_call::terminationCode;
}

}  // namespace linear_mimo

extern "C" {
void startvalues_(double* states, double* parameters, double* inputs, char** strings);
void updateprevalues_(int mode);
void section1_(ModelCallArguments);
void section2_(ModelCallArguments);
int extrasizes_(void);
}

#endif
